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
// file the record names; then the record itself. The record of an earlier build has no
// states: the entry's own record is taken out too, as it did.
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

// Under the folder's lock: a change record there is that of a change that was cut short.
// Temporary files of ours left by a write that was cut go too.
bool undo_cut_change(const OpenWithPlace& place) {
  constexpr std::array<std::string_view, 5> kOurTemporaries = {kTempPrefix, kListTempPrefix, kCacheTempPrefix,
                                                               kDefaultsTempPrefix, kChangeTempPrefix};
  (void)remove_stale_temporaries(*place.applications, kOurTemporaries);
  struct stat info {};
  if (::lstat(change_record_path(place).c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  FileRead read = read_settings_file(change_record_path(place), kWrittenMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return false;
  return take_back(place, read_change_record(*text).value_or(ChangeRecord{}));
}

// ---------------------------------------------------------------------------------------
// Adding

// One file that adding edits, as found and as it will be.
struct FileEdit {
  std::string name;
  KeyFileOnDisk before;
  std::string after;
};

struct AddPlan {
  OpenWithRecord record;
  std::vector<FileEdit> pins;  // in the order they are written
  FileEdit cache;
};

XdgMimeFolders folders_of(const OpenWithPlace& place) {
  XdgMimeFolders folders = place.folders;
  folders.data_home = place.applications->parent_path();
  return folders;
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

// The edit of one file for its pins; nothing when the file cannot be read, is one that
// GLib refuses (before or after), or cannot be written, or would grow past what a change
// reads back.
std::optional<FileEdit> pin_edit(const OpenWithPlace& place, PinnedFile& file) {
  auto before = read_key_file(in_folder(place, file.name), kKeyFileMaxBytes);
  if (!before || (glib_reads(file.name) && !desktop_reads(place, *before))) return std::nullopt;
  KeyFileEdit edit = with_pins(before->text, file.pins, file.group, file.place);
  file.made = before->exists ? edit.made : Made::file;
  if (edit.text != before->text && !writable(*before)) return std::nullopt;
  // Our lines must leave the file one that GLib reads.
  if (glib_reads(file.name) && !desktop_reads(place, edit.text)) return std::nullopt;
  if (edit.text.size() > kWrittenMaxBytes) return std::nullopt;
  return FileEdit{file.name, std::move(*before), std::move(edit.text)};
}

// Nothing when adding is refused before any write. Planned from the files as they are
// without anything of ours.
std::optional<AddPlan> plan_adding(const OpenWithPlace& place) {
  AddPlan plan;
  auto list = read_key_file(in_folder(place, kDefaultAppsListName), kKeyFileMaxBytes);
  auto cache = read_key_file(in_folder(place, kMimeCacheName), kKeyFileMaxBytes);
  if (!cache || !desktop_reads(place, *cache) || (list && !desktop_reads(place, *list))) return std::nullopt;
  auto associated =
      place.associated_apps ? place.associated_apps(kMimeTypes, place.lock_wait.sleep) : std::optional<AssociatedApps>({});
  if (!associated) return std::nullopt;
  plan.record.gio.pins = gio_pins(*associated, kMimeTypes, kOpenWithEntryName, list ? list->text : "",
                                  lists_read_first(place));
  plan.record.xdg_mime = xdg_mime_pins(folders_of(place), kMimeTypes, kOpenWithEntryName);
  std::vector<PinnedFile*> pinned{&plan.record.gio};
  for (PinnedFile& file : plan.record.xdg_mime) pinned.push_back(&file);
  for (PinnedFile* file : pinned) {
    if (file->pins.empty()) continue;
    auto edit = pin_edit(place, *file);
    if (!edit) return std::nullopt;
    plan.pins.push_back(std::move(*edit));
  }
  KeyFileEdit listed = with_cache_entry(cache->text, kOpenWithEntryName, kMimeTypes);
  plan.record.cache_made = cache->exists ? listed.made : Made::file;
  if (listed.text != cache->text && !writable(*cache)) return std::nullopt;
  if (listed.text.size() > kWrittenMaxBytes) return std::nullopt;
  plan.cache = {std::string(kMimeCacheName), std::move(*cache), std::move(listed.text)};
  return plan;
}

bool write_edit(const OpenWithPlace& place, const FileEdit& edit) {
  return write_key_file(in_folder(place, edit.name), temp_prefix_of(edit.name), edit.before, edit.after, Made::lines);
}

// Whether the entry at its place reads back as ours, with this record, and the desktop
// would start it.
bool reads_back(const OpenWithPlace& place, const std::string& program, const OpenWithRecord& record) {
  FoundEntry entry = existing_entry(entry_path(place));
  return entry.kind == Existing::ours && read_record(entry.keys) == record &&
         (!place.launches || place.launches(entry_path(place), program));
}

// The defaults are pinned before the entry that would outrank them exists, and the entry
// is listed in the folder's MIME cache, which makes it count, only once it reads back as
// ours and as one that the desktop starts. The record of the change goes first.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program) {
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind == Existing::foreign) return fail(std::string(kOpenWithConflict));
  // An entry of ours goes with what it wrote, and everything is planned anew.
  if (found.kind == Existing::ours && !take_down(place, read_record(found.keys))) {
    return fail(std::string(kOpenWithAddFailed));
  }
  auto plan = plan_adding(place);
  auto text = plan ? open_with_entry_text(program, plan->record) : std::nullopt;
  if (!text || text->size() > kWrittenMaxBytes) return fail(std::string(kOpenWithAddFailed));
  ChangeRecord change{plan->record, {}};
  for (const FileEdit& edit : plan->pins) change.without_ours.emplace(edit.name, file_state(edit.before.state_text()));
  change.without_ours.emplace(plan->cache.name, file_state(plan->cache.before.state_text()));
  if (!write_change_record(place, change)) return fail(std::string(kOpenWithAddFailed));

  bool written = std::all_of(plan->pins.begin(), plan->pins.end(),
                             [&](const FileEdit& edit) { return write_edit(place, edit); }) &&
                 atomic_write(entry_path(place), kTempPrefix, *text).ok() &&
                 reads_back(place, program, plan->record) && write_edit(place, plan->cache) &&
                 clear_change_record(place);
  if (!written) {
    (void)take_back(place, change);
    return fail(std::string(kOpenWithSaveFailed));
  }
  return true;
}

Result<bool> remove_entry(const OpenWithPlace& place) {
  FoundEntry found = existing_entry(entry_path(place));
  if (found.kind != Existing::ours) return false;
  if (!take_down(place, read_record(found.keys))) return fail(std::string(kOpenWithRemoveFailed));
  return false;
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

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled) {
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
  if (one_at_a_time.busy() || !undo_cut_change(place)) return fail(refused);
  return enabled ? add_entry(place, *place.program) : remove_entry(place);
}

bool finish_cut_open_with_change(const OpenWithPlace& place) {
  // A package never changes the folder (the package system keeps its entries).
  if (place.packaged || !place.applications) return true;
  FolderLock one_at_a_time(*place.applications, place.lock_wait);
  return !one_at_a_time.busy() && undo_cut_change(place);
}

bool explorer_integration_registered(const OpenWithPlace& place) {
  if (place.packaged) return true;
  if (!place.program || !place.applications) return false;
  auto exec = open_with_exec(*place.program);
  FoundEntry entry = existing_entry(entry_path(place));
  if (!exec || entry.kind != Existing::ours) return false;
  if (value_of_key(entry.keys, "Exec") != *exec) return false;
  auto types = string_list(value_of_key(entry.keys, "MimeType").value_or(""));
  if (!types) return false;
  for (std::string_view type : kMimeTypes) {
    if (std::find(types->begin(), types->end(), type) == types->end()) return false;
  }
  return !place.launches || place.launches(entry_path(place), *place.program);
}

}  // namespace corvale
