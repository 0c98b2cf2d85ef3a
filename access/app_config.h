// The fixed description of the application: configuration, service origins, policy.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// The hosted service's origins, in their fixed order; the first is the primary origin.
const std::array<std::string_view, 4>& service_origins();
// The same hosts without scheme, in the same order.
const std::array<std::string_view, 4>& service_hosts();
// The primary origin's address, without a trailing slash.
std::string service_base_address();
// The base address followed by `path`, which begins with "/".
std::string site_page_url(std::string_view path);

// The one app-local origin of the application's own pages.
inline constexpr std::string_view kAppScheme = "corvale";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "corvale://localhost";

// The application identifier: names the settings folder and the single-instance guard.
inline constexpr std::string_view kAppIdentifier = "app.corvale.studio";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMiniToolsWindowLabel = "mini-tools";

// The application's version, from the build (CMake's project version): the one source.
std::string_view app_version();

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string content_security_policy;
  // The application's page on the app store's website, opened in the browser when the
  // app store itself cannot be reached.
  std::string store_web_address;
  bool rewrite_asset_policy = true;  // nonces and script hashes for script-src and style-src
};

// Read once, into the application context; everything else reads the context.
AppConfig app_config();

// The policy of every HTML page served on the app-local origin.
std::string content_security_policy();

// The main window's user agent: a fixed browser text and "CorvaleStudio/" + version.
std::string main_user_agent();

}  // namespace corvale
