// Workbench preferences: favourite save folders per file kind and the four shortcuts,
// kept in desktop-workbench.json; the workbench commands.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "access/app_config.h"
#include "base/guarded.h"
#include "base/json_args.h"
#include "base/result.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"
#include "platform/dialogs.h"
#include "platform/global_shortcuts.h"
#include "platform/window.h"

namespace corvale {

enum class ShortcutAction { quick_drop, mini, capture, focus };
inline constexpr EnumNames<ShortcutAction, 4> kShortcutActionNames{{"quick_drop", "mini", "capture", "focus"}};

// Modifier masks and key codes keep the Win32 hot-key values as data; only the X11
// layer maps them.
inline constexpr std::uint32_t kModAlt = 1;
inline constexpr std::uint32_t kModControl = 2;
inline constexpr std::uint32_t kModShift = 4;

struct Binding {
  ShortcutAction action = ShortcutAction::quick_drop;
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  bool enabled = false;

  bool operator==(const Binding&) const = default;
};

inline std::array<Binding, 4> default_bindings() {
  constexpr std::uint32_t all = kModAlt | kModControl | kModShift;
  return {Binding{ShortcutAction::quick_drop, all, 0x44, false},
          Binding{ShortcutAction::mini, all, 0x4D, false},
          Binding{ShortcutAction::capture, all, 0x53, false},
          Binding{ShortcutAction::focus, all, 0x46, false}};
}

struct Preferences {
  // Folder kind -> absolute folder. std::string compares as unsigned bytes, so the map
  // (and the file) is ordered by the keys' bytes.
  std::map<std::string, std::string> folders;
  std::array<Binding, 4> shortcuts = default_bindings();

  bool operator==(const Preferences&) const = default;
};

// How long a shortcut listener's start is awaited; tests shorten it.
struct ShortcutTimings {
  std::chrono::milliseconds answer_wait{2000};
};

// Three locks, taken in this order when nested: prefs, then the quick-drop slot, then
// listener; prefs, then shortcut_error.
struct Workbench {
  Guarded<Preferences> prefs;
  Guarded<std::unique_ptr<ShortcutListener>> listener;  // every enabled binding but quick_drop
  Guarded<std::optional<std::string>> shortcut_error;
  ShortcutTimings timings;
};

struct JsonValue;
struct QuickDrop;

// ---------------------------------------------------------------------------------------
// Preferences and the file

inline constexpr std::size_t kWorkbenchPrefsMaxBytes = 32'768;
inline constexpr std::string_view kWorkbenchPrefsFileName = "desktop-workbench.json";
inline constexpr std::string_view kWorkbenchTempPrefix = ".desktop-workbench-";
inline constexpr std::string_view kPrefsSaveFailed = "Could not save your app preferences.";

// "quick_drop", "mini", "capture", "focus".
std::string_view shortcut_action_text(ShortcutAction action);
std::optional<ShortcutAction> shortcut_action_from_text(std::string_view text);

// No folders and the four default bindings (all disabled).
Preferences default_shortcut_bindings();

// Four bindings, one per action, each on Ctrl+Alt, Ctrl+Shift or Ctrl+Alt+Shift with a
// digit, letter or F1-F12, and no two enabled ones on the same combination.
bool validate_shortcut_bindings(std::span<const Binding> bindings);

// Keeps only the five kinds ("images", "documents", "audio", "video", "other") with an
// absolute path. Does not look at the disk.
void clean_workbench_folders(std::map<std::string, std::string>& folders);

// The kind of a file name or path by its extension (ASCII letter case ignored); "other"
// for unknown extensions and names without one.
std::string_view folder_kind_of_name(std::string_view name);

// What the file holds before the load's checks: the bindings may be any number.
struct StoredPreferences {
  std::map<std::string, std::string> folders;
  std::vector<Binding> shortcuts;
};

// One binding object: exactly "action", "modifiers", "key" and "enabled", each once.
std::optional<Binding> read_binding(const JsonValue& value);

// The compact file text; nothing when a folder path is not valid UTF-8.
std::optional<std::string> encode_workbench_prefs(const Preferences& prefs);
// The strict reading of the file; nothing when anything breaks the read rules.
std::optional<StoredPreferences> decode_workbench_prefs(std::string_view bytes);

// <application-data folder>/desktop-workbench.json.
Result<std::filesystem::path> workbench_prefs_path(std::string_view identifier);

// Reads the file as start-up does: the defaults when it is missing, not a regular file,
// too large or unreadable by the rules; bindings that fail validation become the
// defaults (the folders stay); folders are cleaned. Never writes.
Preferences read_workbench_prefs(const std::filesystem::path& file);

// Start-up: reads the file and puts the result into `prefs` (nothing is stored while
// `prefs` is poisoned). Returns what was loaded, for the shortcut listeners.
Preferences load_workbench_preferences(Workbench& workbench, std::string_view identifier);

// Writes `prefs` over the file atomically. The caller holds the `prefs` lock across the
// call and stores the value only when this succeeds.
Status save_workbench_prefs(std::string_view identifier, const Preferences& prefs);

// The favourite folder of the name's kind when one is set, absolute and an existing
// folder now (links followed). Takes `prefs`; nothing while it is poisoned.
std::optional<std::string> folder_kind_for_extension(Workbench& workbench, std::string_view name);

// ---------------------------------------------------------------------------------------
// Commands

struct WorkbenchDeps {
  const AppConfig& config;
  Windows& windows;
  Dialogs& dialogs;
  DesktopServices& services;
  GlobalShortcuts& shortcuts;
  Runtime& runtime;
  Workbench& workbench;
  Guarded<QuickDrop>& quick_drop;
};

// A Binding argument: its four fields present and of their types.
ArgCheck binding_check();

inline constexpr std::string_view kPrefsOpenFailed = "Could not open your app preferences.";

// The reply of the workbench commands: folders, shortcuts, the last shortcut error,
// whether the "Open with" entry is in place, whether the app is packaged.
Result<Json> workbench_state_snapshot(WorkbenchDeps& deps);

// The rows of desktop_workbench_state, desktop_choose_folder and
// desktop_workbench_shortcuts.
std::vector<CommandRow> workbench_commands(WorkbenchDeps& deps);

}  // namespace corvale
