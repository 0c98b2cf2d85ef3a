// The platform seam, windows: creating a window with its one web view, finding it by
// label, the requests made to it and the questions asked of it, and the monitors.
//
// Main thread only, like everything GTK does; other threads go through the runtime's
// post_to_main or ask_main. A task may still hold a window after it was closed: every
// request on such a window fails quietly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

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

// One window and its one web view.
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
  // button does, so the close protocol runs. Carried out on a later loop turn.
  virtual bool request_close() = 0;
  // Removes the window without a close-requested event. Carried out on a later loop turn.
  virtual bool destroy() = 0;

  // The web view's zoom factor (1.0 is 100 %).
  virtual bool set_zoom(double factor) = 0;
  // Keeps the window above others, or not.
  virtual bool set_keep_above(bool above) = 0;
  // Whether the window is kept above others, as the window system reports it; nothing
  // when it cannot tell.
  virtual std::optional<bool> is_keep_above() const = 0;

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

// Which bridge and navigation rules the window's web view gets (the web extension's
// role for its web context).
enum class WindowRole { main, mini_tools };

// What a new window is built from. Sizes in logical pixels.
struct WindowSettings {
  std::string label;
  WindowRole role = WindowRole::main;
  std::string start_url;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool maximizable = true;
  bool keep_above = false;
  std::string user_agent;   // empty: the engine's own
  std::string init_script;  // injected into the main frame at document start; may be empty
  // Ctrl+R reloads the page when the page itself does not take the key.
  bool reload_key = false;
};

// Where the engine writes a download until it finished: the named path with this suffix.
// A killed engine leaves it behind.
inline constexpr std::string_view kEnginePartialSuffix = ".wkdownload";

// A download that the web engine began in a window's web view: a link with a download
// attribute, an attachment, a type the view cannot show. Nothing is written until the
// logic names a file. Main thread only.
class EngineDownload {
 public:
  virtual ~EngineDownload() = default;

  virtual const std::string& url() const = 0;
  // The file name the engine proposes (from the response or the link); may be empty.
  virtual const std::string& suggested_name() const = 0;
  // The announced length in bytes; 0 when unknown.
  virtual std::uint64_t expected_size() const = 0;

  // Writes the content into `path`, an empty file the app made, which it replaces: the
  // engine writes `path` + kEnginePartialSuffix and renames it to `path` when it finished.
  // `progress` hears the bytes received so far; `done` hears once whether the engine
  // finished (false after a failure or a cancel); whether every announced byte came is the
  // caller's to check. Either may be called after write_to() returns, never inside it.
  virtual void write_to(const std::string& path, std::function<void(std::uint64_t)> progress,
                        std::function<void(bool finished)> done) = 0;
  // Stops the download; nothing more is written. Harmless once it is over.
  virtual void cancel() = 0;
};

// Asked right before a program would be started for a page's request; true lets it start.
// The platform answers true at most once per user gesture (a click or a key press).
using LaunchPermit = std::function<bool()>;

// What the logic wants to hear from one window. Every hook runs on the main thread; an
// empty hook is not called.
struct WindowHooks {
  // May the main frame show it? A link it hands to the browser starts a program only when
  // the permit allows (a user gesture, once).
  std::function<bool(const std::string& url, const LaunchPermit& may_launch)> on_navigation;
  std::function<void(const std::string& url, const LaunchPermit& may_launch)> on_new_window;
  std::function<void(AppWindow&)> on_load_started;   // a new document is committed
  std::function<void(AppWindow&)> on_load_finished;
  std::function<void(AppWindow&, WebProcessExit)> on_web_process_terminated;
  std::function<void(AppWindow&)> on_placement_changed;  // moved, resized, scale changed
  std::function<bool(AppWindow&)> on_close_requested;    // true holds the close back
  std::function<void()> on_destroyed;
  // A page of the window asks to capture a screen or window; true grants it. Every other
  // capture or device request keeps the engine's refusal.
  std::function<bool(AppWindow&)> on_display_capture_request;
  // A download the engine began in this window's view. Without this hook every download
  // is refused.
  std::function<void(AppWindow&, std::shared_ptr<EngineDownload>)> on_download;
};

class Windows {
 public:
  virtual ~Windows() = default;

  // The window with this label, if it exists.
  virtual std::shared_ptr<AppWindow> find_window(std::string_view label) = 0;

  // Builds, shows and starts loading a window. Fails with a description when it cannot.
  virtual Result<std::shared_ptr<AppWindow>> create_window(const WindowSettings& settings, WindowHooks hooks) = 0;

  // The monitors in the window system's order; nothing when they cannot be listed.
  virtual std::optional<std::vector<Monitor>> monitors() = 0;

  // Asks for the dark variant of the theme for every window of the application.
  virtual Status prefer_dark_theme() = 0;
};

}  // namespace corvale
