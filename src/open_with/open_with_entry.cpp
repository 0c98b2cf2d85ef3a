#include "open_with/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "open_with/applications_state.h"
#include "open_with/gio_view.h"
#include "open_with/mime_cache.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kMimeTypes = {
    "image/png", "image/jpeg", "image/webp",  "image/gif",  "image/bmp",  "image/avif",
    "application/pdf", "audio/mpeg", "audio/x-wav", "audio/mp4", "audio/ogg", "video/ogg",
    "audio/flac", "video/mp4", "video/webm", "video/quicktime"};

// A user's list of default applications, or a folder's MIME cache, is a few kilobytes;
// one of up to this size is planned from.
constexpr std::size_t kKeyFileMaxBytes = 1'048'576;
// What a change writes (a list or cache with our lines, whose pins may repeat a user's
// line of up to the size above; the entry and the change record, which carry the pins) is
// read back up to this size, and nothing larger is written: whatever a change wrote, the
// next one can take out.
constexpr std::size_t kWrittenMaxBytes = 4 * kKeyFileMaxBytes;
constexpr std::string_view kTempPrefix = ".corvale-open-with-";
constexpr std::string_view kListTempPrefix = ".corvale-mimeapps-";
constexpr std::string_view kCacheTempPrefix = ".corvale-mimeinfo-";
constexpr std::string_view kDefaultsTempPrefix = ".corvale-defaults-";
constexpr std::string_view kChangeTempPrefix = ".corvale-open-with-change-";

bool is_usable_program(std::string_view program) {
  if (program.empty() || program.front() != '/' || !is_valid_utf8(program)) return false;
  for (char c : program) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"') return false;
  }
  return true;
}

std::string joined_mime_types() {
  std::string list;
  for (std::string_view type : kMimeTypes) list.append(type).push_back(';');
  return list;
}

fs::path in_folder(const OpenWithPlace& place, std::string_view name) { return *place.applications / name; }
fs::path entry_path(const OpenWithPlace& place) { return in_folder(place, kOpenWithEntryName); }
fs::path change_record_path(const OpenWithPlace& place) { return in_folder(place, kChangeRecordName); }

// ---------------------------------------------------------------------------------------
// Files beside the entry

// A key file beside the entry as found: its text (empty when there is none), whether it
// is there, and its permissions.
struct KeyFileOnDisk {
  std::string text;
  bool exists = false;
  mode_t mode = 0;
  std::optional<std::string> state_text() const { return exists ? std::optional<std::string>(text) : std::nullopt; }
};

// Nothing when something stands there that is not read: a link, a folder, a file larger
// than `cap`.
std::optional<KeyFileOnDisk> read_key_file(const fs::path& path, std::size_t cap) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return KeyFileOnDisk{};
    return std::nullopt;
  }
  FileRead read = read_settings_file(path, cap);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return std::nullopt;
  return KeyFileOnDisk{std::move(*text), true, static_cast<mode_t>(info.st_mode & 07777)};
}

// A file that the desktop refuses whole says nothing to it, our lines included.
bool desktop_reads(const OpenWithPlace& place, const std::string& text) {
  return !place.reads_key_file || place.reads_key_file(text);
}
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file) {
  return !file.exists || desktop_reads(place, file.text);
}

// A file that its owner may not write is left as it is; checked here, as a rename over
// it would replace it all the same (and root may write anything).
bool writable(const KeyFileOnDisk& file) { return !file.exists || (file.mode & S_IWUSR) != 0; }

