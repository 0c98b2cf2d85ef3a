// Workbench preferences: favourite save folders per file kind and the four shortcuts.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "guarded.h"

namespace corvale {

enum class ShortcutAction { quick_drop, mini, capture, focus };

// Modifier masks and key codes keep the Win32 hot-key values as data; only the X11
// layer maps them.
inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModControl = 2;
inline constexpr std::uint32_t kModShift = 4;

struct Binding {
  ShortcutAction action = ShortcutAction::quick_drop;
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  bool enabled = false;
};

inline std::array<Binding, 4> default_bindings() {
  constexpr std::uint32_t all = kModAlt | kModControl | kModShift;
  return {Binding{ShortcutAction::quick_drop, all, 0x44, false},
          Binding{ShortcutAction::mini, all, 0x4D, false},
          Binding{ShortcutAction::capture, all, 0x53, false},
          Binding{ShortcutAction::focus, all, 0x46, false}};
}

struct Preferences {
  std::map<std::string, std::string> folders;  // folder kind -> absolute folder
  std::array<Binding, 4> shortcuts = default_bindings();
};

struct ShortcutListener {
  bool running = false;
};

// Three locks, taken in this order when nested: prefs, then listener; prefs, then
// shortcut_error.
struct App;
class AppWindow;

// Recomputes the main window's launcher progress from the saves in progress.
void refresh_taskbar_progress(App& app, AppWindow& window);

struct Workbench {
  Guarded<Preferences> prefs;
  Guarded<ShortcutListener> listener;
  Guarded<std::optional<std::string>> shortcut_error;
};

}  // namespace corvale
