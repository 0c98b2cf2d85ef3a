// The mini tools window: its five flags, shared without a lock, the window itself with
// its close protocol, its part in closing the main window, and its commands.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>
#include <vector>

#include "access/app_config.h"
#include "base/result.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "platform/window.h"
#include "shell/callers.h"

namespace corvale {

struct MiniTools {
  std::atomic<bool> opening{false};             // a build of the window is under way
  std::atomic<bool> note_dirty{false};          // the note has unsaved changes
  std::atomic<bool> timer_running{false};
  std::atomic<bool> close_confirmed{false};     // its page confirmed its close
  std::atomic<bool> main_close_waiting{false};  // a main-window close waits for it
};

struct MiniToolsDeps {
  const AppConfig& config;
  Windows& windows;
  Runtime& runtime;
  MiniTools& mini_tools;
};

inline constexpr std::string_view kMiniToolsTitle = "Corvale Mini Tools";

// What the mini tools window is built from: its one page, title, sizes, no maximise, and
// its own web view without the main window's page scripts or user agent.
WindowSettings mini_tools_window_settings();

// The mini tools commands' first check: the mini tools window, on its own page.
Status require_mini_tools_window(const Caller& caller);
// The same as the check of a command row (CommandRow::callers).
Status mini_tools_page(const CommandCall& call);

// The saved note's file in the application-data folder.
Result<std::filesystem::path> mini_note_path(std::string_view identifier);

// Main thread, a close request of the main window (a shell event): holds the close while
// the mini tools window has unsaved work and hands the question to its page; true when
// it held it.
bool confirm_main_close_with_mini_tools(MiniToolsDeps& deps, AppWindow& main);

// Main thread, the main window is gone (a shell event): destroys the mini tools window,
// without asking its page, when it exists.
void close_mini_tools_window(MiniToolsDeps& deps);

// The rows of desktop_open_mini, desktop_mini_action, desktop_mini_save_note and
// desktop_mini_data.
std::vector<CommandRow> mini_tools_commands(MiniToolsDeps& deps);

}  // namespace corvale
