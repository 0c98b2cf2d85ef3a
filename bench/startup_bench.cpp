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
//   startup-bench product-service   the road users wait for: run_app() unchanged, through the
//                               start page, its probe and its navigation, to the service
//                               page's load-finished
//   startup-bench bare-service  a plain GtkWindow + WebKitWebView on the default web context
//                               opening the same service page directly
// A launch prints "loaded MAIN_NS FINISHED_NS" (CLOCK_MONOTONIC: entry of main(), then the
// page's load-finished) and ends the process there and then. The service roads print
// "mark NAME NS" lines before it: the moments on the way (see watch_the_way). bench/
// run-bench.sh --startup runs the rounds and prints the tables; this file only measures.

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
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "access/app_config.h"
#include "access/app_context.h"
#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/render_policy.h"
#include "pages/assets.h"
#include "app/instance_claim.h"
#include "app/run_app.h"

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
  std::string page_prefix;  // set: any page whose address begins so ends the launch
};
Launch launch;

bool is_measured_page(const char* uri) {
  if (uri == nullptr) return false;
  if (!launch.page_prefix.empty()) return std::string_view(uri).starts_with(launch.page_prefix);
  return g_strcmp0(uri, launch.page_url) == 0;
}

[[noreturn]] void give_up(const std::string& message) {
  std::fprintf(stderr, "startup-bench: %s\n", message.c_str());
  std::fflush(stderr);
  _exit(1);
}

// ---------------------------------------------------------------------------------------
// The service road's moments, kept in memory and printed once the page has loaded, so
// printing never delays the road. Each is seen from the UI process.

struct Mark {
  const char* name;
  std::int64_t ns;
};
std::vector<Mark> marks;
bool start_page_committed = false;

void mark(const char* name) {
  if (marks.size() < 64) marks.push_back({name, monotonic_ns()});
}

void print_marks() {
  for (const Mark& m : marks) std::printf("mark %s %lld\n", m.name, static_cast<long long>(m.ns));
}

std::string service_page_url() { return site_page_url("/?app=desktop"); }

bool is_start_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
}

// A load that starts once the start page is shown is the start page's navigation to the
// service (the view still names the start page then).
gboolean mark_load_event(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  const bool start = is_start_page(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g_value_get_object(&values[0]))));
  switch (g_value_get_enum(&values[1])) {
    case WEBKIT_LOAD_STARTED:
      mark(start && !start_page_committed ? "start-page-requested" : "service-requested");
      break;
    case WEBKIT_LOAD_COMMITTED:
      start_page_committed = start_page_committed || start;
      mark(start ? "start-page-committed" : "service-committed");
      break;
    case WEBKIT_LOAD_FINISHED: mark(start ? "start-page-loaded" : "service-loaded"); break;
    default: break;
  }
  return TRUE;
}

void on_probe_over(WebKitWebResource*, gpointer) { mark("probe-answered"); }
void on_service_request_sent(WebKitWebResource*, WebKitURIRequest*, WebKitURIResponse*, gpointer) {
  mark("service-request-sent");
}
void on_service_response(WebKitWebResource*, GParamSpec*, gpointer) { mark("service-response"); }

// The start page's probe and the service page's own request.
gboolean mark_resource(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* resource = WEBKIT_WEB_RESOURCE(g_value_get_object(&values[1]));
  const char* uri = webkit_web_resource_get_uri(resource);
  if (uri == nullptr) return TRUE;
  if (std::string_view(uri) == site_page_url("/manifest.json")) {
    mark("probe-sent");
    g_signal_connect(resource, "finished", G_CALLBACK(on_probe_over), nullptr);
    g_signal_connect(resource, "failed", G_CALLBACK(on_probe_over), nullptr);
  } else if (std::string_view(uri) == service_page_url()) {
    g_signal_connect(resource, "sent-request", G_CALLBACK(on_service_request_sent), nullptr);
    g_signal_connect(resource, "notify::response", G_CALLBACK(on_service_response), nullptr);
  }
  return TRUE;
}

gboolean mark_window_mapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count >= 1 && GTK_IS_WINDOW(g_value_get_object(&values[0]))) mark("window-mapped");
  return TRUE;
}

gboolean mark_web_process(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  mark("web-process-launched");
  return TRUE;
}

// Observes the way in whichever views and web contexts appear.
void watch_the_way() {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT);
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, mark_load_event, nullptr,
                             nullptr);
  g_signal_add_emission_hook(g_signal_lookup("resource-load-started", WEBKIT_TYPE_WEB_VIEW), 0, mark_resource,
                             nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, mark_window_mapped, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("initialize-web-extensions", WEBKIT_TYPE_WEB_CONTEXT), 0,
                             mark_web_process, nullptr, nullptr);
}

// ---------------------------------------------------------------------------------------
// What the launch asked of the machine: the time its processes ran on a processor and
// waited for one, so far. This process and each child (the engine's web and network
// processes), every thread summed ("/proc/PID/task/TID/schedstat": ns running, ns
// waiting). Unlike the clock, it hardly moves when other work shares the machine.

struct ProcessTimes {
  std::string name;
  long long run_ns = 0;
  long long wait_ns = 0;
};

std::string read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text, '\0');
  return text;
}

