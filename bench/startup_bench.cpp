// Start-up bench: one launch per process, so every figure is a fresh start.
//   startup-bench product       the application's own start-up, run_app() unchanged: context,
//                               single-instance guard, GtkDesktop with the page bridge, the
//                               main window with its initialization script, the start page
//                               from the asset server
//   startup-bench bare DIR      a plain GtkWindow + WebKitWebView on the default web context
//                               (no extension, no script) showing the same start page, its
//                               files served from DIR by a trivial scheme handler
//   startup-bench extract DIR   writes every app-local file, as the asset server answers it,
//                               into DIR (run once, before the launches)
// A launch prints "loaded MAIN_NS FINISHED_NS" (CLOCK_MONOTONIC: entry of main(), then the
// start page's load-finished) and ends the process there and then. bench/run-bench.sh
// --startup runs the rounds and prints the table; this file only measures.

#include <glib.h>
#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "access/app_context.h"
#include "shell/assets.h"
#include "run_app.h"

namespace corvale::bench {

namespace {

constexpr char kProductPageUrl[] = "corvale://localhost/index.html";
constexpr char kBareScheme[] = "bench";
constexpr char kBarePageUrl[] = "bench://localhost/index.html";
constexpr guint kLaunchTimeoutSeconds = 60;
// The product's main window size, so both views lay out and paint the same area.
constexpr int kWindowWidth = 1360;
constexpr int kWindowHeight = 840;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct Launch {
  std::int64_t main_ns = 0;
  const char* page_url = nullptr;
};
Launch launch;

[[noreturn]] void give_up(const std::string& message) {
  std::fprintf(stderr, "startup-bench: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
}

// Emission hooks run before any handler, in whichever view emits: the same observation
// point for the product's window (whose handlers are its own) and the bare one.
gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  if (g_strcmp0(webkit_web_view_get_uri(view), launch.page_url) != 0) return TRUE;
  const std::int64_t finished_ns = monotonic_ns();
  std::printf("loaded %lld %lld\n", static_cast<long long>(launch.main_ns), static_cast<long long>(finished_ns));
  std::fflush(stdout);
  _exit(0);  // nothing after the measurement may touch the next launch's state
}

gboolean on_load_failed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 4) return TRUE;
  const char* uri = g_value_get_string(&values[2]);
  if (g_strcmp0(uri, launch.page_url) != 0) return TRUE;
  const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
  give_up(std::string("the start page did not load: ") + (error != nullptr ? error->message : "no reason given"));
}

// Watches every web view from before the first one exists. Registering the class needs
// no display, so the product's own order of start-up stays as it is.
void watch_start_page(const char* page_url) {
  launch.page_url = page_url;
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_failed, nullptr,
                             nullptr);
  // Attached to the default main context, which the GTK main loop runs.
  g_timeout_add_seconds(kLaunchTimeoutSeconds, [](gpointer) -> gboolean {
    give_up("no load-finished for the start page within " + std::to_string(kLaunchTimeoutSeconds) + " s");
  }, nullptr);
}

int run_product(char* program) {
  watch_start_page(kProductPageUrl);
  char* args[] = {program, nullptr};
  return run_app(1, args);
}

// ---------------------------------------------------------------------------------------
// The bare window.

// The types the asset server gives these files, text with its charset as the product sends it.
const char* content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html;charset=utf-8";
  if (path.ends_with(".js")) return "text/javascript;charset=utf-8";
  if (path.ends_with(".css")) return "text/css;charset=utf-8";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers with the file of that name in the folder, read whole, like the product's
// in-memory answers.
void serve_file(WebKitURISchemeRequest* request, gpointer folder) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr || std::strstr(path, "..") != nullptr) return finish_with_error(request, "bad path");
  const std::string file = static_cast<const char*>(folder) + std::string(path);
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(file.c_str(), &data, &size, nullptr)) return finish_with_error(request, "no such file");
  GBytes* bytes = g_bytes_new_take(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

int run_bare(const std::string& folder) {
  watch_start_page(kBarePageUrl);
  if (!gtk_init_check(nullptr, nullptr)) give_up("cannot open the display");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kBareScheme, serve_file, g_strdup(folder.c_str()), g_free);
  // A secure context, as the product's scheme is: the page's scripts see the same APIs.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kBareScheme);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare start page");
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kBarePageUrl);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;  // only the load ends a launch
}

// ---------------------------------------------------------------------------------------
// The files of the bare window: the asset server's own answers, nonces filled in.

int extract(const std::filesystem::path& folder) {
  auto context = build_generated_context();
  if (!context) give_up("no application context: " + context.error());
  std::filesystem::create_directories(folder);
  for (const PackedAsset& asset : embedded_asset_table().assets()) {
    auto served = serve_app_asset(context.value(), asset.path);
    if (!served) give_up("the asset server refused " + std::string(asset.path) + ": " + served.error());
    std::ofstream out(folder / std::filesystem::path(asset.path).relative_path(), std::ios::binary | std::ios::trunc);
    out << served.value().body;
    if (!out) give_up("cannot write " + std::string(asset.path) + " into " + folder.string());
  }
  return 0;
}

}  // namespace

}  // namespace corvale::bench

int main(int argc, char** argv) {
  corvale::bench::launch.main_ns = corvale::bench::monotonic_ns();
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "product" && argc == 2) return corvale::bench::run_product(argv[0]);
  if (mode == "bare" && argc == 3) return corvale::bench::run_bare(argv[2]);
  if (mode == "extract" && argc == 3) return corvale::bench::extract(argv[2]);
  std::fprintf(stderr, "usage: startup-bench product | bare DIR | extract DIR\n");
  return 2;
}
