#include "open_with/explorer.h"

#include "shell/callers.h"

namespace corvale {

namespace {

OpenWithPlace place_of(ExplorerDeps& deps) {
  OpenWithPlace place = current_open_with_place(deps.services);
  place.lock_wait = deps.lock_wait;
  return place;
}

void keep_planned_state(ExplorerDeps& deps, std::optional<std::string> state) {
  if (auto planned = deps.planned_state.lock()) **planned = std::move(state);
}

std::optional<std::string> planned_state(ExplorerDeps& deps) {
  auto planned = deps.planned_state.lock();
  if (!planned) return std::nullopt;
  return **planned;
}

// In the lane. The desktop is read first, so that it tells of any change after this
// follow-up has read the files; only while the entry is on, as only then does a change
// matter.
void follow_up(ExplorerDeps& deps) {
  deps.follow_up_waiting = false;
  const OpenWithPlace place = place_of(deps);
  if (explorer_integration_registered(place) && !place.packaged) deps.services.read_applications();
  FollowUp followed = follow_open_with_entry(place, planned_state(deps));
  if (followed.outcome != Followed::failed) keep_planned_state(deps, followed.state);
}

void queue_follow_up(ExplorerDeps& deps) {
  if (deps.follow_up_waiting.exchange(true)) return;
  deps.runtime.run_blocking_in(deps.changes, [&deps] { follow_up(deps); });
}

// In the lane: the page's change, after which the state planned is the change's own (a
// notice of our own writes then plans nothing).
Result<bool> change_entry(ExplorerDeps& deps, bool enabled) {
  const OpenWithPlace place = place_of(deps);
  if (enabled && !place.packaged) deps.services.read_applications();
  std::string state;
  Result<bool> changed = change_open_with_entry(place, enabled, &state);
  if (changed.ok()) keep_planned_state(deps, changed.value() ? std::optional<std::string>(state) : std::nullopt);
  return changed;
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
  deps.services.watch_applications([&deps] { queue_follow_up(deps); });
  queue_follow_up(deps);
}

}  // namespace corvale
