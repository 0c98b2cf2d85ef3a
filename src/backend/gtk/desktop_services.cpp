// File dialogs, the file manager, default handlers, notifications and launcher progress
// for GtkDesktop.
//
// The dialogs are GtkFileChooserNative, so GTK goes through the xdg-desktop-portal
// FileChooser when it uses the portal (sandboxed, or GTK_USE_PORTAL=1) and shows its own
// dialog otherwise. The other services are plain D-Bus calls on the session bus.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "access/app_config.h"
#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/gtk_desktop.h"
#include "backend/gtk/gtk_desktop_impl.h"
#include "backend/gtk/main_loop.h"
#include "platform/program_output.h"

namespace corvale {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// Long enough for a file manager that D-Bus starts on demand; after that the folder is
// opened by its default handler instead.
constexpr int kFileManagerTimeoutMs = 5000;

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr int kNotifyTimeoutMs = 10000;
constexpr gint32 kServerDefaultExpiry = -1;

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";

Result<std::string> file_uri(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail("The path " + path + " is not an absolute local path.");
  return std::string(uri.get());
}

// ---------------------------------------------------------------------------------------
// File dialogs

// One open GtkFileChooserNative. It keeps itself alive until it has answered, so the
// caller may drop its handle; `done` runs exactly once, on the main thread.
class NativeFileDialog final : public OpenDialog, public std::enable_shared_from_this<NativeFileDialog> {
 public:
  NativeFileDialog(GtkFileChooserNative* chooser, std::function<void(FileDialogAnswer)> done)
      : chooser_(chooser), done_(std::move(done)) {}
  ~NativeFileDialog() override { release_chooser(); }

  void start() {
    self_ = shared_from_this();
    g_signal_connect(chooser_, "response", G_CALLBACK(on_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
  }

  // The wait for the user is over: whatever the dialog says later no longer counts.
  void close() override { finish(std::optional<std::string>()); }

 private:
  static void on_response(GtkNativeDialog*, gint response, gpointer self_ptr) {
    auto* self = static_cast<NativeFileDialog*>(self_ptr);
    self->finish(self->answer_for(response));
  }

  // Cancel, Escape and a window closed by the user all mean "no file chosen".
  FileDialogAnswer answer_for(gint response) const {
    if (response != GTK_RESPONSE_ACCEPT) return std::optional<std::string>();
    GObjectPtr<GFile> file(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser_)));
    if (!file) return fail("The file dialog answered without a file.");
    GCharPtr path(g_file_get_path(file.get()));
    if (!path) return fail(std::string(kNotLocalChoice));
    return std::optional<std::string>(path.get());
  }

  void finish(FileDialogAnswer answer) {
    if (finished_) return;
    finished_ = true;
    auto keep_alive = std::move(self_);  // `done` may drop the caller's last handle
    release_chooser();
    if (done_) std::exchange(done_, nullptr)(std::move(answer));
  }

  // Hides the dialog now, so GTK stops listening for its answer, and lets it go from the
  // main loop rather than in the middle of its own "response" emission.
  // (GTK 3.24 crashes when a portal dialog is hidden before the portal has acknowledged
  // the request, a matter of milliseconds; the waits that close dialogs are far longer.)
  void release_chooser() {
    if (chooser_ == nullptr) return;
    g_signal_handlers_disconnect_by_data(chooser_, this);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser_));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer chooser) -> gboolean {
          gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
          return G_SOURCE_REMOVE;
        },
        std::exchange(chooser_, nullptr), g_object_unref);
  }

  GtkFileChooserNative* chooser_;
  std::function<void(FileDialogAnswer)> done_;
  std::shared_ptr<NativeFileDialog> self_;
  bool finished_ = false;
};

// A dialog that could not be shown. Its failure comes from the main loop, after
// show_*_dialog has returned, as any other answer would.
class UnshownDialog final : public OpenDialog {
 public:
  UnshownDialog(std::string why, std::function<void(FileDialogAnswer)> done)
      : why_(std::move(why)), done_(std::move(done)) {}
  void close() override { answer(std::optional<std::string>()); }
  void report() { answer(fail(why_)); }

 private:
  void answer(FileDialogAnswer value) {
    if (done_) std::exchange(done_, nullptr)(std::move(value));
  }
  std::string why_;
  std::function<void(FileDialogAnswer)> done_;
};

std::shared_ptr<OpenDialog> unshown(std::string why, std::function<void(FileDialogAnswer)> done) {
  auto dialog = std::make_shared<UnshownDialog>(std::move(why), std::move(done));
  run_once_later(G_PRIORITY_DEFAULT_IDLE, [dialog] { dialog->report(); });
  return dialog;
}

