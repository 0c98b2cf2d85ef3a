// Display comfort: the interface zoom of the main web view and the reading size of the
// guide text, in percent, kept in desktop-comfort.json and applied at every page load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/app_config.h"
#include "base/guarded.h"
#include "base/json_args.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "platform/window.h"

namespace corvale {

inline constexpr std::string_view kComfortFileName = "desktop-comfort.json";
inline constexpr std::string_view kComfortTempPrefix = ".desktop-comfort-";
inline constexpr std::size_t kComfortFileMaxBytes = 1024;

struct ComfortPreferences {
  std::uint16_t zoom = 100;
  std::uint16_t reading = 100;

  bool operator==(const ComfortPreferences&) const = default;
};

struct Comfort {
  ComfortPreferences preferences;
};

struct ComfortDeps {
  const AppConfig& config;
  Runtime& runtime;
  Guarded<Comfort>& comfort;
};

// Only the sizes that the panel offers: zoom 80, 90, 100, 110, 125 or 150 and reading
// 100, 115 or 130. A record is valid or not as a whole.
bool comfort_preferences_valid(const ComfortPreferences& preferences);

// The compact JSON form, zoom first: {"zoom":125,"reading":115}.
std::string encode_comfort_preferences(const ComfortPreferences& preferences);

// The file's JSON: an object with at most the members zoom and reading (a missing one is
// 100), each once, each a whole number from 0 to 65,535; only JSON white space around
// it. Nothing for anything else. The allowed sizes are not checked here.
std::optional<ComfortPreferences> decode_comfort_file(std::string_view bytes);

// The same rules for a command argument, as the bridge has parsed it; the mismatch text
// otherwise.
Result<ComfortPreferences> comfort_preferences_from_json(const Json& value);
ArgCheck comfort_preferences_check();

// What the comfort file holds: 100 and 100 when it is missing, not a regular file (a
// link or a folder is never followed), over 1,024 bytes, unreadable, unparsable or
// holds sizes outside the allowed lists.
ComfortPreferences read_comfort_file(const std::filesystem::path& file);

// Main thread, at start-up: fills Comfort from the file, then applies the zoom.
void load_comfort_preferences(ComfortDeps& deps, AppWindow& main);

// Main thread: sets the main window's web view to the zoom in force (100 when the state
// is poisoned). Any other window is left alone.
void apply_comfort_zoom(ComfortDeps& deps, AppWindow& window);

// Command bodies; both run as runtime tasks.
Reply desktop_comfort_state(ComfortDeps& deps);
Reply desktop_set_comfort(ComfortDeps& deps, const CommandCall& call, const ComfortPreferences& wanted);

// The rows of desktop_comfort_state and desktop_set_comfort.
std::vector<CommandRow> comfort_commands(ComfortDeps& deps);

}  // namespace corvale
