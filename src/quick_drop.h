// The Vozez Ired shortcut listener slot.
#pragma once

namespace corvale {

struct QuickDrop {
  bool listener_running = false;  // a Vozez Ired shortcut listener is registered
};

}  // namespace corvale
