// The web contexts: the app-local scheme, the scheme of refused navigations, and the page
// bridge that each context's web processes load.
#include <filesystem>
#include <string>
#include <vector>

#include "backend/gtk/gtk_desktop_impl.h"
#include "base/app_paths.h"
#include "bridge/wire.h"
#include "pages/assets.h"

namespace corvale {

namespace {

const std::string kBlockedScheme(wire::kBlockedScheme);
const std::string kBridgeLibrary(wire::kExtensionLibrary);
const std::string kAppScheme(wire::kAppScheme);

void serve_app_asset(WebKitURISchemeRequest* request, gpointer context_ptr) {
  const auto* context = static_cast<const AppContext*>(context_ptr);
  // The path as the URL carries it (still percent-encoded, without query or fragment).
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = corvale::serve_app_asset(*context, path != nullptr ? path : "");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  AssetResponse& asset = served.value();
  const auto size = static_cast<gint64>(asset.body.size());
  auto* body = new std::string(std::move(asset.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer owned) { delete static_cast<std::string*>(owned); }, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  bytes.reset();
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  std::string content_type = std::string(asset.mime) + (asset.mime.starts_with("text/") ? ";charset=utf-8" : "");
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void refuse_blocked(WebKitURISchemeRequest* request, gpointer) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "navigation refused"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

struct ExtensionSetup {
  std::string directory;
  std::string role;
};

void initialize_extensions(WebKitWebContext* web_context, gpointer setup_ptr) {
  const auto* setup = static_cast<const ExtensionSetup*>(setup_ptr);
  webkit_web_context_set_web_extensions_directory(web_context, setup->directory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(web_context, g_variant_new_string(setup->role.c_str()));
}

WebKitWebContext* new_web_context(const AppContext& context, const std::string& extension_dir, std::string_view role) {
  WebKitWebContext* web_context = webkit_web_context_new();
  webkit_web_context_add_path_to_sandbox(web_context, extension_dir.c_str(), TRUE);
  g_signal_connect_data(web_context, "initialize-web-extensions", G_CALLBACK(initialize_extensions),
                        new ExtensionSetup{extension_dir, std::string(role)},
                        [](gpointer data, GClosure*) { delete static_cast<ExtensionSetup*>(data); },
                        G_CONNECT_DEFAULT);
  webkit_web_context_register_uri_scheme(web_context, kAppScheme.c_str(), serve_app_asset,
                                         const_cast<AppContext*>(&context), nullptr);
  webkit_web_context_register_uri_scheme(web_context, kBlockedScheme.c_str(), refuse_blocked, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme.c_str());
  return web_context;
}

}  // namespace

std::filesystem::path executable_dir() {
  auto program = running_program();
  return program ? program->parent_path() : std::filesystem::path();
}

// The page bridge is a web-process extension. WebKit ignores a missing one silently, so
// look for it first: next to the executable in a build tree, beside the executable's bin
// folder in an install, else where the configured install put it.
std::optional<std::string> find_extension_dir() {
  std::vector<std::filesystem::path> candidates = {executable_dir() / "web-extensions",
                                                   executable_dir().parent_path() / CORVALE_EXTENSION_INSTALL_SUBDIR,
                                                   CORVALE_EXTENSION_INSTALL_DIR};
  for (const auto& dir : candidates) {
    std::error_code error;
    if (std::filesystem::is_regular_file(dir / kBridgeLibrary, error)) return dir.string();
  }
  return std::nullopt;
}

WebKitWebContext* GtkDesktop::Impl::web_context_for(WindowRole role) {
  GObjectPtr<WebKitWebContext>& slot = role == WindowRole::main ? main_context : mini_tools_context;
  if (!slot) {
    slot.reset(new_web_context(context, extension_dir, role == WindowRole::main ? wire::kRoleMain : wire::kRoleMiniTools));
    // The mini tools window's hooks take no download: every one is refused there.
    g_signal_connect(slot.get(), "download-started", G_CALLBACK(on_download_started), this);
  }
  return slot.get();
}

// The engine's network process starts now, beside the rest of start-up, and looks up the
// service's name: the start page's probe then finds both ready.
void GtkDesktop::Impl::warm_up_network() {
  const std::string host(service_hosts().front());
  webkit_web_context_prefetch_dns(web_context_for(WindowRole::main), host.c_str());
}

}  // namespace corvale
