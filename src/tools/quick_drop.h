// Vozez Ired: the quick-drop shortcut's listener slot and its command.
#pragma once

#include <memory>
#include <vector>

#include "base/guarded.h"
#include "bridge/dispatch.h"
#include "platform/global_shortcuts.h"
#include "tools/workbench.h"

namespace corvale {

// Vozez Ired is active exactly while its listener runs.
struct QuickDrop {
  std::unique_ptr<ShortcutListener> listener;
};

struct QuickDropDeps {
  WorkbenchDeps& workbench;
};

// The row of desktop_quick_drop.
std::vector<CommandRow> quick_drop_commands(QuickDropDeps& deps);

}  // namespace corvale
