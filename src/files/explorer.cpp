#include "files/explorer.h"

#include "files/open_with_entry.h"
#include "shell/desktop_shell.h"

namespace corvale {

std::vector<CommandRow> explorer_commands(ExplorerDeps& deps) {
  return {
      {"desktop_explorer_integration", RunsOn::task, {{"enabled", check_bool}}, false, kOpenWithAddFailed,
       [&deps](const CommandCall& call, const Json& args) -> Reply {
         if (auto guard = require_main_window_action(caller_of(call)); !guard) return Rejection{guard.error()};
         auto changed = change_open_with_entry(current_open_with_place(deps.services.is_packaged()),
                                               args.at("enabled").get<bool>());
         if (!changed) return Rejection{changed.error()};
         return Json(changed.value());
       }},
  };
}

}  // namespace corvale
