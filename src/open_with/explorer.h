// The file manager's "Open with Corvale" entry: a per-user desktop entry.
#pragma once

#include <chrono>
#include <vector>

#include "access/app_config.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "open_with/open_with_entry.h"
#include "platform/desktop_services.h"

namespace corvale {

struct ExplorerDeps {
  const AppConfig& config;
  DesktopServices& services;
  Runtime& runtime;
  // The entry's changes, one at a time in the order they were asked for; those waiting
  // hold no thread. Those not begun when the runtime shuts down never run.
  BlockingLane& changes = runtime.make_lane();
  // How long a change waits for another process of ours to let the folder go. Its pauses
  // are the runtime's, as are those of its wait for the desktop's associations: either
  // wait gives up once the runtime shuts down, so the app ends at once.
  FolderLockWait lock_wait{.sleep = [&app_runtime = runtime](std::chrono::milliseconds pause) {
    return app_runtime.pause(pause);
  }};
};

// The row of desktop_explorer_integration.
std::vector<CommandRow> explorer_commands(ExplorerDeps& deps);

// At start-up: a change of the entry that a crash or a kill cut short is taken back, in
// turn with the page's changes.
void finish_cut_explorer_change(ExplorerDeps& deps);

}  // namespace corvale
