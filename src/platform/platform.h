// The narrow seam between the application's logic and the desktop platform.
//
// The logic (commands, policies, start-up) talks only to these interfaces. The GTK and
// WebKitGTK implementation lives in platform/gtk; tests use the fake in tests/fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace corvale {

// Window geometry in physical pixels (logical pixels times the scale factor).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A monitor as the window system lists it: its work area (without panels and docks) in
// physical pixels, and its scale factor.
struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double scale = 1.0;
};

// Why a web view's web process went away.
enum class WebProcessExit { crashed, exceeded_memory, terminated_by_app };

// The user's known folders (XDG user directories).
enum class KnownFolder { downloads, documents, pictures, music, videos };

// A native file dialog's request. Titles are the system's own sentences.
struct FileDialogRequest {
  std::string title;
  std::optional<std::string> start_folder;  // absolute folder to open in
  std::string proposed_name;                // save dialogs only
};

// A dialog that is open; closing it makes its answer "cancelled" if none came yet.
class OpenDialog {
 public:
  virtual ~OpenDialog() = default;
  virtual void close() = 0;  // main thread
};

// The answer of a file dialog: the chosen local path, nothing when the user cancelled,
// or a failure when the dialog could not be shown or the choice is not a local path.
using FileDialogAnswer = Result<std::optional<std::string>>;

// One window and its one web view.
//
// Requests (show, focus, navigate, evaluate...) are made on the main thread only; other
// threads post them with Platform::post_to_main. A task may still hold a window after it
// was closed: every request on such a window fails quietly.
class AppWindow {
 public:
  virtual ~AppWindow() = default;

  virtual const std::string& label() const = 0;

  // The main frame's committed URL ("the current page address"); any thread. Nothing
  // when the window is gone or no page has been committed yet.
  virtual std::optional<std::string> current_url() const = 0;

  virtual bool show() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool navigate(const std::string& url) = 0;
  virtual bool evaluate_script(const std::string& script) = 0;

  // Asks the window to close: raises its close-requested event, as the frame's close
  // button does, so the close protocol runs.
  virtual bool request_close() = 0;

  // Placement, in physical pixels. Questions answer nothing when the window cannot tell.
  virtual std::optional<bool> is_minimized() const = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  virtual std::optional<PhysicalPosition> outer_position() const = 0;
  virtual std::optional<PhysicalSize> inner_size() const = 0;
  virtual std::optional<double> scale_factor() const = 0;
  virtual bool set_min_inner_size(PhysicalSize size) = 0;
  virtual bool set_inner_size(PhysicalSize size) = 0;
  virtual bool set_outer_position(PhysicalPosition position) = 0;
  virtual bool maximize() = 0;

  // Asks for the user's attention (urgency hint) until the window is focused.
  virtual bool request_attention() = 0;
};

// What the application logic needs of the desktop around it.
class Platform {
 public:
  virtual ~Platform() = default;

  // The window with this label, if it exists. Main thread only.
  virtual std::shared_ptr<AppWindow> find_window(std::string_view label) = 0;

  // Runs fn on the main thread later. Any thread. False when the event loop has ended.
  virtual bool post_to_main(std::function<void()> fn) = 0;

  // Hands a URI to the system's default handler (browser, mail client, file opener),
  // without a shell. Any thread.
  virtual Status launch_default_for_uri(const std::string& uri) = 0;

  // The monitors in the window system's order; nothing when they cannot be listed.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;

  // The web engine's version text; nothing when it cannot be read.
  virtual std::optional<std::string> web_engine_version() = 0;

  // Whether the application runs as a sandboxed package (Flatpak or Snap), which leaves
  // desktop integration such as "Open with" entries to the package system.
  virtual bool is_packaged() = 0;

  // The user's known folder, when the system names one.
  virtual std::optional<std::string> known_folder(KnownFolder folder) = 0;

  // Main thread. Opens a modal save dialog (asking before it replaces an existing file)
  // over `owner`; `done` is called once, on the main thread.
  virtual std::shared_ptr<OpenDialog> show_save_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                       std::function<void(FileDialogAnswer)> done) = 0;
  // Main thread. Opens a folder picker; `done` as above.
  virtual std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow* owner, const FileDialogRequest& request,
                                                         std::function<void(FileDialogAnswer)> done) = 0;

  // Blocking; any thread but the main one. Shows the file selected in the file manager
  // (or, when no file manager answers, opens its folder).
  virtual Status reveal_in_file_manager(const std::string& path) = 0;
  // Blocking; any thread but the main one. Opens the file with its default application.
  virtual Status open_with_default_app(const std::string& path) = 0;

  // Main thread. A desktop notification; `done` tells whether it was shown.
  virtual void show_notification(const std::string& title, const std::string& body,
                                 std::function<void(bool shown)> done) = 0;
  // Main thread. The launcher's progress for the application: a fraction from 0 to 1,
  // or nothing to hide it.
  virtual void set_launcher_progress(std::optional<double> fraction) = 0;
};

}  // namespace corvale