// Puts the file's new text in place with the permissions it had; a file that we made
// goes when nothing is left in it.
bool write_key_file(const fs::path& path, std::string_view prefix, const KeyFileOnDisk& before,
                    const std::string& text, Made made) {
  if (made == Made::file && text.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (before.exists && text == before.text) return true;
  if (!writable(before)) return false;
  auto mode = before.exists ? std::optional<mode_t>(before.mode) : std::nullopt;
  return replace_file(path, prefix, text, mode) == WriteOutcome::written;
}

std::string_view temp_prefix_of(std::string_view name) {
  if (name.ends_with(kDefaultAppsListName)) return kListTempPrefix;
  if (name == kMimeCacheName) return kCacheTempPrefix;
  return kDefaultsTempPrefix;
}

// What the record says of ours in one file: its name, what adding made there, and the
// file's text without it.
struct OurPart {
  std::string name;
  Made made;
  std::function<std::string(std::string_view)> without;
};

// The cache first (it makes the entry count), then the pins.
std::vector<OurPart> parts_of(const OpenWithRecord& record) {
  std::vector<OurPart> parts;
  parts.push_back({std::string(kMimeCacheName), record.cache_made, [made = record.cache_made](std::string_view text) {
                     return without_cache_entry(text, kOpenWithEntryName, made);
                   }});
  std::vector<PinnedFile> pinned{record.gio};
  pinned.insert(pinned.end(), record.xdg_mime.begin(), record.xdg_mime.end());
  pinned.insert(pinned.end(), record.desktops.begin(), record.desktops.end());
  for (const PinnedFile& file : pinned) {
    if (file.pins.empty()) continue;
    parts.push_back({file.name, file.made,
                     [file](std::string_view text) { return without_pins(text, file.pins, file.group, file.made, file.place); }});
  }
  return parts;
}

// Takes our part out of one file; true when it is out (or was never in). A file found as
// it is without ours (`untouched`) holds nothing of ours: a line of the user's that says
// what ours would is not taken in its place.
bool release(const OpenWithPlace& place, const OurPart& part, const std::string* untouched) {
  const fs::path path = in_folder(place, part.name);
  auto file = read_key_file(path, kWrittenMaxBytes);
  if (!file) return false;
  if (!file->exists) return true;
  if (untouched != nullptr && file_state(file->state_text()) == *untouched) return true;
  return write_key_file(path, temp_prefix_of(part.name), *file, part.without(file->text), part.made);
}

// ---------------------------------------------------------------------------------------
// The entry and the change record

enum class Existing { none, ours, foreign };

struct FoundEntry {
  Existing kind = Existing::none;
  std::map<std::string, std::string> keys;  // ours only
};

// What stands at the entry's name. A link, folder or unreadable file is not ours.
FoundEntry existing_entry(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    return {errno == ENOENT || errno == ENOTDIR ? Existing::none : Existing::foreign, {}};
  }
  FileRead read = read_settings_file(path, kWrittenMaxBytes);
  if (std::holds_alternative<ReadRefusal>(read)) return {Existing::foreign, {}};
  auto entry = read_desktop_entry(std::get<std::string>(read));
  if (!entry || value_of_key(*entry, kOpenWithOwnerKey) != std::string(kOpenWithOwnerMarker)) {
    return {Existing::foreign, {}};
  }
  return {Existing::ours, std::move(*entry)};
}

bool write_change_record(const OpenWithPlace& place, const ChangeRecord& change) {
  const std::string text = change_record_text(change);
  return text.size() <= kWrittenMaxBytes &&
         replace_file(change_record_path(place), kChangeTempPrefix, text) == WriteOutcome::written;
}

bool clear_change_record(const OpenWithPlace& place) {
  if (::unlink(change_record_path(place).c_str()) != 0 && errno != ENOENT) return false;
  sync_folder(*place.applications);
  return true;
}

// Takes back what the change recorded: the entry, when it is ours, and our part of every
// file the record names; then the record itself. A change record without file states
// names no file's state: the entry's own record is taken out too.
bool take_back(const OpenWithPlace& place, const ChangeRecord& change) {
  FoundEntry entry = existing_entry(entry_path(place));
  bool done = true;
  if (entry.kind == Existing::ours) {
    done = ::unlink(entry_path(place).c_str()) == 0 || errno == ENOENT;
    if (change.without_ours.empty()) {
      for (const OurPart& part : parts_of(read_record(entry.keys))) done = release(place, part, nullptr) && done;
    }
  }
  for (const OurPart& part : parts_of(change.record)) {
    auto state = change.without_ours.find(part.name);
    done = release(place, part, state == change.without_ours.end() ? nullptr : &state->second) && done;
  }
  return done && clear_change_record(place);
}

