// The layer under GlobalShortcuts: one connection to the desktop's key grabs per listener
// thread. X11 passive grabs (backend/x11) and the GlobalShortcuts portal (backend/gtk)
// implement it; hotkey_threads.h runs the listener threads over it.
//
// A listener thread connects, grabs, waits for presses and releases, all on that thread;
// only wake() comes from another thread.
#pragma once

#include <cstddef>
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

using HotkeyConnection = std::variant<std::shared_ptr<HotkeyGrab>, ShortcutFailure>;

class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;

  // A connection of its own for one listener; called on the listener thread.
  virtual HotkeyConnection connect() = 0;
};

}  // namespace corvale
