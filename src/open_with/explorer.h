// The file manager's "Open with Corvale" entry: a per-user desktop entry, and what keeps it
// following the desktop while it is on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "access/app_config.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "open_with/notice_settling.h"
#include "open_with/open_with_entry.h"
#include "platform/desktop_services.h"

namespace corvale {

struct ExplorerDeps {
  const AppConfig& config;
  DesktopServices& services;
  Runtime& runtime;
  // The entry's changes and follow-ups, one at a time in the order they were asked for;
  // those waiting hold no thread. Those not begun when the runtime shuts down never run.
  BlockingLane& changes = runtime.make_lane();
  // The re-arming of the desktop's watch while its notices settle, one at a time.
  BlockingLane& rearms = runtime.make_lane();
  // How long a change waits for another process of ours to let the folder go. Its pauses
  // are the runtime's, as are those of its wait for the desktop's associations: either
  // wait gives up once the runtime shuts down, so the app ends at once.
  FolderLockWait lock_wait{.sleep = [&app_runtime = runtime](std::chrono::milliseconds pause) {
    return app_runtime.pause(pause);
  }};
  // A follow-up waits in the lane: a notice meanwhile needs no other.
  std::atomic<bool> follow_up_waiting{false};
  // The desktop's notices as they settle (and how long they may go on before a follow-up,
  // which grows while they go on without a pause or follow-ups are foiled), and the clock
  // they are timed by. Main thread.
  NoticeSettling settling{};
  std::function<NoticeSettling::Clock::time_point()> now = NoticeSettling::Clock::now;
};

// The row of desktop_explorer_integration.
std::vector<CommandRow> explorer_commands(ExplorerDeps& deps);

// Main thread, at start-up. In turn with the page's changes: a change of the entry that a
// crash or a kill cut short is taken back, and the entry, when on, follows what users and
// installers changed while the app was not running; then again once the desktop's notices
// that applications or their associations changed have settled (notice_settling.h).
void follow_explorer_changes(ExplorerDeps& deps);

}  // namespace corvale
