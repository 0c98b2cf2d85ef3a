#include "tools/comfort.h"

namespace corvale {

ArgCheck comfort_preferences_check() {
  return check_record("ComfortPreferences", {{"zoom", check_u32}, {"reading", check_u32}});
}

std::vector<CommandRow> comfort_commands(ComfortDeps& /*deps*/) {
  // Not built yet: the comfort file, its commands and the zoom at each page load.
  return {
      {"desktop_set_comfort", RunsOn::task, {{"preferences", comfort_preferences_check()}}, false,
       "Could not change your display preferences.", kNotBuiltYet},
      {"desktop_comfort_state", RunsOn::task, {}, false, "Could not read your display preferences.", kNotBuiltYet},
  };
}

}  // namespace corvale
