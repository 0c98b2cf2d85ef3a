#include "mini_tools.h"

#include "app.h"

namespace corvale {

// The mini tools window arrives with its own feature; until then there is none to ask.
bool confirm_main_close_with_mini_tools(App& /*app*/, AppWindow& /*main*/) { return false; }

void close_mini_tools_window(App& /*app*/) {}

}  // namespace corvale
