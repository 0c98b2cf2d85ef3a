/*
 * Keeps the workbench preferences, favourite save folders by file kind and four shortcut bindings,
 * in a strict JSON file and serves them to the main window's page. Reading falls back to defaults
 * when the file cannot be read or decoded, keeps its folders when only the bindings are bad, and
 * drops folders of unknown kinds or with relative paths. Saving encodes the whole record and
 * writes it through atomic_write. The commands read a snapshot under the prefs lock, set folders
 * through a picker that waits on the blocking pool, and change bindings through
 * apply_workbench_shortcuts. Each command that changes preferences saves a copy first and replaces
 * prefs only after the save succeeds.
 */
#include "tools/workbench.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <stdlib.h>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/path_text.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "open_with/open_with_entry.h"
#include "shell/callers.h"
#include "tools/shortcuts.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// take_fields answers by position, so index 0 is folders and index 1 is shortcuts; reordering this
// array would swap them.
constexpr std::array<std::string_view, 2> kPrefsFields = {"folders", "shortcuts"};
// read_binding reads f[0] to f[3] in this order.
constexpr std::array<std::string_view, 4> kBindingFields = {"action", "modifiers", "key", "enabled"};

struct FolderKind {
  std::string_view name;
  std::array<std::string_view, 7> extensions;  // empty entries pad the shorter lists
};

// The lookup skips empty entries, so the padding never matches an empty extension.
constexpr std::array<FolderKind, 4> kFolderKinds = {{
    {"images", {"png", "jpg", "jpeg", "gif", "bmp", "webp", "avif"}},
    {"documents", {"md", "pdf", "txt", "csv", "docx", "xlsx", "pptx"}},
    {"audio", {"mp3", "wav", "m4a", "ogg", "flac", "", ""}},
    {"video", {"mp4", "mov", "avi", "webm", "", "", ""}},
}};
constexpr std::string_view kOtherKind = "other";

// The kinds a favourite may be kept under: the four lists plus "other", so files of no known kind
// can have a favourite folder too.
constexpr std::array<std::string_view, 5> kKindNames = {"images", "documents", "audio", "video", "other"};

// Only three combinations pass, each including kModControl; one modifier alone, or none, is
// refused.
bool is_allowed_modifiers(std::uint32_t modifiers) {
  return modifiers == (kModControl | kModAlt) || modifiers == (kModControl | kModShift) ||
         modifiers == (kModControl | kModAlt | kModShift);
}

// Three inclusive ranges; for example 0x45 passes, while 0x5B, just past the second range, fails.
bool is_allowed_key(std::uint32_t key) {
  return (key >= 0x30 && key <= 0x39) || (key >= 0x41 && key <= 0x5A) || (key >= 0x70 && key <= 0x7B);
}

