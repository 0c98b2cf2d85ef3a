#include "tools/mini_tools.h"

namespace corvale {

// The mini tools window arrives with its own feature; until then there is none to ask.
bool confirm_main_close_with_mini_tools(MiniToolsDeps& /*deps*/, AppWindow& /*main*/) { return false; }

void close_mini_tools_window(MiniToolsDeps& deps) {
  if (auto mini = deps.windows.find_window(kMiniToolsWindowLabel)) (void)mini->destroy();
}

std::vector<CommandRow> mini_tools_commands(MiniToolsDeps& /*deps*/) {
  const bool optional = true;
  // Not built yet: the window, its note and its actions.
  return {
      {"desktop_open_mini", RunsOn::task, {}, false, "Could not open mini tools. Please try again.", kNotBuiltYet},
      {"desktop_mini_action", RunsOn::task, {{"action", check_string}, {"enabled", check_bool, optional}}, false,
       "This action is unavailable.", kNotBuiltYet},
      {"desktop_mini_save_note", RunsOn::task, {{"note", check_string}}, false, "Could not save this note.",
       kNotBuiltYet},
      {"desktop_mini_data", RunsOn::task, {}, false, "Could not read your saved note.", kNotBuiltYet},
  };
}

}  // namespace corvale
