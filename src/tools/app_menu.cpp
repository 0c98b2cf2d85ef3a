#include "tools/app_menu.h"

namespace corvale {

std::vector<CommandRow> app_menu_commands(AppMenuDeps& /*deps*/) {
  // Not built yet: the menu's nine actions.
  return {
      {"desktop_menu_action", RunsOn::task, {{"action", kMenuActionNames.check()}}, false,
       "Could not open the app menu.", kNotBuiltYet},
  };
}

}  // namespace corvale