std::shared_ptr<OpenDialog> show_chooser(GtkWindow* parent, GtkFileChooserAction action,
                                         const FileDialogRequest& request,
                                         std::function<void(FileDialogAnswer)> done) {
  if (gdk_display_get_default() == nullptr) {
    return unshown("The file dialog cannot be shown without a display.", std::move(done));
  }
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  if (chooser == nullptr) return unshown("The file dialog could not be created.", std::move(done));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  if (request.start_folder) gtk_file_chooser_set_current_folder(file_chooser, request.start_folder->c_str());
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(file_chooser, TRUE);
    gtk_file_chooser_set_current_name(file_chooser, request.proposed_name.c_str());
  }
  auto dialog = std::make_shared<NativeFileDialog>(chooser, std::move(done));
  dialog->start();
  return dialog;
}

// ---------------------------------------------------------------------------------------
// The session bus, for the main thread's asynchronous calls.

// Connects once without blocking the main loop; callers queued meanwhile run in order.
class SessionBus {
 public:
  static SessionBus& instance() {
    static SessionBus* bus = new SessionBus();  // lives as long as the process
    return *bus;
  }

  // Runs fn on the main thread with the connection, or with null when there is no bus.
  void with_connection(std::function<void(GDBusConnection*)> fn) {
    if (connection_ && !g_dbus_connection_is_closed(connection_.get())) {
      fn(connection_.get());
      return;
    }
    waiting_.push_back(std::move(fn));
    if (connecting_) return;
    connecting_ = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_connected, this);
  }

 private:
  static void on_connected(GObject*, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<SessionBus*>(self_ptr);
    GError* raw = nullptr;
    self->connection_.reset(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    self->connecting_ = false;
    for (auto& fn : std::exchange(self->waiting_, {})) fn(self->connection_.get());
  }

  GObjectPtr<GDBusConnection> connection_;
  bool connecting_ = false;
  std::vector<std::function<void(GDBusConnection*)>> waiting_;
};

void send_notification(GDBusConnection* bus, const AppConfig& app, const std::string& title,
                       const std::string& body, std::function<void(bool)> done) {
  const gchar* const no_actions[] = {nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app.identifier.c_str()));
  g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));  // a silent notice
  GVariant* params = g_variant_new("(susss^asa{sv}i)", app.product_name.c_str(), 0u, app.identifier.c_str(),
                                   title.c_str(), body.c_str(), no_actions, &hints, kServerDefaultExpiry);
  g_dbus_connection_call(
      bus, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify", params, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> callback(static_cast<std::function<void(bool)>*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (*callback) (*callback)(reply != nullptr);
      },
      new std::function<void(bool)>(std::move(done)));
}

void emit_launcher_update(GDBusConnection* bus, const AppConfig& app, std::optional<double> fraction) {
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  if (fraction) {
    double progress = std::isnan(*fraction) ? 0.0 : std::clamp(*fraction, 0.0, 1.0);
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(progress));
  }
  g_variant_builder_add(&properties, "{sv}", "progress-visible", g_variant_new_boolean(fraction.has_value()));
  std::string app_uri = "application://" + app.identifier + ".desktop";
  const std::string path = launcher_object_path(app.identifier);
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kLauncherInterface, "Update",
                                g_variant_new("(sa{sv})", app_uri.c_str(), &properties), nullptr);
}