// The last component of a path as a path library names it: trailing slashes and "."
// components do not count; nothing for "..", "/" or "".
std::optional<std::string_view> last_component(std::string_view path) {
  // For "a/b/./" the parts are "a", "b", "." and "", so last ends as "b"; for "/" both parts are
  // empty and nothing is returned; for "a/.." the last part is ".." and nothing is returned.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  // Using <= lets the loop read the empty part after a trailing slash before the npos break ends
  // it.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

// The text after the last dot of the last component; nothing when there is no dot or the
// only dot comes first (".png"), empty when the component ends in a dot.
std::optional<std::string_view> extension_of(std::string_view name) {
  auto component = last_component(name);
  if (!component) return std::nullopt;
  return name_extension(*component);
}

bool is_usable_folder(const std::string& path) {
  std::error_code error;
  // The error_code overload makes a failing check count as "not a folder" instead of throwing.
  return is_absolute_path(path) && fs::is_directory(path, error);
}

// ---------------------------------------------------------------------------------------
// Reading the file

std::optional<std::uint32_t> read_u32(const JsonValue& value) {
  auto number = value.as_u64();
  // A value above the 32-bit maximum, such as 4294967296, is refused instead of being truncated.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

bool read_folders(const JsonValue& value, std::map<std::string, std::string>& folders) {
  if (value.type != JsonValue::Type::object) return false;
  for (const JsonMember& member : value.members) {
    // One non-string value makes decode_workbench_prefs fail for the whole file, so
    // read_workbench_prefs falls back to defaults.
    if (!member.value.is_string()) return false;
    folders[member.key] = member.value.text;  // a repeated key keeps its last value
  }
  return true;
}

bool read_shortcuts(const JsonValue& value, std::vector<Binding>& shortcuts) {
  if (value.type != JsonValue::Type::array) return false;
  for (const JsonValue& item : value.items) {
    auto binding = read_binding(item);
    // One bad binding rejects the list; any number of bindings is accepted here, and the count is
    // checked later by validate_shortcut_bindings.
    if (!binding) return false;
    shortcuts.push_back(*binding);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Writing the file

void append_binding(std::string& out, const Binding& binding) {
  // Keys come out in kBindingFields order and numbers as plain decimals, which read_binding and
  // read_u32 read back.
  out.append("{\"action\":\"").append(shortcut_action_text(binding.action));
  out.append("\",\"modifiers\":").append(std::to_string(binding.modifiers));
  out.append(",\"key\":").append(std::to_string(binding.key));
  out.append(",\"enabled\":").append(binding.enabled ? "true" : "false");
  out.push_back('}');
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Preferences

std::string_view shortcut_action_text(ShortcutAction action) { return kShortcutActionNames.name(action); }

std::optional<ShortcutAction> shortcut_action_from_text(std::string_view text) {
  return kShortcutActionNames.from_name(text);
}

Preferences default_shortcut_bindings() { return Preferences{}; }

bool validate_shortcut_bindings(std::span<const Binding> bindings) {
  // Any other count fails, which also rejects a file listing fewer or more than four bindings.
  if (bindings.size() != 4) return false;
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    if (!is_allowed_modifiers(binding.modifiers) || !is_allowed_key(binding.key)) return false;
    for (std::size_t j = 0; j < i; ++j) {
      const Binding& earlier = bindings[j];
      if (earlier.action == binding.action) return false;
      // Disabled bindings are not registered, so they may share a combination.
      bool same_keys = earlier.modifiers == binding.modifiers && earlier.key == binding.key;
      if (same_keys && earlier.enabled && binding.enabled) return false;
    }
  }
  return true;
}

void clean_workbench_folders(std::map<std::string, std::string>& folders) {
  // Removes entries whose kind is not one of the five names or whose path is not absolute; whether
  // the folder exists is checked only on use, in folder_kind_for_extension.
  std::erase_if(folders, [](const auto& entry) {
    const auto& [kind, path] = entry;
    bool known = std::find(kKindNames.begin(), kKindNames.end(), kind) != kKindNames.end();
    return !known || !is_absolute_path(path);
  });
}

// For example "Shot.PNG" gives "PNG", lowered to "png", kind images; "notes" has no extension and
// ".png" has only a leading dot, so both are other.
std::string_view folder_kind_of_name(std::string_view name) {
  auto extension = extension_of(name);
  // An extension that is not valid UTF-8 is other and is never lowered.
  if (!extension || !is_valid_utf8(*extension)) return kOtherKind;
  std::string lower = ascii_lowercase(*extension);
  for (const FolderKind& kind : kFolderKinds) {
    for (std::string_view known : kind.extensions) {
      if (!known.empty() && known == lower) return kind.name;
    }
  }
  return kOtherKind;
}

std::optional<Binding> read_binding(const JsonValue& value) {
  // Exactly the four keys: take_fields refuses a repeated one and leaves a missing one
  // empty, so four members with all four found leaves no room for another key.
  if (value.type != JsonValue::Type::object || value.members.size() != kBindingFields.size()) return std::nullopt;
  auto fields = take_fields(value, kBindingFields);
  // A null entry means that field was missing.
  if (!fields || std::find(fields->begin(), fields->end(), nullptr) != fields->end()) return std::nullopt;
  const auto& f = *fields;
  // A non-string action or an unknown name leaves action empty, and the binding is refused below.
  auto action = f[0]->is_string() ? shortcut_action_from_text(f[0]->text) : std::nullopt;
  auto modifiers = read_u32(*f[1]);
  auto key = read_u32(*f[2]);
  // enabled must be a JSON boolean; 0 or "true" is refused.
  if (!action || !modifiers || !key || f[3]->type != JsonValue::Type::boolean) return std::nullopt;
  return Binding{*action, *modifiers, *key, f[3]->boolean};
}

// Nothing is returned only when a folder kind or path cannot be written as a JSON string, which
// makes the save fail.
std::optional<std::string> encode_workbench_prefs(const Preferences& prefs) {
  std::string out = "{\"folders\":{";
  bool first = true;
  // The map iterates in key order, so equal preferences always encode to the same text.
  for (const auto& [kind, path] : prefs.folders) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_json_string(out, kind)) return std::nullopt;
    out.push_back(':');
    if (!append_json_string(out, path)) return std::nullopt;
  }
  out.append("},\"shortcuts\":[");
  for (std::size_t i = 0; i < prefs.shortcuts.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_binding(out, prefs.shortcuts[i]);
  }
  out.append("]}");
  return out;
}

std::optional<StoredPreferences> decode_workbench_prefs(std::string_view bytes) {
  auto root = parse_strict_json(bytes);
  // take_fields would also read a record from an array; this file is an object.
  if (!root || root->type != JsonValue::Type::object) return std::nullopt;
  auto fields = take_fields(*root, kPrefsFields);
  if (!fields) return std::nullopt;
  StoredPreferences stored;
  // A missing folders key leaves the folders empty; a folders value of the wrong shape fails the
  // whole decode.
  if (const JsonValue* folders = (*fields)[0]; folders && !read_folders(*folders, stored.folders)) {
    return std::nullopt;
  }
  if (const JsonValue* shortcuts = (*fields)[1]) {
    if (!read_shortcuts(*shortcuts, stored.shortcuts)) return std::nullopt;
  } else {
    // A file without shortcuts still gets bindings, taken from default_bindings().
    auto defaults = default_bindings();
    stored.shortcuts.assign(defaults.begin(), defaults.end());
  }
  return stored;
}

Result<fs::path> workbench_prefs_path(std::string_view identifier) {
  auto folder = app_data_dir(identifier);
  // A missing application-data folder gives the save sentence, for reading and saving alike.
  if (!folder) return fail(std::string(kPrefsSaveFailed));
  return *folder / kWorkbenchPrefsFileName;
}

Preferences read_workbench_prefs(const fs::path& file) {
  FileRead read = read_settings_file(file, kWorkbenchPrefsMaxBytes);
  const auto* bytes = std::get_if<std::string>(&read);
  // Any read result other than the file's bytes ends in the defaults, as does content the decoder
  // refuses.
  auto stored = bytes ? decode_workbench_prefs(*bytes) : std::nullopt;
  if (!stored) return default_shortcut_bindings();

  Preferences prefs;
  prefs.folders = std::move(stored->folders);
  // A bad set of bindings resets only the bindings; the folders of the file stay.
  if (validate_shortcut_bindings(stored->shortcuts)) {
    // Copies exactly four bindings, the count that validation has just confirmed.
    std::copy(stored->shortcuts.begin(), stored->shortcuts.end(), prefs.shortcuts.begin());
  }
  // Cleaning after the move means unknown kinds and relative paths are dropped whether or not the
  // bindings were kept.
  clean_workbench_folders(prefs.folders);
  return prefs;
}

Preferences load_workbench_preferences(Workbench& workbench, std::string_view identifier) {
  auto file = workbench_prefs_path(identifier);
  // Without a path the defaults are used; the result is stored in prefs when the lock can be taken
  // and returned either way, so setup_workbench registers it even if the slot cannot be locked.
  Preferences loaded = file ? read_workbench_prefs(file.value()) : default_shortcut_bindings();
  if (auto prefs = workbench.prefs.lock()) **prefs = loaded;
  return loaded;
}

Status save_workbench_prefs(std::string_view identifier, const Preferences& prefs) {
  auto file = workbench_prefs_path(identifier);
  if (!file) return fail(file.error());
  auto text = encode_workbench_prefs(prefs);
  // An encoding or write failure gives kPrefsSaveFailed; a path failure passes on its own
  // sentence.
  if (!text || !atomic_write(file.value(), kWorkbenchTempPrefix, *text)) return fail(std::string(kPrefsSaveFailed));
  return {};
}

// The kind comes from the name alone; a favourite is answered only while it is still an absolute,
// existing directory, otherwise nothing, as also when the lock fails.
std::optional<std::string> folder_kind_for_extension(Workbench& workbench, std::string_view name) {
  std::string kind(folder_kind_of_name(name));
  auto prefs = workbench.prefs.lock();
  if (!prefs) return std::nullopt;
  auto found = (*prefs)->folders.find(kind);
  if (found == (*prefs)->folders.end() || !is_usable_folder(found->second)) return std::nullopt;
  return found->second;
}

// ---------------------------------------------------------------------------------------
// Commands

ArgCheck binding_check() {
  // Repeats kBindingFields, so the command check and the file reader accept the same four keys.
  static constexpr std::array<std::string_view, 4> kFields = {"action", "modifiers", "key", "enabled"};
  ArgCheck fields = check_record("Binding", {{"action", kShortcutActionNames.check()},
                                             {"modifiers", check_u32},
                                             {"key", check_u32},
                                             {"enabled", check_bool}});
  // Exactly the four fields, as in the preferences file.
  return [fields = std::move(fields)](const Json& value) -> std::optional<std::string> {
    // check_record checks the four fields first; the loop then refuses any other key by name.
    if (auto bad = fields(value)) return bad;
    for (const auto& [key, member] : value.items()) {
      if (std::find(kFields.begin(), kFields.end(), key) == kFields.end()) {
        return "unknown field `" + key + "`, expected one of `action`, `modifiers`, `key`, `enabled`";
      }
    }
    return std::nullopt;
  };
}

namespace {

constexpr std::string_view kUnknownKind = "Choose a folder category shown here.";
constexpr std::string_view kChooserFailed = "Could not open the folder chooser.";
constexpr std::string_view kNotLocalFolder = "Choose a folder on this computer.";
constexpr std::string_view kFolderUnavailable = "That folder is unavailable.";
constexpr std::string_view kNotAFolder = "Choose an existing folder.";
constexpr std::string_view kFolderLockFailed = "Could not save this folder.";
constexpr std::string_view kPickerTitle = "Choose a favorite save folder";

// The page sees the same shape as the file, with the action as text.
Json binding_json(const Binding& binding) {
  Json out = Json::object();
  out["action"] = std::string(shortcut_action_text(binding.action));
  out["modifiers"] = binding.modifiers;
  out["key"] = binding.key;
  out["enabled"] = binding.enabled;
  return out;
}

// Reads without checks of its own, relying on the row's binding_check having passed for every
// item.
Binding binding_from_json(const Json& value) {
  return Binding{kShortcutActionNames.from_json(value.at("action")).value(), value.at("modifiers").get<std::uint32_t>(),
                 value.at("key").get<std::uint32_t>(), value.at("enabled").get<bool>()};
}

bool is_folder_kind(std::string_view kind) {
  return std::find(kKindNames.begin(), kKindNames.end(), kind) != kKindNames.end();
}

// What the picker gave: a folder, nothing (cancelled), or the command's sentence.
using Pick = Result<std::optional<std::string>>;

// Shows the folder picker over the calling window and waits for the user, without a time
// limit and without any lock held. Runs on the blocking pool. A picker still open when
// the app ends is closed, and the wait ends with it.
Pick choose_favorite_folder_task(WorkbenchDeps& deps, std::shared_ptr<AppWindow> owner) {
  auto picked = deps.runtime.await_main<FileDialogAnswer>(
      [&dialogs = deps.dialogs, owner = std::move(owner)](MainReply<FileDialogAnswer> answer) {
        FileDialogRequest request;
        request.title = std::string(kPickerTitle);
        return closing(dialogs.show_folder_dialog(owner.get(), request, std::move(answer)));
      });
  // No answer at all is reported as a chooser failure.
  if (!picked.answer) return fail(std::string(kChooserFailed));
  FileDialogAnswer& chosen = *picked.answer;
  // A success holds either the folder or nothing for a cancel, and is passed on as it is.
  if (chosen) return std::move(chosen);
  // Only kNotLocalChoice gets its own sentence; every other dialog error reads as a chooser
  // failure.
  return fail(std::string(chosen.error() == kNotLocalChoice ? kNotLocalFolder : kChooserFailed));
}

// The canonical folder (links resolved), or the sentence of why it cannot be one.
Result<std::string> canonical_folder(const std::string& path) {
  // Links are resolved, so two routes to the same folder are stored as the same path.
  auto canonical = real_path(path);
  if (!canonical) return fail(std::string(kFolderUnavailable));
  std::error_code error;
  // A path that resolves but is not a directory, such as a file, is refused with kNotAFolder.
  if (!std::filesystem::is_directory(*canonical, error)) return fail(std::string(kNotAFolder));
  return *canonical;
}

// Keeps the chosen folder (or forgets it when there is none) as the kind's favourite,
// provided the calling page is still where it was.
Reply store_favorite_folder(WorkbenchDeps& deps, const std::shared_ptr<AppWindow>& window, const std::string& kind,
                            std::optional<std::string> folder) {
  // The page may have moved on while the picker was open.
  Caller now{window ? window->label() : std::string(), window ? window->current_url().value_or("") : std::string()};
  // The guard sees the window's label and address as they are now; a missing window gives an empty
  // label and address and is judged on those.
  if (auto guard = require_main_window_action(now); !guard) return refuse(guard);

  {
    // The lock covers the read, the save and the replacement, so two pickers finishing together
    // cannot overwrite each other's folder; it is released at the block's end because the snapshot
    // below locks prefs itself.
    auto prefs = deps.workbench.prefs.lock();
    if (!prefs) return refuse(kFolderLockFailed);
    Preferences next = **prefs;
    // No folder means clear: the kind's entry is erased, and erasing a kind that has none changes
    // nothing.
    if (folder) {
      next.folders[kind] = *folder;
    } else {
      next.folders.erase(kind);
    }
    // A failed save returns before the assignment, so prefs keeps its old value.
    if (auto saved = save_workbench_prefs(deps.config.identifier, next); !saved) return refuse(saved);
    **prefs = std::move(next);
  }
  // The reply is the whole state after the change, or a refusal if prefs cannot be locked again.
  auto state = workbench_state_snapshot(deps);
  return state ? Reply(state.value()) : Reply(refuse(state));
}

Answer choose_folder(WorkbenchDeps& deps, const CommandCall& call, const Json& args) {
  std::string kind = args.at("kind").get<std::string>();
  // The row only checks that kind is a string; this check limits it to the five known kinds.
  if (!is_folder_kind(kind)) return refuse(kUnknownKind);
  // clear skips the picker: the favourite is removed at once, with the same page check.
  if (args.value("clear", false)) return store_favorite_folder(deps, call.window, kind, std::nullopt);

  // The picker holds a blocking thread while the user chooses; this worker goes on.
  return Answer::after_blocking(
      Pick(fail(std::string(kChooserFailed))),
      [&deps, window = call.window] { return choose_favorite_folder_task(deps, window); },
      [&deps, window = call.window, kind](const Pick& pick) -> Reply {
        if (!pick) return refuse(pick);
        // Cancelled: nothing written, and null rather than the state, so that the page can
        // tell a closed picker from a pick of the folder already saved.
        if (!pick.value()) return Json(nullptr);
        // The path is made canonical before storing, so what is kept is a resolved, existing
        // directory.
        auto canonical = canonical_folder(*pick.value());
        if (!canonical) return refuse(canonical);
        return store_favorite_folder(deps, window, kind, canonical.value());
      });
}

Reply change_shortcuts(WorkbenchDeps& deps, const Json& args) {
  std::vector<Binding> bindings;
  // The row's check_list(binding_check()) has already checked each item; the count is left to
  // apply_workbench_shortcuts, which refuses anything but four.
  for (const Json& item : args.at("bindings")) bindings.push_back(binding_from_json(item));
  if (auto applied = apply_workbench_shortcuts(deps, bindings); !applied) return refuse(applied);
  auto state = workbench_state_snapshot(deps);
  return state ? Reply(state.value()) : Reply(refuse(state));
}

}  // namespace

// prefs and shortcut_error are locked separately; an error slot that cannot be locked, or holds
// nothing, gives null.
Result<Json> workbench_state_snapshot(WorkbenchDeps& deps) {
  auto prefs = deps.workbench.prefs.lock();
  if (!prefs) return fail(std::string(kPrefsOpenFailed));
  Json folders = Json::object();
  // A path that is not valid UTF-8 is sent in lossy form, so the page may see text that differs
  // from the stored bytes.
  for (const auto& [kind, path] : (*prefs)->folders) folders[kind] = utf8_lossy(path);
  Json shortcuts = Json::array();
  for (const Binding& binding : (*prefs)->shortcuts) shortcuts.push_back(binding_json(binding));
  Json error = nullptr;
  if (auto stored = deps.workbench.shortcut_error.lock(); stored && **stored) error = ***stored;
  // explorerEnabled and packaged come from the services, not from the preferences file.
  bool packaged = deps.services.is_packaged();
  Json state = Json::object();
  state["folders"] = std::move(folders);
  state["shortcuts"] = std::move(shortcuts);
  state["shortcutError"] = std::move(error);
  state["explorerEnabled"] =
      explorer_integration_registered(current_open_with_place(deps.services, deps.config.identifier));
  state["packaged"] = packaged;
  return state;
}

// All three rows accept only main_window_page callers; the state row runs on the main thread,
// while the folder and shortcut rows run as tasks.
std::vector<CommandRow> workbench_commands(WorkbenchDeps& deps) {
  const bool optional = true;
  return {
      {.name = "desktop_workbench_state", .runs = RunsOn::main, .callers = main_window_page,
       .failure = kPrefsOpenFailed,
       .body = [&deps](const CommandCall&, const Json&) -> Reply {
         auto state = workbench_state_snapshot(deps);
         return state ? Reply(state.value()) : Reply(refuse(state));
       }},
      {.name = "desktop_choose_folder", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"kind", check_string}, {"clear", check_bool, optional}}, .failure = kFolderLockFailed,
       .body = [&deps](const CommandCall& call, const Json& args) -> Answer { return choose_folder(deps, call, args); }},
      {.name = "desktop_workbench_shortcuts", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"bindings", check_list(binding_check())}}, .failure = kShortcutsLockFailed,
       .body = [&deps](const CommandCall&, const Json& args) { return change_shortcuts(deps, args); }},
  };
}

}  // namespace corvale
