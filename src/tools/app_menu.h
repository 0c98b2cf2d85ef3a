// The native actions of the app menu.
#pragma once

#include <vector>

#include "base/guarded.h"
#include "base/json_args.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"
#include "platform/window.h"

namespace corvale {

struct Downloads;
struct Shell;

enum class MenuAction { home, reload, updates, privacy, help, last_download, exit, downloads, about };
inline constexpr EnumNames<MenuAction, 9> kMenuActionNames{
    {"home", "reload", "updates", "privacy", "help", "last_download", "exit", "downloads", "about"}};

struct AppMenuDeps {
  Windows& windows;
  DesktopServices& services;
  Runtime& runtime;
  Guarded<Downloads>& downloads;
  Guarded<Shell>& shell;
};

// The row of desktop_menu_action.
std::vector<CommandRow> app_menu_commands(AppMenuDeps& deps);

}  // namespace corvale
