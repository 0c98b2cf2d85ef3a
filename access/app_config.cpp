/*
 * Builds the application's fixed configuration from constants declared in the header. The primary
 * service origin yields page addresses, all service origins feed the policy's connect-src list,
 * and the build version is appended to the main window's user agent.
 */
#include "access/app_config.h"

namespace corvale {

std::string service_base_address() { return std::string(service_origins().front()); }

std::string site_page_url(std::string_view path) { return service_base_address() + std::string(path); }

AppConfig app_config() {
  AppConfig config;
  config.product_name = "Corvale Studio";
  config.version = std::string(app_version());
  config.identifier = std::string(kAppIdentifier);
  config.content_security_policy = content_security_policy();
  config.store_web_address = site_page_url("/desktop/linux");
  return config;
}

// Joins the service origins with single spaces, in their fixed order and with no leading space, to
// form the connect-src sources.
std::string content_security_policy() {
  std::string connect;
  for (auto origin : service_origins()) {
    if (!connect.empty()) connect += ' ';
    connect += origin;
  }
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data:; connect-src " +
         connect + "; object-src 'none'; base-uri 'none'; frame-src 'none'";
}

std::string main_user_agent() {
  return "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/131.0.0.0 Safari/537.36 CorvaleStudio/" +
         std::string(app_version());
}

}  // namespace corvale
