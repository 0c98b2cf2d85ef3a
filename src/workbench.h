// Workbench preferences: favourite save folders per file kind and the four shortcuts,
// kept in desktop-workbench.json; and the saved-file notification and launcher progress.
#pragma once

#include <array>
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

#include "guarded.h"
#include "result.h"
#include "shell_store.h"

namespace corvale {

enum class ShortcutAction { quick_drop, mini, capture, focus };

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

struct ShortcutListener {
  bool running = false;
};

// The launcher progress as computed from the saves; Linux has no moving bar, so
// `indeterminate` is shown hidden, like `none`, but is still a state of its own.
enum class TaskbarState { none, normal, indeterminate };

struct TaskbarProgress {
  TaskbarState state = TaskbarState::none;
  std::uint64_t percent = 0;  // 0 to 100; always 0 unless the state is normal

  bool operator==(const TaskbarProgress&) const = default;
};

// Three locks, taken in this order when nested: prefs, then listener; prefs, then
// shortcut_error. `last_taskbar_progress` is the one record for the whole process of the
// progress last handed over; it is never held together with another lock.
struct Workbench {
  Guarded<Preferences> prefs;
  Guarded<ShortcutListener> listener;
  Guarded<std::optional<std::string>> shortcut_error;
  Guarded<std::optional<TaskbarProgress>> last_taskbar_progress;
};

struct App;
class AppWindow;
struct JsonValue;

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
Result<std::filesystem::path> workbench_prefs_path(App& app);

// Reads the file as start-up does: the defaults when it is missing, not a regular file,
// too large or unreadable by the rules; bindings that fail validation become the
// defaults (the folders stay); folders are cleaned. Never writes.
Preferences read_workbench_prefs(const std::filesystem::path& file);

// Start-up: reads the file and puts the result into `prefs` (nothing is stored while
// `prefs` is poisoned). Returns what was loaded, for the shortcut listeners.
Preferences load_workbench_preferences(App& app);

// Writes `prefs` over the file atomically. The caller holds the `prefs` lock across the
// call and stores the value only when this succeeds.
Status save_workbench_prefs(App& app, const Preferences& prefs);

// The favourite folder of the name's kind when one is set, absolute and an existing
// folder now (links followed). Takes `prefs`; nothing while it is poisoned.
std::optional<std::string> folder_kind_for_extension(App& app, std::string_view name);

// ---------------------------------------------------------------------------------------
// Launcher progress and the saved-file notification

// The progress of the "saving" downloads: each adds its size and, at most up to it, its
// written count; with no size at all the page's busy flag chooses indeterminate or none.
TaskbarProgress compute_taskbar_progress(const std::vector<SavedDownload>& downloads, bool busy);

// What the launcher is asked to show: a fraction, or nothing (hidden).
std::optional<double> launcher_fraction(const TaskbarProgress& progress);

// Recomputes the launcher progress from the saves in progress and hands it to the main
// thread when it changed. Any thread; call it with no lock held. The window is the main
// window; the Linux launcher entry belongs to the application, not to one window.
void refresh_taskbar_progress(App& app, AppWindow& window);

// After a finished save, from a runtime worker: when the main window is minimised, posts
// the saved-file notification to the main thread. Waits for the main thread's answer.
void notify_file_saved(App& app);

// Main thread: the saved-file notification; when it cannot be shown, the window asks for
// the user's attention instead.
void show_saved_toast(App& app, std::shared_ptr<AppWindow> window);

}  // namespace corvale