// Blocking. True when a file manager on the session bus showed the item.
bool file_manager_shows(const std::string& uri) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  const gchar* const uris[] = {uri.c_str(), nullptr};
  GVariantPtr reply(g_dbus_connection_call_sync(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName,
                                                "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, nullptr));
  return reply != nullptr;
}

// ---------------------------------------------------------------------------------------
// GIO's associations, asked of a process of our own (corvale-studio-gio-apps): GIO in this
// process learns of changes to the applications folders only some time after they happen.

constexpr const char* kProbeName = "corvale-studio-gio-apps";
// It reads the applications folders once; a probe that takes longer has hung.
constexpr std::chrono::seconds kProbeWait{10};
// What the app can use of its answer: a line per type, naming each application associated
// with it once, by its desktop id (a file name: at most 255 bytes, then ";"). 256 such ids
// a type are more than any system installs for one (tens); for the 16 types asked that is
// 1 MiB in all, as much as the app reads of a list of defaults, whose lines the pins
// repeat. A probe that prints more is broken: it is killed and its answer refused.
constexpr std::size_t kProbeAppsPerType = 256;
constexpr std::size_t kProbeIdBytes = 256;

std::size_t probe_output_cap(const std::vector<std::string>& mime_types) {
  std::size_t cap = 0;
  for (const std::string& type : mime_types) cap += type.size() + 2 + kProbeAppsPerType * kProbeIdBytes;
  return cap;
}

// Beside the program in a build tree, in the application's own folder beside its bin
// folder in an install, else where the configured install put it.
std::optional<std::string> find_gio_apps_probe() {
  const std::vector<std::filesystem::path> candidates = {
      executable_dir() / kProbeName, executable_dir().parent_path() / CORVALE_HELPER_INSTALL_SUBDIR / kProbeName,
      std::filesystem::path(CORVALE_HELPER_INSTALL_DIR) / kProbeName};
  for (const auto& path : candidates) {
    if (::access(path.c_str(), X_OK) == 0) return path.string();
  }
  return std::nullopt;
}

// The probe's lines, "TYPE=app;app;", one per type asked, in the order asked.
std::optional<std::map<std::string, std::vector<std::string>>> read_associations(
    std::string_view output, const std::vector<std::string>& mime_types) {
  std::map<std::string, std::vector<std::string>> associations;
  for (const std::string& type : mime_types) {
    const std::size_t end = output.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end + 1);
    if (!line.starts_with(type + "=")) return std::nullopt;
    line.remove_prefix(type.size() + 1);
    std::vector<std::string>& apps = associations[type];
    while (!line.empty()) {
      const std::size_t semicolon = line.find(';');
      if (semicolon == std::string_view::npos) return std::nullopt;
      apps.emplace_back(line.substr(0, semicolon));
      line.remove_prefix(semicolon + 1);
    }
  }
  return associations;
}

}  // namespace

std::optional<std::string> GtkDesktop::known_folder(KnownFolder folder) {
  GUserDirectory directory = G_USER_DIRECTORY_DOWNLOAD;
  switch (folder) {
    case KnownFolder::downloads: directory = G_USER_DIRECTORY_DOWNLOAD; break;
    case KnownFolder::documents: directory = G_USER_DIRECTORY_DOCUMENTS; break;
    case KnownFolder::pictures: directory = G_USER_DIRECTORY_PICTURES; break;
    case KnownFolder::music: directory = G_USER_DIRECTORY_MUSIC; break;
    case KnownFolder::videos: directory = G_USER_DIRECTORY_VIDEOS; break;
    case KnownFolder::home: return std::string(g_get_home_dir());
  }
  const char* path = g_get_user_special_dir(directory);
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

std::shared_ptr<OpenDialog> GtkDesktop::show_save_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                         std::function<void(FileDialogAnswer)> done) {
  return show_chooser(native_window(owner), GTK_FILE_CHOOSER_ACTION_SAVE, request, std::move(done));
}

