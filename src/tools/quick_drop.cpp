#include "tools/quick_drop.h"

namespace corvale {

std::vector<CommandRow> quick_drop_commands(QuickDropDeps& /*deps*/) {
  const bool optional = true;
  // Not built yet: reading and switching the Vozez Ired shortcut.
  return {
      {"desktop_quick_drop", RunsOn::main, {{"enabled", check_bool, optional}}, false, "Couldn't read the shortcut.",
       kNotBuiltYet},
  };
}

}  // namespace corvale
