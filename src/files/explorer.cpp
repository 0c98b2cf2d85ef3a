#include "files/explorer.h"

namespace corvale {

std::vector<CommandRow> explorer_commands(ExplorerDeps& /*deps*/) {
  // Not built yet: adding and removing the "Open with" entry.
  return {
      {"desktop_explorer_integration", RunsOn::task, {{"enabled", check_bool}}, false,
       "The system could not add the file manager action.", kNotBuiltYet},
  };
}

}  // namespace corvale