ProcessTimes process_times(const std::string& pid) {
  const std::filesystem::path folder = std::filesystem::path("/proc") / pid;
  ProcessTimes times;
  times.name = read_small_file(folder / "comm");
  while (!times.name.empty() && times.name.back() == '\n') times.name.pop_back();
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(folder / "task", error)) {
    long long run = 0, wait = 0;
    if (std::sscanf(read_small_file(task.path() / "schedstat").c_str(), "%lld %lld", &run, &wait) == 2) {
      times.run_ns += run;
      times.wait_ns += wait;
    }
  }
  return times;
}

std::vector<std::string> child_pids() {
  std::vector<std::string> pids;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::istringstream children(read_small_file(task.path() / "children"));
    for (std::string pid; children >> pid;) pids.push_back(pid);
  }
  return pids;
}

// "cpu NAME RUN_NS WAIT_NS" for this process ("app") and each child still running.
void print_processor_times() {
  const ProcessTimes self = process_times(std::to_string(getpid()));
  std::printf("cpu app %lld %lld\n", self.run_ns, self.wait_ns);
  for (const std::string& pid : child_pids()) {
    const ProcessTimes child = process_times(pid);
    if (!child.name.empty()) std::printf("cpu %s %lld %lld\n", child.name.c_str(), child.run_ns, child.wait_ns);
  }
}

// Emission hooks run before any handler, in whichever view emits: the same observation
// point for the product's window (whose handlers are its own) and the bare one.
gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
  if (!is_measured_page(webkit_web_view_get_uri(view))) return TRUE;
  const std::int64_t finished_ns = monotonic_ns();
  print_marks();
  print_processor_times();
  std::printf("loaded %lld %lld\n", static_cast<long long>(launch.main_ns), static_cast<long long>(finished_ns));
  std::fflush(stdout);
  _exit(0);  // nothing after the measurement may touch the next launch's state
}

gboolean on_load_failed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 4) return TRUE;
  const char* uri = g_value_get_string(&values[2]);
  if (!is_measured_page(uri)) return TRUE;
  const auto* error = static_cast<const GError*>(g_value_get_boxed(&values[3]));
  give_up(std::string("the page did not load: ") + (error != nullptr ? error->message : "no reason given"));
}

// Watches every web view from before the first one exists. Registering the class needs
// no display, so the product's own order of start-up stays as it is.
void watch_loads() {
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                             nullptr);
  g_signal_add_emission_hook(g_signal_lookup("load-failed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_failed, nullptr,
                             nullptr);
  // Attached to the default main context, which the GTK main loop runs.
  g_timeout_add_seconds(kLaunchTimeoutSeconds, [](gpointer) -> gboolean {
    give_up("no load-finished for the page within " + std::to_string(kLaunchTimeoutSeconds) + " s");
  }, nullptr);
}

void watch_start_page(const char* page_url) {
  launch.page_url = page_url;
  watch_loads();
}

// The application as the entry program starts it: the single-instance claim, then the app.
int run_claimed(char* program) {
  auto claim = claim_instance(std::string(kAppIdentifier), {program});
  if (!claim.instance) return claim.exit_code;
  char* args[] = {program, nullptr};
  return run_app(1, args, std::move(*claim.instance));
}

int run_product(char* program) {
  watch_start_page(kProductPageUrl);
  return run_claimed(program);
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
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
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
  GBytesPtr bytes(g_bytes_new_take(data, size));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(size), content_type(path));
}

// A plain window with one view on the default web context, loading `url`; runs the loop.
// It paints as the application's windows do on this machine (with or without compositing).
int show_bare_window(const char* title, const char* url) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  GtkWidget* view = webkit_web_view_new();
  apply_render_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;  // only the load ends a launch
}

int run_bare(const std::string& folder) {
  watch_start_page(kBarePageUrl);
  if (!gtk_init_check(nullptr, nullptr)) give_up("cannot open the display");
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kBareScheme, serve_file, g_strdup(folder.c_str()), g_free);
  // A secure context, as the product's scheme is: the page's scripts see the same APIs.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        kBareScheme);
  return show_bare_window("Bare start page", kBarePageUrl);
}

// ---------------------------------------------------------------------------------------
// The road users wait for: launch to the service page's load-finished.

// Any page of the service ends the launch (the start page may open a last tool page).
void watch_service_page() {
  launch.page_prefix = service_base_address() + "/";
  watch_the_way();  // first: its hook marks the load that the next one ends the launch at
  watch_loads();
}

// The application as users start it: the start page probes, then opens the service.
int run_product_service(char* program) {
  watch_service_page();
  return run_claimed(program);
}

// The least a WebKitGTK program does to show the service: a window opening it directly.
int run_bare_service() {
  watch_service_page();
  if (!gtk_init_check(nullptr, nullptr)) give_up("cannot open the display");
  return show_bare_window("Bare service page", service_page_url().c_str());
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
  if (mode == "product-service" && argc == 2) return corvale::bench::run_product_service(argv[0]);
  if (mode == "bare-service" && argc == 2) return corvale::bench::run_bare_service();
  std::fprintf(stderr, "usage: startup-bench product | bare DIR | extract DIR | product-service | bare-service\n");
  return 2;
}
