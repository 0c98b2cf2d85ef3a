// Display comfort preferences: interface zoom and reading size, in percent.
#pragma once

#include <cstdint>
#include <vector>

#include "access/app_config.h"
#include "base/guarded.h"
#include "base/json_args.h"
#include "bridge/dispatch.h"
#include "platform/window.h"

namespace corvale {

struct ComfortPreferences {
  std::uint32_t zoom = 100;
  std::uint32_t reading = 100;
};

struct Comfort {
  ComfortPreferences preferences;
};

struct ComfortDeps {
  const AppConfig& config;
  Windows& windows;
  Runtime& runtime;
  Guarded<Comfort>& comfort;
};

// A ComfortPreferences argument: both fields present and of their types.
ArgCheck comfort_preferences_check();

// The rows of desktop_comfort_state and desktop_set_comfort.
std::vector<CommandRow> comfort_commands(ComfortDeps& deps);

}  // namespace corvale