// The entry goes first (what is left beside it, were a later step to fail, changes
// nothing), then our part of each file, as a change of its own.
bool take_down(const OpenWithPlace& place, const OpenWithRecord& record) {
  ChangeRecord change{record, {}};
  for (const OurPart& part : parts_of(record)) {
    auto file = read_key_file(in_folder(place, part.name), kWrittenMaxBytes);
    if (!file) continue;  // not read: taken out by the rule, or not at all
    std::optional<std::string> without;
    if (file->exists) {
      without = part.without(file->text);
      if (part.made == Made::file && without->empty()) without.reset();
    }
    change.without_ours.emplace(part.name, file_state(without));
  }
  return write_change_record(place, change) && take_back(place, change);
}

// What taking back a change cut short found.
enum class CutChange { none, taken_back, taken_back_was_on, not_taken_back };

// Under the folder's lock: a change record there is that of a change that was cut short.
// Temporary files of ours left by a write that was cut go too.
CutChange undo_cut_change(const OpenWithPlace& place) {
  constexpr std::array<std::string_view, 5> kOurTemporaries = {kTempPrefix, kListTempPrefix, kCacheTempPrefix,
                                                               kDefaultsTempPrefix, kChangeTempPrefix};
  (void)remove_stale_temporaries(*place.applications, kOurTemporaries);
  struct stat info {};
  if (::lstat(change_record_path(place).c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? CutChange::none : CutChange::not_taken_back;
  }
  FileRead read = read_settings_file(change_record_path(place), kWrittenMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return CutChange::not_taken_back;
  const ChangeRecord change = read_change_record(*text).value_or(ChangeRecord{});
  if (!take_back(place, change)) return CutChange::not_taken_back;
  return change.stays_on ? CutChange::taken_back_was_on : CutChange::taken_back;
}

// ---------------------------------------------------------------------------------------
// Planning

// One file beside the entry that a change may edit: as found, as it is without anything of
// ours, and as the change leaves it (`made` Made::file: gone when nothing is left).
struct FileEdit {
  std::string name;
  KeyFileOnDisk before;
  KeyFileOnDisk without_ours;
  std::string after;
  Made made = Made::lines;
  bool gone_after() const { return made == Made::file && after.empty(); }
  bool changes() const { return before.exists == gone_after() || (before.exists && before.text != after); }
};

// The files beside the entry as they are and without anything of ours, by name.
using FilesFound = std::map<std::string, FileEdit>;

// Reads each file that the record of an entry in place names, and takes our part out of
// its text; nothing when one cannot be read. Without an entry, nothing is ours.
std::optional<FilesFound> files_found(const OpenWithPlace& place, const std::optional<OpenWithRecord>& record) {
  FilesFound files;
  if (!record) return files;
  for (const OurPart& part : parts_of(*record)) {
    auto [file, added] = files.try_emplace(part.name);
    if (added) {
      auto before = read_key_file(in_folder(place, part.name), kWrittenMaxBytes);
      if (!before) return std::nullopt;
      file->second = {part.name, *before, *before, {}, Made::lines};
    }
    KeyFileOnDisk& without = file->second.without_ours;
    if (!without.exists) continue;
    without.text = part.without(without.text);
    if (part.made == Made::file && without.text.empty()) without = KeyFileOnDisk{};
  }
  for (auto& [name, file] : files) {
    file.after = file.without_ours.text;
    file.made = file.without_ours.exists ? Made::lines : Made::file;
  }
  return files;
}

// A file as it is without anything of ours: as the record's part of it leaves it, else as
// found; nothing when it cannot be read, or is larger than what is planned from.
std::optional<KeyFileOnDisk> without_ours(const OpenWithPlace& place, const FilesFound& found,
                                          const std::string& name) {
  if (auto file = found.find(name); file != found.end()) {
    if (file->second.without_ours.text.size() > kKeyFileMaxBytes) return std::nullopt;
    return file->second.without_ours;
  }
  return read_key_file(in_folder(place, name), kKeyFileMaxBytes);
}

// What the files would say to the readers without anything of ours: their texts (nothing
// for a file that would not be there) by name, as the GIO view and xdg-mime's reading
// take them in place of the files.
std::map<std::string, std::optional<std::string>> texts_without_ours(const FilesFound& found) {
  std::map<std::string, std::optional<std::string>> texts;
  for (const auto& [name, file] : found) texts.emplace(name, file.without_ours.state_text());
  return texts;
}

// The folders as xdg-mime reads them without anything of ours: the entry left out.
XdgMimeFolders folders_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  XdgMimeFolders folders = place.folders;
  folders.overrides[entry_path(place)] = std::nullopt;
  for (const auto& [name, text] : texts_without_ours(found)) folders.overrides[in_folder(place, name)] = text;
  return folders;
}

// What the readers read besides our lines, in brief (applications_state.h).
std::string state_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  constexpr std::array<std::string_view, 1> kLeftOut = {kOpenWithEntryName};
  return applications_state(place.folders, texts_without_ours(found), kLeftOut);
}

