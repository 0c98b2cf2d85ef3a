// The layer under GlobalShortcuts: one connection to the desktop's key grabs per listener
// thread. X11 passive grabs (backend/x11) and the GlobalShortcuts portal (backend/gtk)
// implement it; hotkey_threads.h runs the listener threads over it.
//
// A listener thread connects, grabs, waits for presses and releases, all on that thread;
// only wake() comes from another thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "platform/global_shortcuts.h"

namespace corvale {

class HotkeyGrab {
 public:
  virtual ~HotkeyGrab() = default;

  // Takes every combination or none: a refused one releases those taken before it.
  // Nothing on success.
  virtual std::optional<ShortcutFailure> grab(std::span<const ShortcutCombo> keys) = 0;

  // Blocks until a grabbed combination is pressed (its index in the grabbed list) or
  // until wake() (nothing). A key held down counts as one press.
  virtual std::optional<std::size_t> next_press() = 0;

  // Any thread: the current or next next_press() returns nothing.
  virtual void wake() = 0;

  // Lets go of every grab and waits until the desktop has taken note, so that another
  // connection can take the same combinations at once.
  virtual void release() = 0;
};

// What the grabs' next_press() share: the presses seen and not yet handed out, in order,
// and the wake flag. Only wake() is called from another thread.
class PressQueue {
 public:
  void push(std::size_t index) { presses_.push_back(index); }
  bool empty() const { return presses_.empty(); }
  void wake() { woken_.store(true, std::memory_order_release); }

  // The next press; between presses `wait_for_more()` reads the connection (blocking until
  // something arrives) and answers false once the connection is gone. Nothing after wake().
  template <typename Wait>
  std::optional<std::size_t> next(Wait wait_for_more) {
    for (;;) {
      if (woken_.load(std::memory_order_acquire)) return std::nullopt;
      if (!presses_.empty()) {
        std::size_t index = presses_.front();
        presses_.pop_front();
        return index;
      }
      if (!wait_for_more()) return std::nullopt;
    }
  }

 private:
  std::deque<std::size_t> presses_;
  std::atomic<bool> woken_{false};
};

using HotkeyConnection = std::variant<std::shared_ptr<HotkeyGrab>, ShortcutFailure>;

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;

  // A connection of its own for one listener; called on the listener thread.
  virtual HotkeyConnection connect() = 0;
};

}  // namespace corvale
