#include "files/explorer.h"

#include "files/open_with_entry.h"
#include "shell/callers.h"

namespace corvale {

std::vector<CommandRow> explorer_commands(ExplorerDeps& deps) {
  return {
      {.name = "desktop_explorer_integration", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"enabled", check_bool}}, .failure = kOpenWithAddFailed,
       .body = [&deps](const CommandCall&, const Json& args) -> Answer {
         bool enabled = args.at("enabled").get<bool>();
         OpenWithPlace place = current_open_with_place(deps.services);
         // The entry's files and the desktop's reading of defaults and entries run on the
         // blocking pool, and so does the wait for a change of the entry under way.
         return Answer::after_blocking(
             Result<bool>(fail(std::string(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed))),
             [place, enabled] { return change_open_with_entry(place, enabled); },
             [](const Result<bool>& changed) -> Reply {
               if (!changed) return refuse(changed);
               return Json(changed.value());
             });
       }},
  };
}

}  // namespace corvale
