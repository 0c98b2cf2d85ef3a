// What the shell core tells the features about the main window and the application's
// end. The shell core publishes; features subscribe in lib.cpp, where the application is
// wired, so the core never includes a later feature.
//
// Listeners run on the main thread, in the order they were added. They are added during
// start-up, before the event loop runs, and never removed.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace corvale {

template <typename... Args>
class Listeners {
 public:
  using Listener = std::function<void(Args...)>;
  void add(Listener listener) { listeners_.push_back(std::move(listener)); }
  void publish(Args... args) const {
    for (const auto& listener : listeners_) listener(args...);
  }

 private:
  std::vector<Listener> listeners_;
};

// Listeners that may hold something back: the first that answers true stops the others.
template <typename... Args>
class Vetoes {
 public:
  using Listener = std::function<bool(Args...)>;
  void add(Listener listener) { listeners_.push_back(std::move(listener)); }
  // True when a listener held it back.
  bool held(Args... args) const {
    for (const auto& listener : listeners_) {
      if (listener(args...)) return true;
    }
    return false;
  }

 private:
  std::vector<Listener> listeners_;
};

struct ShellEvents {
  // A new document starts loading in the main window (reloads included).
  Listeners<AppWindow&> page_load_started;
  // The main window's navigation completed, whatever its outcome.
  Listeners<AppWindow&> page_load_finished;
  // The main window was asked to close; a listener that answers true holds the close.
  // The shell's own confirmation comes last.
  Vetoes<AppWindow&> close_requested;
  // The main window is gone.
  Listeners<> main_window_destroyed;
  // The event loop has ended; the process is about to exit.
  Listeners<> exit;
};

}  // namespace corvale