// GIO's associations as they would be without anything of ours: asked of a view of the
// user's data folder without it, wherever something of ours is there.
std::optional<AssociatedApps> gio_without_ours(const OpenWithPlace& place, const FilesFound& found) {
  if (!place.associated_apps) return AssociatedApps{};
  const bool ours_there = existing_entry(entry_path(place)).kind != Existing::none ||
                          std::any_of(found.begin(), found.end(), [](const auto& file) {
                            return file.second.before.state_text() != file.second.without_ours.state_text();
                          });
  if (!ours_there || !place.scratch) return place.associated_apps(kMimeTypes, std::nullopt, place.lock_wait.sleep);
  constexpr std::array<std::string_view, 1> kLeftOut = {kOpenWithEntryName};
  auto view = GioView::make(*place.scratch, place.folders.data_home, texts_without_ours(found), kLeftOut);
  if (!view) return std::nullopt;
  return place.associated_apps(kMimeTypes, view->data_home(), place.lock_wait.sleep);
}

// The lists that GIO reads before the user's data folder, as they are; those it refuses
// whole say nothing.
std::vector<std::string> lists_read_first(const OpenWithPlace& place) {
  std::vector<std::string> lists;
  for (const fs::path& path : gio_lists_read_first(place.folders)) {
    auto list = read_key_file(path, kKeyFileMaxBytes);
    if (list && list->exists && desktop_reads(place, *list)) lists.push_back(std::move(list->text));
  }
  return lists;
}

// Whether a text can be what a change leaves in a file: one that the change can read back,
// and, for a list GLib reads, one that it still reads.
bool can_leave(const OpenWithPlace& place, const std::string& name, const std::string& text) {
  return text.size() <= kWrittenMaxBytes && (!glib_reads(name) || desktop_reads(place, text));
}

// Adds one file's pins to its edit; false when the file is one that GLib refuses (before or
// after), that cannot be written, whose KConfig lines KConfig would not read in the pins'
// places, or that would grow past what a change reads back.
bool pin_edit(const OpenWithPlace& place, PinnedFile& pinned, FileEdit& file) {
  if (glib_reads(pinned.name) && !desktop_reads(place, file.without_ours)) return false;
  KeyFileEdit edit = with_pins(file.without_ours.text, pinned.pins, pinned.group, pinned.place);
  pinned.made = file.without_ours.exists ? edit.made : Made::file;
  if (edit.text != file.before.text && !writable(file.before)) return false;
  if (pinned.place == PinPlace::after_line_read && !kconfig_reads_pins(edit.text, pinned.pins, pinned.group)) {
    return false;
  }
  if (!can_leave(place, pinned.name, edit.text)) return false;
  file.after = std::move(edit.text);
  file.made = pinned.made;
  return true;
}

// What the entry and the files beside it are to hold.
struct Plan {
  OpenWithRecord record;
  FilesFound files;  // every file that holds something of ours, before or after
  std::string state;  // what the readers read besides our lines, when planned
};

