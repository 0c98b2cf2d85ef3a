// The native actions of the app menu.
#pragma once

#include <string>
#include <vector>

#include "base/guarded.h"
#include "base/json_args.h"
#include "base/result.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"
#include "platform/window.h"

namespace corvale {

struct Downloads;
struct Shell;
struct Caller;

enum class MenuAction { home, reload, updates, privacy, help, last_download, exit, downloads, about };
inline constexpr EnumNames<MenuAction, 9> kMenuActionNames{
    {"home", "reload", "updates", "privacy", "help", "last_download", "exit", "downloads", "about"}};

struct AppMenuDeps {
  DesktopServices& services;
  Runtime& runtime;
  Guarded<Downloads>& downloads;
  Guarded<Shell>& shell;
};

// The menu's own caller check: the main window, on a service page or one of the app's
// own pages; "Could not open the app menu." when the page address cannot be read.
Status require_menu_caller(const Caller& caller);
// The same as the check of the menu's command row (CommandRow::callers).
Status menu_page(const CommandCall& call);

// The file that "Show last download" reveals: `last_finished` when it is a path (a save
// finished in this run), else the newest complete remembered download, when that one
// has a path.
Result<std::string> newest_complete_download_path(Guarded<Shell>& shell, const Result<std::string>& last_finished);

// Command body; runs as a runtime task.
Reply desktop_menu_action(AppMenuDeps& deps, const CommandCall& call, MenuAction action);

// The row of desktop_menu_action.
std::vector<CommandRow> app_menu_commands(AppMenuDeps& deps);

}  // namespace corvale
