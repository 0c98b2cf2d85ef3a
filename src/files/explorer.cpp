#include "files/explorer.h"

#include "files/open_with_entry.h"
#include "shell/callers.h"

namespace corvale {

std::vector<CommandRow> explorer_commands(ExplorerDeps& deps) {
  return {
      // On the main thread, where the page's calls arrive in the order it sent them: each
      // takes its turn there, so that the change sent last decides what is left.
      {.name = "desktop_explorer_integration", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"enabled", check_bool}}, .failure = kOpenWithAddFailed,
       .body = [&deps](const CommandCall&, const Json& args) -> Answer {
         bool enabled = args.at("enabled").get<bool>();
         OpenWithTurn turn = OpenWithTurn::take();
         // The wait for the turn, the entry's files and the desktop's reading of defaults
         // and entries run on the blocking pool.
         return Answer::after_blocking(
             Result<bool>(fail(std::string(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed))),
             [&services = deps.services, enabled, turn] {
               return change_open_with_entry(current_open_with_place(services), enabled, turn);
             },
             [](const Result<bool>& changed) -> Reply {
               if (!changed) return refuse(changed);
               return Json(changed.value());
             });
       }},
  };
}

}  // namespace corvale