// Plans the entry anew from what each reader answers without anything of ours, over what
// the record says is ours now; nothing when adding is refused (before any write).
std::optional<Plan> plan_entry(const OpenWithPlace& place, const std::optional<OpenWithRecord>& now) {
  auto found = files_found(place, now);
  if (!found) return std::nullopt;
  Plan plan{{}, std::move(*found), {}};
  plan.state = state_without_ours(place, plan.files);
  auto list = without_ours(place, plan.files, std::string(kDefaultAppsListName));
  auto cache = without_ours(place, plan.files, std::string(kMimeCacheName));
  if (!cache || !desktop_reads(place, *cache) || (list && !desktop_reads(place, *list))) return std::nullopt;
  auto associated = gio_without_ours(place, plan.files);
  if (!associated) return std::nullopt;
  plan.record.gio.pins = gio_pins(*associated, kMimeTypes, kOpenWithEntryName, list ? list->text : "",
                                  lists_read_first(place));
  plan.record.xdg_mime = xdg_mime_pins(folders_without_ours(place, plan.files), kMimeTypes, kOpenWithEntryName);
  std::vector<PinnedFile*> pinned{&plan.record.gio};
  for (PinnedFile& file : plan.record.xdg_mime) pinned.push_back(&file);
  for (PinnedFile* file : pinned) {
    if (file->pins.empty()) continue;
    auto without = without_ours(place, plan.files, file->name);
    if (!without) return std::nullopt;
    auto [edit, added] = plan.files.try_emplace(file->name, FileEdit{file->name, *without, *without, without->text,
                                                                     without->exists ? Made::lines : Made::file});
    if (!pin_edit(place, *file, edit->second)) return std::nullopt;
  }
  FileEdit& listed = plan.files.try_emplace(std::string(kMimeCacheName),
                                            FileEdit{std::string(kMimeCacheName), *cache, *cache, {}, Made::lines})
                         .first->second;
  KeyFileEdit with_entry = with_cache_entry(listed.without_ours.text, kOpenWithEntryName, kMimeTypes);
  plan.record.cache_made = listed.without_ours.exists ? with_entry.made : Made::file;
  if (with_entry.text != listed.before.text && !writable(listed.before)) return std::nullopt;
  if (!can_leave(place, listed.name, with_entry.text)) return std::nullopt;
  listed.after = std::move(with_entry.text);
  listed.made = plan.record.cache_made;
  return plan;
}

// The pins of both records, each once: what a change that goes from one to the other may
// have to take out again.
OpenWithRecord both_records(const OpenWithRecord& from, const OpenWithRecord& to) {
  OpenWithRecord both = to;
  for (const Pin& pin : from.gio.pins) {
    if (std::find(both.gio.pins.begin(), both.gio.pins.end(), pin) == both.gio.pins.end()) both.gio.pins.push_back(pin);
  }
  for (const PinnedFile& file : from.xdg_mime) {
    auto same = std::find_if(both.xdg_mime.begin(), both.xdg_mime.end(),
                             [&](const PinnedFile& kept) { return kept.name == file.name; });
    if (same == both.xdg_mime.end()) {
      both.xdg_mime.push_back(file);
      continue;
    }
    for (const Pin& pin : file.pins) {
      if (std::find(same->pins.begin(), same->pins.end(), pin) == same->pins.end()) same->pins.push_back(pin);
    }
  }
  return both;
}

// ---------------------------------------------------------------------------------------
// Writing

bool write_edit(const OpenWithPlace& place, const FileEdit& edit) {
  if (!edit.changes()) return true;
  return write_key_file(in_folder(place, edit.name), temp_prefix_of(edit.name), edit.before, edit.after, edit.made);
}

// Whether the entry at its place reads back as ours, with this record, and the desktop
// would start it.
bool reads_back(const OpenWithPlace& place, const std::string& program, const OpenWithRecord& record) {
  FoundEntry entry = existing_entry(entry_path(place));
  return entry.kind == Existing::ours && read_record(entry.keys) == record &&
         (!place.launches || place.launches(entry_path(place), program));
}

// What writing a plan did.
enum class Written { nothing, written, failed };

