// GlobalShortcuts over a HotkeyBackend: one listener thread per start. The thread
// connects, grabs its combinations, answers its starter, then reports presses until it is
// stopped.
//
// The starter waits a bounded time for the answer. The answer and the starter's giving
// up are decided under one lock, so a thread whose answer comes too late sees that, lets
// go of its grabs and ends: no grab outlives its listener.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/global_shortcuts.h"
#include "platform/hotkeys.h"

namespace corvale {

inline constexpr std::size_t kHotkeyThreadStack = 0x40000;  // 256 KiB

class ThreadedShortcuts final : public GlobalShortcuts {
 public:
  // Every listener thread keeps the backend alive, also one given up on.
  explicit ThreadedShortcuts(std::shared_ptr<HotkeyBackend> backend) : backend_(std::move(backend)) {}

  ShortcutStart start_listener(ShortcutRequest request) override;

 private:
  std::shared_ptr<HotkeyBackend> backend_;
};

}  // namespace corvale
