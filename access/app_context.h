// Everything the application needs to know about itself before it is built.
#pragma once

#include "access/app_config.h"
#include "access/command_access.h"
#include "base/result.h"

namespace corvale {

// The version's three numbers.
struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct AppContext {
  AppConfig config;
  SemanticVersion version;
  std::vector<Permission> permissions;
  CommandAccessTable access;
};

// Builds the context once at start-up. Fails when a constant does not parse.
Result<AppContext> build_generated_context();

}  // namespace corvale
