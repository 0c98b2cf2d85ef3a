// The GTK 3 + WebKitGTK implementation of the platform: windows with one web view, the
// app-local scheme, the command bridge's UI side, file dialogs, desktop services and the
// main loop.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "access/app_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "bridge/command.h"
#include "platform/desktop_services.h"
#include "platform/dialogs.h"
#include "platform/window.h"

typedef struct _GtkWindow GtkWindow;

namespace corvale {

// Main thread: one page call, as the bridge received it.
using CommandHandler = std::function<void(CommandCall call)>;

class GtkDesktop final : public Windows, public Dialogs, public DesktopServices {
 public:
  // Initialises GTK and the web engine, and runs `main` on the GTK main loop. Fails with
  // a description when the display or the page bridge is unavailable.
  static Result<std::unique_ptr<GtkDesktop>> create(const AppContext& context, MainQueue& main,
                                                    CommandHandler commands);
  ~GtkDesktop() override;

  // Windows
  std::shared_ptr<AppWindow> find_window(std::string_view label) override;
  Result<std::shared_ptr<AppWindow>> create_window(const WindowSettings& settings, WindowHooks hooks) override;
  std::optional<std::vector<Monitor>> monitors() override;
  Status prefer_dark_theme() override;

  // Dialogs
  std::shared_ptr<OpenDialog> show_save_dialog(AppWindow* owner, const FileDialogRequest& request,
                                               std::function<void(FileDialogAnswer)> done) override;
  std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                 std::function<void(FileDialogAnswer)> done) override;

  // DesktopServices
  Status launch_default_for_uri(const std::string& uri) override;
  Status reveal_in_file_manager(const std::string& path) override;
  Status open_with_default_app(const std::string& path) override;
  void show_notification(const std::string& title, const std::string& body,
                         std::function<void(bool shown)> done) override;
  void set_launcher_progress(std::optional<double> fraction) override;
  std::optional<std::string> known_folder(KnownFolder folder) override;
  std::optional<std::string> web_engine_version() override;
  std::optional<std::map<std::string, std::vector<std::string>>> associated_apps(
      const std::vector<std::string>& mime_types, const std::optional<std::string>& data_home,
      const WaitPause& pause) override;
  void watch_applications(std::function<void()> changed) override;
  void rearm_applications_watch() override;
  void call_after(std::chrono::milliseconds delay, std::function<void()> due) override;
  bool entry_opens_files_with(const std::string& entry, const std::string& program) override;
  bool reads_key_file(const std::string& text) override;
  bool is_packaged() override;

  const AppConfig& config() const;

  // The GTK window behind one of this desktop's windows; null when it is gone.
  GtkWindow* native_window(AppWindow* window) const;

  // The mouse button of the last press in `window` whose release it has not seen, taken
  // once (a drag may follow it); nothing without one.
  std::optional<unsigned> take_pressed_button(AppWindow* window);

  // Calls `fn` when `fd` becomes readable, on the main thread.
  void watch_fd(int fd, std::function<void()> fn);

  // SIGTERM, SIGINT and SIGHUP no longer end the process at once: `end` runs on the main
  // thread instead and closes the windows, so the loop ends when the last one is gone (at
  // once when there is none). `end` answers whether it closed one.
  void watch_end_signals(std::function<bool()> end);

  // Runs the main loop until the last window is gone; `on_ready` runs first, on it.
  void run(std::function<void()> on_ready);

  struct Impl;

 private:
  explicit GtkDesktop(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvale
