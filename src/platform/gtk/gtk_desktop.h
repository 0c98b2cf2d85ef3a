// The GTK 3 + WebKitGTK implementation of the platform: windows with one web view,
// the app-local scheme, the command bridge's UI side, and the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app_context.h"
#include "command.h"
#include "platform/platform.h"
#include "result.h"

typedef struct _GtkWindow GtkWindow;

namespace corvale {

struct WindowSettings {
  std::string label;
  std::string start_url;
  std::string title;
  int width = 0;   // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string user_agent;
  std::string init_script;  // injected into the main frame at document start
};

// What the logic wants to hear from one window. Every hook runs on the main thread.
struct WindowHooks {
  // May the main frame show it? A link it hands to the browser starts a program only when
  // the permit allows (a user gesture, once).
  std::function<bool(const std::string& url, const std::function<bool()>& may_launch)> on_navigation;
  std::function<void(const std::string& url, const std::function<bool()>& may_launch)> on_new_window;
  std::function<void(AppWindow&)> on_load_committed;
  std::function<void(AppWindow&)> on_load_finished;
  std::function<void(AppWindow&, WebProcessExit)> on_web_process_terminated;
  std::function<void(AppWindow&)> on_placement_changed;  // moved, resized, scale changed
  std::function<bool(AppWindow&)> on_close_requested;    // true holds the close back
  std::function<void()> on_destroyed;
};

using CommandHandler = std::function<void(CommandCall call)>;

class GtkDesktop final : public Platform {
 public:
  // Initialises GTK and the web context. Fails with a description when the display or
  // the page bridge is unavailable.
  static Result<std::unique_ptr<GtkDesktop>> create(const AppContext& context, CommandHandler commands);
  ~GtkDesktop() override;

  std::shared_ptr<AppWindow> find_window(std::string_view label) override;
  bool post_to_main(std::function<void()> fn) override;
  Status launch_default_for_uri(const std::string& uri) override;
  std::optional<std::vector<Monitor>> monitors() override;
  std::optional<std::string> web_engine_version() override;
  bool is_packaged() override;
  std::optional<std::string> known_folder(KnownFolder folder) override;
  std::shared_ptr<OpenDialog> show_save_dialog(AppWindow* owner, const FileDialogRequest& request,
                                               std::function<void(FileDialogAnswer)> done) override;
  std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                 std::function<void(FileDialogAnswer)> done) override;
  Status reveal_in_file_manager(const std::string& path) override;
  Status open_with_default_app(const std::string& path) override;
  void show_notification(const std::string& title, const std::string& body,
                         std::function<void(bool shown)> done) override;
  void set_launcher_progress(std::optional<double> fraction) override;

  Result<std::shared_ptr<AppWindow>> create_window(const WindowSettings& settings, WindowHooks hooks);
  Status prefer_dark_theme();

  // Installs (or replaces) the hook for a failure of the window's web process.
  void set_web_process_terminated_hook(AppWindow& window,
                                       std::function<void(AppWindow&, WebProcessExit)> hook);

  // The GTK window behind one of this desktop's windows; null when it is gone.
  GtkWindow* native_window(AppWindow* window) const;

  // Calls `fn` when `fd` becomes readable, on the main thread.
  void watch_fd(int fd, std::function<void()> fn);

  // Runs the main loop until the last window is gone.
  void run(std::function<void()> on_ready);

  struct Impl;

 private:
  explicit GtkDesktop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvale
