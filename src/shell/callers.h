// Who called a command, and the check that most command rows name (CommandRow::callers).
// Kept apart from desktop_shell.h so that a module's rows need only this much of the shell.
#pragma once

#include <string>

#include "base/result.h"
#include "bridge/command.h"

namespace corvale {

// Who called a command: the calling window's label and the page address the call
// carries (empty when it could not be read).
struct Caller {
  std::string window_label;
  std::string page_url;
};

Caller caller_of(const CommandCall& call);

// Most commands' first check: the main window, on a service page or an app page.
Status require_main_window_action(const Caller& caller);
// The same as the check of a command row.
Status main_window_page(const CommandCall& call);

}  // namespace corvale
