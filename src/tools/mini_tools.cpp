#include "tools/mini_tools.h"

#include <memory>
#include <optional>
#include <string>

#include "base/app_paths.h"
#include "base/url.h"
#include "bridge/wire.h"
#include "shell/page_events.h"
#include "shell/url_policy.h"
#include "tools/mini_note.h"

namespace corvale {

namespace {

constexpr std::string_view kShowFailed = "Could not show mini tools.";
constexpr std::string_view kOpenFailed = "Could not open mini tools. Please try again.";
constexpr std::string_view kNotThisWindow = "Mini tools are unavailable in this window.";
constexpr std::string_view kNoNoteFolder = "Could not open your saved note.";
constexpr std::string_view kUnknownAction = "This action is unavailable.";
constexpr std::string_view kPinUndecided = "Choose whether to keep this window on top.";
constexpr std::string_view kPinFailed = "Could not pin this window.";
constexpr std::string_view kDirtyUndecided = "Could not update this note.";
constexpr std::string_view kTimerUndecided = "Could not update the timer.";
constexpr std::string_view kCloseFailed = "Could not close this window.";

// ---------------------------------------------------------------------------------------
// The window's own close protocol, on the main thread.

// Its close request: goes through once its page confirmed, or when nothing would be lost;
// otherwise it is held and the page asks its user (who answers "close" or "cancel_close").
bool hold_mini_close(MiniTools& flags, AppWindow& mini) {
  if (flags.close_confirmed.load()) return false;
  if (!flags.note_dirty.load() && !flags.timer_running.load()) return false;
  (void)mini.evaluate_script(page_event_script(page_events::kMiniConfirmClose));
  return true;
}

// The window is gone: nothing of it is left to protect, and a close of the main window
// that waited for it is asked again, to meet the main window's own confirmation.
void on_mini_tools_destroyed(MiniToolsDeps& deps) {
  MiniTools& flags = deps.mini_tools;
  flags.note_dirty.exchange(false);
  flags.timer_running.exchange(false);
  if (!flags.main_close_waiting.exchange(false)) return;
  if (auto main = deps.windows.find_window(kMainWindowLabel)) (void)main->request_close();
}

WindowHooks mini_tools_window_hooks(MiniToolsDeps& deps) {
  WindowHooks hooks;
  // Its one page only; a refused address is opened nowhere else.
  hooks.on_navigation = [](const std::string& url, const LaunchPermit&) {
    auto parsed = parse_url(url);
    return parsed && is_mini_tools_url(*parsed);
  };
  // New windows are refused and their address opened nowhere.
  hooks.on_new_window = [](const std::string&, const LaunchPermit&) {};
  hooks.on_close_requested = [&deps](AppWindow& mini) { return hold_mini_close(deps.mini_tools, mini); };
  hooks.on_destroyed = [&deps] { on_mini_tools_destroyed(deps); };
  return hooks;
}

// Main thread: raises the window when it exists, else builds it. Everything happens in
// one main-loop turn, so two quick calls can never both find the window missing.
Status open_or_raise(MiniToolsDeps& deps) {
  if (auto mini = deps.windows.find_window(kMiniToolsWindowLabel)) {
    // No flag changes here: an unsaved note or a running timer stays protected.
    (void)mini->unminimize();
    if (!mini->show() || !mini->set_focus()) return fail(std::string(kShowFailed));
    return {};
  }
  MiniTools& flags = deps.mini_tools;
  if (flags.opening.exchange(true)) return {};  // another call is building it
  flags.note_dirty.exchange(false);
  flags.timer_running.exchange(false);
  flags.close_confirmed.exchange(false);
  flags.main_close_waiting.exchange(false);
  auto built = deps.windows.create_window(mini_tools_window_settings(), mini_tools_window_hooks(deps));
  flags.opening.exchange(false);
  if (!built) return fail(std::string(kOpenFailed));
  return {};
}

// ---------------------------------------------------------------------------------------
// Command bodies, on runtime workers.

Reply desktop_open_mini(MiniToolsDeps& deps) {
  auto opened = deps.runtime.ask_main([&deps] { return open_or_raise(deps); });
  if (!opened) return refuse(kOpenFailed);
  if (!*opened) return refuse(*opened);
  return Json(nullptr);
}

Reply desktop_mini_data(MiniToolsDeps& deps, const CommandCall& call) {
  auto path = mini_note_path(deps.config.identifier);
  if (!path) return refuse(path);
  auto note = read_mini_note(path.value());
  if (!note) return refuse(note);
  // The window's answer as the desktop reports it; a question that fails counts as unpinned.
  auto pinned = deps.runtime.ask_main([window = call.window] { return window->is_keep_above(); });
  Json data = Json::object();
  data["note"] = std::move(note).value();
  data["pinned"] = pinned.value_or(std::nullopt).value_or(false);
  return data;
}

Reply desktop_mini_save_note(MiniToolsDeps& deps, const std::string& note) {
  if (!mini_note_fits(note)) return refuse(kMiniNoteTooLong);
  auto path = mini_note_path(deps.config.identifier);
  if (!path) return refuse(path);
  if (auto saved = save_mini_note(path.value(), note); !saved) return refuse(saved);
  deps.mini_tools.note_dirty.exchange(false);
  return Json(nullptr);
}

Reply desktop_mini_action(MiniToolsDeps& deps, const CommandCall& call, const std::string& action,
                          std::optional<bool> enabled) {
  MiniTools& flags = deps.mini_tools;
  if (action == "pin") {
    if (!enabled) return refuse(kPinUndecided);
    // Handed to the main loop; the reply does not wait for the window manager.
    if (!deps.runtime.post_to_main([window = call.window, above = *enabled] { (void)window->set_keep_above(above); })) {
      return refuse(kPinFailed);
    }
  } else if (action == "dirty") {
    if (!enabled) return refuse(kDirtyUndecided);
    flags.note_dirty.exchange(*enabled);
  } else if (action == "timer") {
    if (!enabled) return refuse(kTimerUndecided);
    flags.timer_running.exchange(*enabled);
  } else if (action == "cancel_close") {
    flags.main_close_waiting.exchange(false);
  } else if (action == "close") {
    flags.close_confirmed.exchange(true);
    if (!deps.runtime.post_to_main([window = call.window] { (void)window->request_close(); })) {
      flags.close_confirmed.exchange(false);
      return refuse(kCloseFailed);
    }
  } else {
    return refuse(kUnknownAction);
  }
  return Json(nullptr);
}

std::optional<bool> optional_bool(const Json& args, const char* key) {
  if (!args.contains(key)) return std::nullopt;
  return args.at(key).get<bool>();
}

}  // namespace

WindowSettings mini_tools_window_settings() {
  WindowSettings settings;
  settings.label = std::string(kMiniToolsWindowLabel);
  settings.role = WindowRole::mini_tools;
  settings.start_url = std::string(wire::kMiniToolsPageUri);
  settings.title = std::string(kMiniToolsTitle);
  settings.width = 380;
  settings.height = 540;
  settings.min_width = 320;
  settings.min_height = 420;
  settings.resizable = true;
  settings.maximizable = false;
  settings.keep_above = false;
  return settings;
}

Status require_mini_tools_window(const Caller& caller) {
  if (caller.window_label != kMiniToolsWindowLabel) return fail(std::string(kNotThisWindow));
  auto url = parse_url(caller.page_url);
  if (!url || !is_mini_tools_url(*url)) return fail(std::string(kNotThisWindow));
  return {};
}

Status mini_tools_page(const CommandCall& call) { return require_mini_tools_window(caller_of(call)); }

Result<std::filesystem::path> mini_note_path(std::string_view identifier) {
  auto folder = app_data_dir(identifier);
  if (!folder) return fail(std::string(kNoNoteFolder));
  return *folder / kMiniNoteFileName;
}

bool confirm_main_close_with_mini_tools(MiniToolsDeps& deps, AppWindow& /*main*/) {
  MiniTools& flags = deps.mini_tools;
  if (!flags.note_dirty.load() && !flags.timer_running.load()) return false;
  auto mini = deps.windows.find_window(kMiniToolsWindowLabel);
  if (!mini) return false;
  flags.main_close_waiting.exchange(true);
  (void)mini->show();
  (void)mini->unminimize();
  (void)mini->set_focus();
  (void)mini->evaluate_script(page_event_script(page_events::kMiniConfirmClose));
  return true;
}

void close_mini_tools_window(MiniToolsDeps& deps) {
  if (auto mini = deps.windows.find_window(kMiniToolsWindowLabel)) (void)mini->destroy();
}

std::vector<CommandRow> mini_tools_commands(MiniToolsDeps& deps) {
  const bool optional = true;
  return {
      {.name = "desktop_open_mini", .runs = RunsOn::task, .callers = main_window_page, .failure = kOpenFailed,
       .body = [&deps](const CommandCall&, const Json&) { return desktop_open_mini(deps); }},
      {.name = "desktop_mini_action", .runs = RunsOn::task, .callers = mini_tools_page,
       .args = {{"action", check_string}, {"enabled", check_bool, optional}}, .failure = kUnknownAction,
       .body = [&deps](const CommandCall& call, const Json& args) {
         return desktop_mini_action(deps, call, args.at("action").get<std::string>(), optional_bool(args, "enabled"));
       }},
      {.name = "desktop_mini_save_note", .runs = RunsOn::task, .callers = mini_tools_page,
       .args = {{"note", check_string}}, .failure = "Could not save this note.",
       .body = [&deps](const CommandCall&, const Json& args) {
         return desktop_mini_save_note(deps, args.at("note").get<std::string>());
       }},
      {.name = "desktop_mini_data", .runs = RunsOn::task, .callers = mini_tools_page,
       .failure = "Could not read your saved note.",
       .body = [&deps](const CommandCall& call, const Json&) { return desktop_mini_data(deps, call); }},
  };
}

}  // namespace corvale