std::shared_ptr<OpenDialog> GtkDesktop::show_folder_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                           std::function<void(FileDialogAnswer)> done) {
  return show_chooser(native_window(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request, std::move(done));
}

Status GtkDesktop::launch_default_for_uri(const std::string& uri) {
  GError* raw = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != FALSE;
  GErrorPtr error(raw);
  if (!launched) return fail("no handler");
  return {};
}

std::optional<std::string> GtkDesktop::web_engine_version() {
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

bool GtkDesktop::is_packaged() {
  std::error_code error;
  return std::filesystem::exists("/.flatpak-info", error) || std::getenv("SNAP") != nullptr;
}

Status GtkDesktop::reveal_in_file_manager(const std::string& path) {
  std::error_code error;
  if (path.empty() || !std::filesystem::exists(path, error)) return fail("The file " + path + " does not exist.");
  auto uri = file_uri(path);
  if (!uri) return fail(uri.error());
  if (file_manager_shows(uri.value())) return {};
  // No file manager answered: open the folder itself, without the selection.
  auto folder = file_uri(std::filesystem::path(path).parent_path().string());
  if (!folder) return fail(folder.error());
  return launch_default_for_uri(folder.value());
}

Status GtkDesktop::open_with_default_app(const std::string& path) {
  auto uri = file_uri(path);
  if (!uri) return fail(uri.error());
  return launch_default_for_uri(uri.value());
}

std::optional<std::map<std::string, std::vector<std::string>>> GtkDesktop::associated_apps(
    const std::vector<std::string>& mime_types, const std::optional<std::string>& data_home,
    const WaitPause& pause) {
  auto probe = find_gio_apps_probe();
  if (!probe) return std::nullopt;
  std::vector<std::string> argv{*probe};
  if (data_home) argv.insert(argv.end(), {"--data-home", *data_home});
  argv.insert(argv.end(), mime_types.begin(), mime_types.end());
  auto output = program_output(
      {.argv = std::move(argv), .limit = kProbeWait, .output_cap = probe_output_cap(mime_types), .pause = pause});
  if (!output) return std::nullopt;
  return read_associations(*output, mime_types);
}

namespace {

void on_applications_changed(GAppInfoMonitor*, gpointer impl_ptr) {
  auto* impl = static_cast<GtkDesktop::Impl*>(impl_ptr);
  if (impl->applications_changed) impl->applications_changed();
}

}  // namespace

// GLib watches each folder it read (the applications folders, and each configuration
// folder whole, for its lists) and, at a change there, tells once and forgets that folder
// until it is read again.
void GtkDesktop::watch_applications(std::function<void()> changed) {
  impl_->applications_changed = std::move(changed);
  if (impl_->app_monitor) return;
  impl_->app_monitor.reset(g_app_info_monitor_get());
  g_signal_connect(impl_->app_monitor.get(), "changed", G_CALLBACK(on_applications_changed), impl_.get());
}

// Looking an application up reads every folder that GLib forgot at a notice, and watches
// it again.
void GtkDesktop::rearm_applications_watch() {
  GObjectPtr<GDesktopAppInfo> none(g_desktop_app_info_new("app.corvale.studio.none.desktop"));
}

namespace {

// A timer of call_after. The main queue's end of the loop withdraws it, so that its
// callback never runs after the loop, even when something turns the default context again.
struct DueTimer {
  MainQueue& main;
  std::function<void()> due;
  std::uint64_t end_watch = 0;
};

gboolean run_due(gpointer timer_ptr) {
  auto* timer = static_cast<DueTimer*>(timer_ptr);
  if (!timer->main.closed()) timer->due();
  return G_SOURCE_REMOVE;
}

// The timer's source is gone (it ran, or the loop ended): its end watch goes with it.
void drop_due(gpointer timer_ptr) {
  std::unique_ptr<DueTimer> timer(static_cast<DueTimer*>(timer_ptr));
  timer->main.unwatch_end(timer->end_watch);
}

}  // namespace

void GtkDesktop::call_after(std::chrono::milliseconds delay, std::function<void()> due) {
  MainQueue& main = impl_->main;
  if (main.closed()) return;  // refused, as the queue refuses a post: `due` is released here, unrun
  auto* timer = new DueTimer{main, std::move(due)};
  const guint source =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_due, timer, drop_due);
  // The source runs and goes on this thread's loop, so never before its watch is set.
  timer->end_watch = main.watch_end([source] { g_source_remove(source); });
}

GtkDesktop::Impl::~Impl() {
  if (app_monitor) g_signal_handlers_disconnect_by_data(app_monitor.get(), this);
}

// GLib loads an entry only when its command's first word, split as a shell would, is a
// program it finds; at launch it puts the file in place of %f and splits the same way.
bool GtkDesktop::entry_opens_files_with(const std::string& entry, const std::string& program) {
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
  if (!info) return false;
  const char* command = g_app_info_get_commandline(G_APP_INFO(info.get()));
  int count = 0;
  gchar** raw = nullptr;
  if (command == nullptr || !g_shell_parse_argv(command, &count, &raw, nullptr)) return false;
  GStrvPtr words(raw);
  return count == 3 && program == words.get()[0] && std::string_view(words.get()[1]) == "--open-file" &&
         std::string_view(words.get()[2]) == "%f";
}

// GIO reads mimeapps.list and mimeinfo.cache with GKeyFile, without flags.
bool GtkDesktop::reads_key_file(const std::string& text) {
  std::unique_ptr<GKeyFile, GRelease<g_key_file_free>> file(g_key_file_new());
  GError* raw = nullptr;
  const bool read = g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &raw) != FALSE;
  GErrorPtr error(raw);
  return read;
}

void GtkDesktop::show_notification(const std::string& title, const std::string& body,
                                   std::function<void(bool)> done) {
  const AppConfig& app = config();
  SessionBus::instance().with_connection([&app, title, body, done = std::move(done)](GDBusConnection* bus) mutable {
    if (bus != nullptr) {
      send_notification(bus, app, title, body, std::move(done));
    } else if (done) {
      done(false);
    }
  });
}

void GtkDesktop::set_launcher_progress(std::optional<double> fraction) {
  const AppConfig& app = config();
  SessionBus::instance().with_connection([&app, fraction](GDBusConnection* bus) {
    if (bus != nullptr) emit_launcher_update(bus, app, fraction);
  });
}

}  // namespace corvale
