#include "open_with/explorer.h"

#include "shell/callers.h"

namespace corvale {

namespace {

OpenWithPlace place_of(ExplorerDeps& deps) {
  OpenWithPlace place = current_open_with_place(deps.services);
  place.lock_wait = deps.lock_wait;
  return place;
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
             [&deps, enabled] { return change_open_with_entry(place_of(deps), enabled); },
             [](const Result<bool>& changed) -> Reply {
               if (!changed) return refuse(changed);
               return Json(changed.value());
             });
       }},
  };
}

void finish_cut_explorer_change(ExplorerDeps& deps) {
  deps.runtime.run_blocking_in(deps.changes, [&deps] { (void)finish_cut_open_with_change(place_of(deps)); });
}

}  // namespace corvale