// Writes what the plan changes, and only that: the pins before the entry that would
// outrank them exists, and the entry's listing in the folder's MIME cache, which makes it
// count, only once it reads back as ours and as one that the desktop starts. The record
// of the change goes first, naming what was ours before as well (`now`); cut short, the
// change is taken back, the entry with it, which the next launch puts back where
// `stays_on` says it was on.
Written write_plan(const OpenWithPlace& place, const std::string& program, const std::optional<OpenWithRecord>& now,
                   const Plan& plan, bool stays_on) {
  auto text = open_with_entry_text(program, plan.record);
  if (!text || text->size() > kWrittenMaxBytes) return Written::failed;
  auto entry = read_key_file(entry_path(place), kWrittenMaxBytes);
  const bool entry_changes = !entry || !entry->exists || entry->text != *text;
  const bool files_change =
      std::any_of(plan.files.begin(), plan.files.end(), [](const auto& file) { return file.second.changes(); });
  if (!entry_changes && !files_change) return Written::nothing;

  ChangeRecord change{both_records(now.value_or(OpenWithRecord{}), plan.record), {}, stays_on};
  for (const auto& [name, file] : plan.files) change.without_ours.emplace(name, file_state(file.without_ours.state_text()));
  if (!write_change_record(place, change)) return Written::failed;
  auto write = [&](bool cache) {
    return std::all_of(plan.files.begin(), plan.files.end(), [&](const auto& file) {
      return (file.first == kMimeCacheName) != cache || write_edit(place, file.second);
    });
  };
  const bool written = write(false) && (!entry_changes || atomic_write(entry_path(place), kTempPrefix, *text).ok()) &&
                       reads_back(place, program, plan.record) && write(true) && clear_change_record(place);
  if (!written) {
    (void)take_back(place, change);
    return Written::failed;
  }
  return Written::written;
}

// A record of pins where they are written now: GIO's pins as added associations, and no
// desktop's own list pinned.
bool written_as_now(const OpenWithRecord& record) {
  return record.gio.group == kAddedAssociations && record.desktops.empty();
}

// Turns the entry on, or plans it anew over an entry of ours, writing only what changes.
// An entry whose record says otherwise goes with what it wrote first, and everything is
// planned as new. `state` gets what the readers read besides our lines, once on.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program, std::string* state) {
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind == Existing::foreign) return fail(std::string(kOpenWithConflict));
  std::optional<OpenWithRecord> now;
  if (found.kind == Existing::ours) now = read_record(found.keys);
  if (now && !written_as_now(*now)) {
    if (!take_down(place, *now)) return fail(std::string(kOpenWithAddFailed));
    now.reset();
  }
  auto plan = plan_entry(place, now);
  if (!plan) return fail(std::string(kOpenWithAddFailed));
  if (write_plan(place, program, now, *plan, false) == Written::failed) return fail(std::string(kOpenWithSaveFailed));
  if (state != nullptr) *state = plan->state;
  return true;
}

Result<bool> remove_entry(const OpenWithPlace& place) {
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind != Existing::ours) return false;
  if (!take_down(place, read_record(found.keys))) return fail(std::string(kOpenWithRemoveFailed));
  return false;
}

// Whether the entry in place is ours and starts this program.
bool starts_this_program(const FoundEntry& entry, const std::string& program) {
  auto exec = open_with_exec(program);
  return entry.kind == Existing::ours && exec && value_of_key(entry.keys, "Exec") == *exec;
}

// Follows what changed since the entry was planned (see follow_open_with_entry).
FollowUp follow_entry(const OpenWithPlace& place, const std::string& program, const std::optional<std::string>& known) {
  FoundEntry found = existing_entry(entry_path(place));
  if (!starts_this_program(found, program)) return {Followed::off, std::nullopt};
  const OpenWithRecord now = read_record(found.keys);
  if (!written_as_now(now)) {
    std::string state;
    if (!add_entry(place, program, &state).ok()) return {Followed::failed, std::nullopt};
    return {Followed::rewritten, state};
  }
  auto files = files_found(place, now);
  if (!files) return {Followed::failed, std::nullopt};
  std::string state = state_without_ours(place, *files);
  if (known && state == *known) return {Followed::unchanged, state};
  auto plan = plan_entry(place, now);
  if (!plan) return {Followed::failed, std::nullopt};
  // The app ending meanwhile writes nothing.
  if (place.lock_wait.sleep && !place.lock_wait.sleep(std::chrono::milliseconds(0))) return {Followed::failed, std::nullopt};
  switch (write_plan(place, program, now, *plan, true)) {
    case Written::nothing: return {Followed::unchanged, plan->state};
    case Written::written: return {Followed::rewritten, plan->state};
    case Written::failed: break;
  }
  return {Followed::failed, std::nullopt};
}

// ---------------------------------------------------------------------------------------
// The folder's lock and the place

