// The mini tools window's five flags, shared without a lock.
#pragma once

#include <atomic>

namespace corvale {

struct MiniTools {
  std::atomic<bool> opening{false};             // a build of the window is under way
  std::atomic<bool> note_dirty{false};          // the note has unsaved changes
  std::atomic<bool> timer_running{false};
  std::atomic<bool> close_confirmed{false};     // its page confirmed its close
  std::atomic<bool> main_close_waiting{false};  // a main-window close waits for it
};

struct App;
class AppWindow;

// Holds a close of the main window while the mini tools window has unsaved work; true
// when it held it.
bool confirm_main_close_with_mini_tools(App& app, AppWindow& main);

// Destroys the mini tools window, without asking its page, when it exists.
void close_mini_tools_window(App& app);

}  // namespace corvale
