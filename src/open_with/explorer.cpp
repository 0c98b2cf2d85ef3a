#include "open_with/explorer.h"

#include "shell/callers.h"

namespace corvale {

namespace {

OpenWithPlace place_of(ExplorerDeps& deps) {
  OpenWithPlace place = current_open_with_place(deps.services, deps.config.identifier);
  place.lock_wait = deps.lock_wait;
  return place;
}

// Whether the entry is ours and on: only then does a change of the desktop matter.
bool followed_here(const OpenWithPlace& place) { return !place.packaged && explorer_integration_registered(place); }

// In the lane. The watch is re-armed first, so that it tells of any change after this
// follow-up has read the files. A follow-up foiled by another program's write leaves the
// next to that write's own notice, and the notices that go on meanwhile wait longer.
void follow_up(ExplorerDeps& deps) {
  deps.follow_up_waiting = false;
  const OpenWithPlace place = place_of(deps);
  if (followed_here(place)) deps.services.rearm_applications_watch();
  if (follow_open_with_entry(place) == Followed::foiled) {
    deps.runtime.post_to_main([&deps] { deps.settling.foiled(); });
  }
}

void queue_follow_up(ExplorerDeps& deps) {
  if (deps.follow_up_waiting.exchange(true)) return;
  deps.runtime.run_blocking_in(deps.changes, [&deps] { follow_up(deps); });
}

// Main thread: the watch re-armed on the blocking pool, and the next step of the notices'
// settling after the pause.
void rearm_and_wait(ExplorerDeps& deps);

void settle_step(ExplorerDeps& deps) {
  switch (deps.settling.step(deps.now())) {
    case NoticeSettling::Step::follow_up: queue_follow_up(deps); break;
    case NoticeSettling::Step::rearm_and_wait: rearm_and_wait(deps); break;
  }
}

void rearm_and_wait(ExplorerDeps& deps) {
  // Off, nothing is followed: the watch then tells of nothing more until the entry is on.
  deps.runtime.run_blocking_in(deps.rearms, [&deps] {
    if (followed_here(place_of(deps))) deps.services.rearm_applications_watch();
  });
  deps.services.call_after(NoticeSettling::kQuiet, [&deps] { settle_step(deps); });
}

void on_notice(ExplorerDeps& deps) {
  if (deps.settling.notice(deps.now())) rearm_and_wait(deps);
}

// In the lane: the page's change, after which the brief is the change's own (a notice of
// our own writes then plans nothing).
Result<bool> change_entry(ExplorerDeps& deps, bool enabled) {
  const OpenWithPlace place = place_of(deps);
  if (enabled && !place.packaged) deps.services.rearm_applications_watch();
  return change_open_with_entry(place, enabled);
}

}  // namespace

std::vector<CommandRow> explorer_commands(ExplorerDeps& deps) {
  return {
      // On the main thread, where the page's calls arrive in the order it sent them: each
      // joins the lane of changes there, so that the change sent last decides what is left.
      {.name = "desktop_explorer_integration", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"enabled", check_bool}}, .failure = kOpenWithAddFailed,
       .body = [&deps](const CommandCall&, const Json& args) -> Answer {
         bool enabled = args.at("enabled").get<bool>();
         // The entry's files and the desktop's reading of defaults and entries run on the
         // blocking pool, in the lane.
         return Answer::after_blocking_in(
             deps.changes, Result<bool>(fail(std::string(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed))),
             [&deps, enabled] { return change_entry(deps, enabled); },
             [](const Result<bool>& changed) -> Reply {
               if (!changed) return refuse(changed);
               return Json(changed.value());
             });
       }},
  };
}

void follow_explorer_changes(ExplorerDeps& deps) {
  deps.services.watch_applications([&deps] { on_notice(deps); });
  queue_follow_up(deps);
}

}  // namespace corvale
