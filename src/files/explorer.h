// The file manager's "Open with Corvale" entry: a per-user desktop entry.
#pragma once

#include <vector>

#include "access/app_config.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"

namespace corvale {

struct ExplorerDeps {
  const AppConfig& config;
  DesktopServices& services;
};

// The row of desktop_explorer_integration.
std::vector<CommandRow> explorer_commands(ExplorerDeps& deps);

}  // namespace corvale