// Other processes of ours change the entry one at a time with this one by a lock on the
// folder (let go when the descriptor closes). A process that keeps it (one that hangs) is
// waited for only as long as `wait` says, and no longer once its pause says stop.
class FolderLock {
 public:
  FolderLock(const fs::path& folder, const FolderLockWait& wait)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // No folder: nothing to change there, nor anyone to keep out.
    if (folder_.get() < 0) return;
    for (int tried = 1;; ++tried) {
      if (::flock(folder_.get(), LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      // A file system without locks keeps nobody out, as before there were any.
      if (errno != EWOULDBLOCK) return;
      if (tried >= wait.tries) break;
      if (wait.sleep) {
        if (!wait.sleep(wait.pause)) break;
      } else {
        std::this_thread::sleep_for(wait.pause);
      }
    }
    busy_ = true;
  }
  // Another process kept the lock beyond the wait.
  bool busy() const { return busy_; }

 private:
  UniqueFd folder_;
  bool busy_ = false;
};

}  // namespace

std::span<const std::string_view> open_with_types() { return kMimeTypes; }

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    if (c == '%') quoted.push_back('%');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  // The Exec key is a string value: its own backslashes are escaped once more.
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value.push_back('\\');
    value.push_back(c);
  }
  return value;
}

std::optional<std::string> open_with_exec(std::string_view program) {
  if (!is_usable_program(program)) return std::nullopt;
  return quote_exec_argument(program) + " --open-file %f";
}

std::optional<std::string> open_with_entry_text(std::string_view program, const OpenWithRecord& record) {
  auto exec = open_with_exec(program);
  if (!exec) return std::nullopt;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + std::string(kOpenWithMenuText) + "\n";
  text += "Icon=" + std::string(kOpenWithIcon) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "MimeType=" + joined_mime_types() + "\n";
  text += "NoDisplay=true\n";
  // KService ranks it below every application of its default preference (1), so that it
  // never comes first among those that KDE ranks alike.
  text += "InitialPreference=0\n";
  text += "Terminal=false\n";
  text += std::string(kOpenWithOwnerKey) + "=" + std::string(kOpenWithOwnerMarker) + "\n";
  text += record_lines(record);
  return text;
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
  return read_key_file_group(text, "Desktop Entry");
}

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled, std::string* state) {
  if (place.packaged) return fail(std::string(kOpenWithPackaged));
  if (!place.program || !is_usable_program(*place.program)) return fail(std::string(kOpenWithNoProgram));
  const std::string refused(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed);
  if (!place.applications) return fail(refused);
  if (enabled) {
    std::error_code error;
    fs::create_directories(*place.applications, error);
    if (error) return fail(refused);
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy() || undo_cut_change(place) == CutChange::not_taken_back) return fail(refused);
  return enabled ? add_entry(place, *place.program, state) : remove_entry(place);
}

FollowUp follow_open_with_entry(const OpenWithPlace& place, const std::optional<std::string>& known) {
  // A package never changes the folder (the package system keeps its entries).
  if (place.packaged || !place.applications || !place.program || !is_usable_program(*place.program)) {
    return {Followed::off, std::nullopt};
  }
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  if (one_at_a_time.busy()) return {Followed::failed, std::nullopt};
  switch (undo_cut_change(place)) {
    case CutChange::not_taken_back: return {Followed::failed, std::nullopt};
    case CutChange::taken_back_was_on: {
      std::string state;
      if (!add_entry(place, *place.program, &state).ok()) return {Followed::failed, std::nullopt};
      return {Followed::rewritten, state};
    }
    case CutChange::none:
    case CutChange::taken_back: break;
  }
  return follow_entry(place, *place.program, known);
}

bool explorer_integration_registered(const OpenWithPlace& place) {
  if (place.packaged) return true;
  if (!place.program || !place.applications) return false;
  FoundEntry entry = existing_entry(entry_path(place));
  if (!starts_this_program(entry, *place.program)) return false;
  auto types = string_list(value_of_key(entry.keys, "MimeType").value_or(""));
  if (!types) return false;
  for (std::string_view type : kMimeTypes) {
    if (std::find(types->begin(), types->end(), type) == types->end()) return false;
  }
  return !place.launches || place.launches(entry_path(place), *place.program);
}

}  // namespace corvale
