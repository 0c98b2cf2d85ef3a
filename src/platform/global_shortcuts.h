// The platform seam, global shortcuts: key combinations that reach the application while
// another program has the focus.
//
// The combinations stay in the workbench's own data (Win32 hot-key modifier masks and
// virtual-key codes); only the implementation maps them to the window system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace corvale {

struct ShortcutCombo {
  std::uint32_t modifiers = 0;  // Win32 MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4
  std::uint32_t key = 0;        // Win32 virtual-key code
  std::string id;               // a stable name, for desktops that keep shortcuts by name
  std::string description;      // what it does, for desktops that list the shortcuts
};

// Why a listener did not start.
enum class ShortcutFailure {
  in_use,       // another program holds one of the combinations
  no_answer,    // the listener thread gave no answer in time, or ended without one
  not_started,  // the listener thread could not be started
  unavailable,  // this desktop offers no global shortcuts (a Wayland session without the portal)
};

// One running listener thread owning its registrations. Destroying it releases them,
// stops the thread and joins it.
class ShortcutListener {
 public:
  virtual ~ShortcutListener() = default;
};

struct ShortcutRequest {
  std::string thread_name;  // at most 15 bytes
  std::vector<ShortcutCombo> combos;
  // Called on the listener thread with the index of the pressed combination; auto-repeat
  // is filtered. It must not block: it posts to the main thread.
  std::function<void(std::size_t index)> on_press;
  std::chrono::milliseconds answer_wait{2000};  // how long start waits for the thread's report
};

using ShortcutStart = std::variant<std::unique_ptr<ShortcutListener>, ShortcutFailure>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Any thread but the main one. Starts one listener thread that registers every
  // combination of the request, and waits for its report.
  virtual ShortcutStart start_listener(ShortcutRequest request) = 0;
};

}  // namespace corvale
