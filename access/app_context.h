// Everything the application needs to know about itself before it is built.
#pragma once

#include "app_config.h"
#include "command_access.h"
#include "result.h"

namespace corvale {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::vector<Permission> permissions;
  CommandAccessTable access;
};

// Builds the context once at start-up. Fails when a constant does not parse.
Result<AppContext> build_generated_context();

}  // namespace corvale
