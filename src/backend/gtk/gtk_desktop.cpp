// GtkDesktop itself: start-up, its windows, the displays and the main loop. Its other
// pieces: gtk_window (a window and its web view), gtk_page_wire (the UI end of the page
// wire), gtk_engine_download (downloads the engine began), gtk_app_scheme (the web
// contexts and their schemes), gtk_drop_filter (what other programs drop on the views) and
// desktop_services (dialogs and the desktop's services).
#include "backend/gtk/gtk_desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <string>
#include <vector>

#include "bridge/wire.h"
#include "backend/gtk/gtk_desktop_impl.h"
#include "backend/gtk/gtk_drop_filter.h"
#include "backend/gtk/gtk_window.h"
#include "backend/gtk/main_loop.h"

namespace corvale {

void GtkDesktop::Impl::forget(GtkAppWindow* window) {
  std::erase_if(windows, [window](const auto& held) { return held.get() == window; });
  if (windows.empty() && loop_running) gtk_main_quit();
}

GtkDesktop::GtkDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The windows, and with them their views, are released while `Impl` still holds both web contexts;
// the two contexts are dropped after them.
GtkDesktop::~GtkDesktop() {
  impl_->windows.clear();
  impl_->main_context.reset();
  impl_->mini_tools_context.reset();
}

// Every step that can fail comes before `Impl` exists, so a failure leaves no desktop state
// behind. GTK itself stays initialised after a later failure, though. The program and application
// names are set before `gtk_init_check` so that GTK starts with them.
Result<std::unique_ptr<GtkDesktop>> GtkDesktop::create(const AppContext& context, MainQueue& main,
                                                       CommandHandler commands) {
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  // No arguments are passed, so GTK parses no command line; false means no display could be
  // opened.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  gtk_window_set_default_icon_name(context.config.identifier.c_str());
  // This needs GTK initialised, and from here it covers every web view the process builds.
  filter_dropped_links();
  // `forget` matches windows by pointer identity and drops the desktop's shared reference. When
  // the list becomes empty while the loop runs, it quits the loop, which is how `run` returns once
  // the last window is gone. Before `run`, an empty list quits nothing, for example after a failed
  // first `create_window`.
  auto extension_dir = find_extension_dir();
  if (!extension_dir) return fail("the page bridge " + std::string(wire::kExtensionLibrary) + " is not installed");

  auto impl = std::make_unique<Impl>(context, main, std::move(commands));
  impl->extension_dir = *extension_dir;
  impl->warm_up_network();
  // The main queue is hooked to GLib's main context only after every check has passed.
  attach_to_glib_main_context(main);
  // The constructor is private, so `std::make_unique` cannot reach it and `new` is used here.
  return std::unique_ptr<GtkDesktop>(new GtkDesktop(std::move(impl)));
}

// The first window with this label wins. `create_window` refuses duplicate labels, so there is at
// most one.
std::shared_ptr<AppWindow> GtkDesktop::find_window(std::string_view label) {
  for (const auto& window : impl_->windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

// GDK gives the work area in logical units, and each value is multiplied by the monitor's integer
// scale factor. For example, a 1920x1080 work area at scale 2 becomes 3840x2160 with scale 2.0.
// There is nothing to return when there is no default display.
std::optional<std::vector<Monitor>> GtkDesktop::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  std::vector<Monitor> list;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int scale = gdk_monitor_get_scale_factor(monitor);
    list.push_back(Monitor{area.x * scale, area.y * scale, area.width * scale, area.height * scale,
                           static_cast<double>(scale)});
  }
  return list;
}

Result<std::shared_ptr<AppWindow>> GtkDesktop::create_window(const WindowSettings& settings, WindowHooks hooks) {
  // Labels stay unique: a second window with the same label is refused before anything is built.
  if (find_window(settings.label)) return fail("a window labelled " + settings.label + " exists already");
  auto window = std::make_shared<GtkAppWindow>(*impl_, settings.label, std::move(hooks));
  // The window is held before `build`, and a failed build takes it out again through `forget`.
  impl_->windows.push_back(window);
  if (auto built = window->build(settings, impl_->web_context_for(settings.role)); !built) {
    impl_->forget(window.get());
    return fail(built.error());
  }
  return std::shared_ptr<AppWindow>(window);
}

const AppConfig& GtkDesktop::config() const { return impl_->context.config; }

// Both lookups go by pointer identity among the held windows, so a window already forgotten yields
// null or nothing.
GtkWindow* GtkDesktop::native_window(AppWindow* window) const {
  for (const auto& held : impl_->windows) {
    if (held.get() == window) return held->gtk_window();
  }
  return nullptr;
}

std::optional<unsigned> GtkDesktop::take_pressed_button(AppWindow* window) {
  for (const auto& held : impl_->windows) {
    if (held.get() == window) return held->take_pressed_button();
  }
  return std::nullopt;
}

Status GtkDesktop::prefer_dark_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return fail("the theme cannot be set");
  g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  return {};
}

void GtkDesktop::watch_fd(int fd, std::function<void()> fn) {
  // GLib carries only a pointer, so the function moves to the heap, and the destroy notify deletes
  // it. Nothing here removes the source, and `G_SOURCE_CONTINUE` keeps it firing on every readable
  // turn.
  auto* callback = new std::function<void()>(std::move(fn));
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, G_IO_IN,
      [](gint, GIOCondition, gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_CONTINUE;
      },
      callback, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkDesktop::watch_end_signals(std::function<bool()> end) {
  struct Watch {
    Impl* impl;
    std::function<bool()> end;
  };
  // One `Watch` serves all three signals. Each source owns its own heap copy of the `shared_ptr`,
  // deleted by its destroy notify, so the `Watch` lives until the last source is gone.
  auto watch = std::make_shared<Watch>(Watch{impl_.get(), std::move(end)});
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signal,
        [](gpointer data) -> gboolean {
          auto& held = **static_cast<std::shared_ptr<Watch>*>(data);
          // When `end` closed no window, no window's close will reach `forget`, so the loop is
          // quit here directly. When it did close one, the loop ends as the windows go.
          if (!held.end() && held.impl->loop_running) gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        new std::shared_ptr<Watch>(watch), [](gpointer data) { delete static_cast<std::shared_ptr<Watch>*>(data); });
  }
}

void GtkDesktop::run(std::function<void()> on_ready) {
  // Queued before the loop starts, `on_ready` runs on one of its first turns.
  run_once_later(G_PRIORITY_HIGH_IDLE, std::move(on_ready));
  // `loop_running` brackets `gtk_main` exactly, so `forget` and the signal watch call
  // `gtk_main_quit` only while a main loop is actually running.
  impl_->loop_running = true;
  gtk_main();
  impl_->loop_running = false;
  // From here nothing posted runs any more, and nothing runs on the thread that posts.
  impl_->main.close();
}

}  // namespace corvale
