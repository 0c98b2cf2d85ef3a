// Vozez Ired: the quick-drop shortcut's listener slot and its command.
#pragma once

#include <vector>

#include "base/guarded.h"
#include "bridge/dispatch.h"

namespace corvale {

struct Workbench;

struct QuickDrop {
  bool listener_running = false;  // a Vozez Ired shortcut listener is registered
};

struct QuickDropDeps {
  Guarded<QuickDrop>& quick_drop;
  Workbench& workbench;
};

// The row of desktop_quick_drop.
std::vector<CommandRow> quick_drop_commands(QuickDropDeps& deps);

}  // namespace corvale
