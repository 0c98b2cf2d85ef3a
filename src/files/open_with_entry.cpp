#include "files/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"
#include "files/mime_cache.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 16> kMimeTypes = {
    "image/png", "image/jpeg", "image/webp",  "image/gif",  "image/bmp",  "image/avif",
    "application/pdf", "audio/mpeg", "audio/x-wav", "audio/mp4", "audio/ogg", "video/ogg",
    "audio/flac", "video/mp4", "video/webm", "video/quicktime"};

// Entries of ours are a few hundred bytes; anything far larger is not ours.
constexpr std::size_t kEntryMaxBytes = 65'536;
constexpr std::string_view kTempPrefix = ".corvale-open-with-";
// A user's list of default applications, or a folder's MIME cache, is a few kilobytes.
constexpr std::size_t kKeyFileMaxBytes = 1'048'576;
constexpr std::string_view kListTempPrefix = ".corvale-mimeapps-";
constexpr std::string_view kCacheTempPrefix = ".corvale-mimeinfo-";
constexpr std::string_view kDefaultsTempPrefix = ".corvale-defaults-";
constexpr std::string_view kJournalTempPrefix = ".corvale-open-with-change-";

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

std::string trimmed(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// The string escapes of a desktop entry value: \s \n \t \r \\; others stay as written.
std::string unescape_value(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out.push_back(value[i]);
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's': out.push_back(' '); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '\\': out.push_back('\\'); break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

std::optional<std::string> read_value(const std::map<std::string, std::string>& entry, const std::string& key) {
  auto found = entry.find(key);
  if (found == entry.end()) return std::nullopt;
  return found->second;
}

fs::path entry_path(const OpenWithPlace& place) { return *place.applications / kOpenWithEntryName; }

enum class Existing { none, ours, foreign };

// What stands at the entry's name. A link, folder or unreadable file is not ours.
Existing existing_entry(const fs::path& path, std::optional<std::map<std::string, std::string>>* parsed = nullptr) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? Existing::none : Existing::foreign;
  FileRead read = read_settings_file(path, kEntryMaxBytes);
  if (std::holds_alternative<ReadRefusal>(read)) return Existing::foreign;
  auto entry = read_desktop_entry(std::get<std::string>(read));
  bool ours = entry && read_value(*entry, std::string(kOpenWithOwnerKey)) == std::string(kOpenWithOwnerMarker);
  if (parsed != nullptr) *parsed = std::move(entry);
  return ours ? Existing::ours : Existing::foreign;
}

fs::path list_path(const OpenWithPlace& place) { return *place.applications / kDefaultAppsListName; }
fs::path cache_path(const OpenWithPlace& place) { return *place.applications / kMimeCacheName; }
fs::path defaults_list_path(const OpenWithPlace& place) { return *place.applications / kDefaultsListName; }

// A key file beside the entry as found: its text (empty when there is none), whether it
// is there, and its permissions.
struct KeyFileOnDisk {
  std::string text;
  bool exists = false;
  mode_t mode = 0;
};

// Nothing when something stands there that is not read: a link, a folder, a file far
// larger than any such file.
std::optional<KeyFileOnDisk> read_key_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return KeyFileOnDisk{};
    return std::nullopt;
  }
  FileRead read = read_settings_file(path, kKeyFileMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return std::nullopt;
  return KeyFileOnDisk{std::move(*text), true, static_cast<mode_t>(info.st_mode & 07777)};
}

// A file that the desktop refuses whole says nothing to it, our lines included.
bool desktop_reads(const OpenWithPlace& place, const KeyFileOnDisk& file) {
  return !file.exists || !place.reads_key_file || place.reads_key_file(file.text);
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

// A key file beside the entry as the user would have it without our part: adding starts
// from there. `exists`: whether the file would be there at all.
struct KeyFileBase {
  std::string text;
  bool exists = false;
};

KeyFileBase base_of(const KeyFileOnDisk& file, Made made, std::string without_ours) {
  const bool exists = file.exists && !(made == Made::file && without_ours.empty());
  return {std::move(without_ours), exists};
}

// What adding made of a file: a file that was not there is made whole.
Made made_by(const KeyFileEdit& edit, const KeyFileBase& base) {
  if (edit.text == base.text) return Made::lines;
  return base.exists ? edit.made : Made::file;
}

std::string list_without_ours(std::string_view list, const OpenWithRecord& record) {
  return without_kept_defaults(list, record.kept, record.list_made, record.kept_group);
}

std::string cache_without_ours(std::string_view cache, const OpenWithRecord& record) {
  return without_cache_entry(cache, kOpenWithEntryName, record.cache_made);
}

std::string defaults_list_without_ours(std::string_view list, const OpenWithRecord& record) {
  return without_kept_defaults(list, record.xdg_kept, record.xdg_made, kXdgMimeDefaultsGroup);
}

// Takes our part out of a file beside the entry; true when it is out (or was never in).
bool release(const fs::path& path, std::string_view prefix, Made made,
             const std::function<std::string(std::string_view)>& without) {
  auto file = read_key_file(path);
  if (!file) return false;
  if (!file->exists) return true;
  return write_key_file(path, prefix, *file, without(file->text), made);
}

// The entry goes first (unless it is someone else's): what is left beside it, were a
// later step to fail, changes nothing.
bool take_down(const OpenWithPlace& place, const OpenWithRecord& record, bool entry_is_ours = true) {
  fs::path path = entry_path(place);
  if (entry_is_ours && ::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  bool cache_out = release(cache_path(place), kCacheTempPrefix, record.cache_made,
                           [&](std::string_view cache) { return cache_without_ours(cache, record); });
  bool list_out = release(list_path(place), kListTempPrefix, record.list_made,
                          [&](std::string_view list) { return list_without_ours(list, record); });
  bool defaults_out = release(defaults_list_path(place), kDefaultsTempPrefix, record.xdg_made,
                              [&](std::string_view list) { return defaults_list_without_ours(list, record); });
  return cache_out && list_out && defaults_out;
}

// Puts a file back as it was found.
void restore(const fs::path& path, std::string_view prefix, const KeyFileOnDisk& before) {
  if (!before.exists) {
    ::unlink(path.c_str());
  } else {
    (void)replace_file(path, prefix, before.text, before.mode);
  }
}

bool holds_line(const std::string& list, const KeptDefault& kept, std::string_view group) {
  return without_kept_defaults(list, std::span<const KeptDefault>(&kept, 1), Made::lines, group) != list;
}

// GIO's default per type: a default kept for our entry before whose line is still there
// stays; otherwise the application that GIO names now, unless that is our entry or the
// user's own line of added associations for the type already lists it (then it comes
// before our entry, which GIO reads from the MIME cache, whatever order that cache has).
std::vector<KeptDefault> gio_defaults_to_keep(const OpenWithPlace& place, const std::string& list,
                                              const KeyFileBase& base, const OpenWithRecord& before) {
  std::vector<KeptDefault> keep;
  for (std::string_view type : kMimeTypes) {
    auto old = std::find_if(before.kept.begin(), before.kept.end(), [&](const KeptDefault& k) { return k.type == type; });
    if (old != before.kept.end() && holds_line(list, *old, before.kept_group)) {
      keep.push_back(*old);
      continue;
    }
    if (!place.default_app) continue;
    auto app = place.default_app(std::string(type));
    if (!app || *app == kOpenWithEntryName || !can_keep_default(*app)) continue;
    auto users = line_read_for(base.text, kAddedAssociations, type);
    if (users && value_lists(*users, *app)) continue;
    keep.push_back({std::string(type), *app, users ? ahead_of_ours(*users) : std::string()});
  }
  return keep;
}

// The text of a file that xdg-mime greps; empty when there is none or it cannot be read.
std::string listed_file(const fs::path& path) {
  FileRead read = read_settings_file(path, kKeyFileMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  return text != nullptr ? std::move(*text) : std::string();
}

// What xdg-mime greps in one data folder for one menu prefix: its defaults.list, then its
// mimeinfo.cache.
using ListedFiles = std::array<std::string, 2>;

ListedFiles listed_files(const fs::path& applications, std::string_view prefix) {
  return {listed_file(applications / (std::string(prefix) + std::string(kDefaultsListName))),
          listed_file(applications / (std::string(prefix) + std::string(kMimeCacheName)))};
}

std::optional<std::string> listed_item(const ListedFiles& files, std::string_view type) {
  const std::array<std::string_view, 2> texts = {files[0], files[1]};
  return xdg_mime_listed_item(texts, type);
}

// What xdg-mime reads where our entry is listed, folder by folder, without our entry.
struct XdgMimeLookup {
  std::optional<ListedFiles> home_prefixed;  // the user's folder, with the desktop's prefix
  std::string home_defaults;                 // the user's defaults.list, without our lines
  std::string home_cache;                    // the user's mimeinfo.cache, without our entry
  std::vector<ListedFiles> system;           // each later folder, with the prefix and without
};

XdgMimeLookup xdg_mime_lookup(const OpenWithPlace& place, std::string home_defaults, std::string home_cache) {
  XdgMimeLookup lookup{std::nullopt, std::move(home_defaults), std::move(home_cache), {}};
  if (!place.menu_prefix.empty()) lookup.home_prefixed = listed_files(*place.applications, place.menu_prefix);
  for (const fs::path& dir : place.data_dirs) {
    if (!place.menu_prefix.empty()) lookup.system.push_back(listed_files(dir / "applications", place.menu_prefix));
    lookup.system.push_back(listed_files(dir / "applications", ""));
  }
  return lookup;
}

// xdg-mime's default per type, where it would come from the user's MIME cache or a later
// folder: a tool that rebuilds that cache may put our entry first on any of its lines. A
// type that a file read before that cache names needs no line; one that no file names
// has no default to keep.
std::vector<KeptDefault> xdg_defaults_to_keep(const XdgMimeLookup& lookup) {
  std::vector<KeptDefault> keep;
  for (std::string_view type : kMimeTypes) {
    if (lookup.home_prefixed) {
      auto item = listed_item(*lookup.home_prefixed, type);
      if (item && !item->empty()) continue;
    }
    const std::array<std::string_view, 1> home_defaults = {lookup.home_defaults};
    if (xdg_mime_listed_item(home_defaults, type)) continue;
    const std::array<std::string_view, 1> home_cache = {lookup.home_cache};
    std::optional<std::string> item = xdg_mime_listed_item(home_cache, type);
    for (std::size_t i = 0; (!item || item->empty()) && i < lookup.system.size(); ++i) {
      item = listed_item(lookup.system[i], type);
    }
    if (item && *item != kOpenWithEntryName && can_keep_default(*item)) keep.push_back({std::string(type), *item});
  }
  return keep;
}

OpenWithRecord recorded(const std::optional<std::map<std::string, std::string>>& entry) {
  if (!entry) return {};
  auto value = [&](std::string_view key) { return read_value(*entry, std::string(key)); };
  OpenWithRecord record;
  if (auto earlier = value(kOpenWithKeptDefaultsKey)) {
    record.kept = read_kept_defaults_record(*earlier);
    record.kept_group = kDefaultApplications;
  } else {
    record.kept = read_kept_defaults_record(value(kOpenWithKeptAssociationsKey).value_or(""));
  }
  record.list_made = read_made_record(value(kOpenWithKeptDefaultsMadeKey).value_or(""));
  record.cache_made = read_made_record(value(kOpenWithMimeCacheMadeKey).value_or(""));
  record.xdg_kept = read_kept_defaults_record(value(kOpenWithKeptXdgMimeKey).value_or(""));
  record.xdg_made = read_made_record(value(kOpenWithKeptXdgMimeMadeKey).value_or(""));
  return record;
}

// The record's lines as the entry and the journal hold them.
std::string record_lines(const OpenWithRecord& record) {
  std::string text;
  auto add = [&text](std::string_view key, std::string_view value) {
    if (!value.empty()) text.append(key).append("=").append(value).append("\n");
  };
  add(record.kept_group == kDefaultApplications ? kOpenWithKeptDefaultsKey : kOpenWithKeptAssociationsKey,
      kept_defaults_record(record.kept));
  add(kOpenWithKeptDefaultsMadeKey, made_record(record.list_made));
  add(kOpenWithMimeCacheMadeKey, made_record(record.cache_made));
  add(kOpenWithKeptXdgMimeKey, kept_defaults_record(record.xdg_kept));
  add(kOpenWithKeptXdgMimeMadeKey, made_record(record.xdg_made));
  return text;
}

fs::path journal_path(const OpenWithPlace& place) { return *place.applications / kOpenWithJournalName; }

// Written before the change's first write, so that its record outlives a cut.
bool write_journal(const OpenWithPlace& place, const OpenWithRecord& record) {
  std::string text = "[" + std::string(kOpenWithJournalGroup) + "]\n" + record_lines(record);
  return atomic_write(journal_path(place), kJournalTempPrefix, text).ok();
}

bool clear_journal(const OpenWithPlace& place) {
  return ::unlink(journal_path(place).c_str()) == 0 || errno == ENOENT;
}

// What adding writes beside the entry, worked out before anything is written.
struct AddPlan {
  KeyFileOnDisk list;  // as found; none when it is not read and not needed
  KeyFileOnDisk cache;
  KeyFileOnDisk defaults;
  KeyFileEdit list_edit;
  KeyFileEdit cache_edit;
  KeyFileEdit defaults_edit;
  Made list_write = Made::lines;  // file: the list goes when the edit leaves nothing
  Made defaults_write = Made::lines;
  OpenWithRecord record;
};

bool changes(const KeyFileOnDisk& file, const KeyFileEdit& edit) { return edit.text != file.text; }

bool may_change(const KeyFileOnDisk& file, const KeyFileEdit& edit) { return !changes(file, edit) || writable(file); }

// Nothing when adding is refused before any write. Adding again starts from the files
// without what the entry recorded, so that an entry of an earlier build gets what this
// one writes.
std::optional<AddPlan> plan_adding(const OpenWithPlace& place, const OpenWithRecord& before) {
  auto list = read_key_file(list_path(place));
  auto cache = read_key_file(cache_path(place));
  auto defaults = read_key_file(defaults_list_path(place));
  if ((list && !desktop_reads(place, *list)) || !cache || !desktop_reads(place, *cache)) return std::nullopt;
  AddPlan plan{list.value_or(KeyFileOnDisk{}), *cache, defaults.value_or(KeyFileOnDisk{}), {}, {}, {}, Made::lines,
               Made::lines, {}};
  KeyFileBase list_base = base_of(plan.list, before.list_made, list_without_ours(plan.list.text, before));
  KeyFileBase cache_base = base_of(plan.cache, before.cache_made, cache_without_ours(plan.cache.text, before));
  KeyFileBase defaults_base =
      base_of(plan.defaults, before.xdg_made, defaults_list_without_ours(plan.defaults.text, before));
  plan.record.kept = gio_defaults_to_keep(place, plan.list.text, list_base, before);
  plan.record.xdg_kept = xdg_defaults_to_keep(xdg_mime_lookup(place, defaults_base.text, cache_base.text));
  // A file that cannot be read matters only where there are defaults to keep in it.
  if ((!list && !plan.record.kept.empty()) || (!defaults && !plan.record.xdg_kept.empty())) return std::nullopt;
  plan.list_edit = with_kept_defaults(list_base.text, plan.record.kept);
  plan.defaults_edit = with_kept_defaults(defaults_base.text, plan.record.xdg_kept, kXdgMimeDefaultsGroup);
  plan.cache_edit = with_cache_entry(cache_base.text, kOpenWithEntryName, kMimeTypes);
  if (!may_change(plan.list, plan.list_edit) || !may_change(plan.cache, plan.cache_edit) ||
      !may_change(plan.defaults, plan.defaults_edit)) {
    return std::nullopt;
  }
  plan.list_write = list_base.exists ? Made::lines : Made::file;
  plan.defaults_write = defaults_base.exists ? Made::lines : Made::file;
  plan.record.list_made = made_by(plan.list_edit, list_base);
  plan.record.cache_made = made_by(plan.cache_edit, cache_base);
  plan.record.xdg_made = made_by(plan.defaults_edit, defaults_base);
  return plan;
}

// Puts the files of the pins back as they were found.
void unwrite_pins(const OpenWithPlace& place, const AddPlan& plan) {
  if (changes(plan.list, plan.list_edit)) restore(list_path(place), kListTempPrefix, plan.list);
  if (changes(plan.defaults, plan.defaults_edit)) {
    restore(defaults_list_path(place), kDefaultsTempPrefix, plan.defaults);
  }
}

// Writes the pins of both readers; on a failure, what was written goes back as it was.
// A file that the change leaves as it is is not touched (it may be one that is not read).
bool write_pins(const OpenWithPlace& place, const AddPlan& plan) {
  if (changes(plan.list, plan.list_edit) &&
      !write_key_file(list_path(place), kListTempPrefix, plan.list, plan.list_edit.text, plan.list_write)) {
    return false;
  }
  if (!changes(plan.defaults, plan.defaults_edit) ||
      write_key_file(defaults_list_path(place), kDefaultsTempPrefix, plan.defaults, plan.defaults_edit.text,
                     plan.defaults_write)) {
    return true;
  }
  unwrite_pins(place, plan);
  return false;
}

// The defaults are pinned before the entry that would outrank them exists, and the entry
// is listed in the folder's MIME cache, which makes it count, only once the desktop has
// read it back as one that it starts. The record of what is written goes first.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program) {
  fs::path path = entry_path(place);
  std::optional<std::map<std::string, std::string>> existing;
  Existing found = existing_entry(path, &existing);
  if (found == Existing::foreign) return fail(std::string(kOpenWithConflict));
  auto plan = plan_adding(place, recorded(found == Existing::ours ? existing : std::nullopt));
  auto text = plan ? open_with_entry_text(program, plan->record) : std::nullopt;
  if (!text || !write_journal(place, plan->record)) return fail(std::string(kOpenWithAddFailed));

  const AddPlan& planned = *plan;
  if (!write_pins(place, planned)) {
    (void)clear_journal(place);
    return fail(std::string(kOpenWithSaveFailed));
  }
  // The new entry replaces ours whole, or nothing changes.
  if (!atomic_write(path, kTempPrefix, *text).ok()) {
    unwrite_pins(place, planned);
    (void)clear_journal(place);
    return fail(std::string(kOpenWithSaveFailed));
  }
  // Read back as the desktop reads it: an entry that it would not start is not left behind.
  bool starts = !place.launches || place.launches(path, program);
  if (!starts ||
      !write_key_file(cache_path(place), kCacheTempPrefix, planned.cache, planned.cache_edit.text, Made::lines) ||
      !clear_journal(place)) {
    if (take_down(place, planned.record)) (void)clear_journal(place);
    return fail(std::string(kOpenWithSaveFailed));
  }
  return true;
}

Result<bool> remove_entry(const OpenWithPlace& place) {
  std::optional<std::map<std::string, std::string>> existing;
  if (existing_entry(entry_path(place), &existing) != Existing::ours) return false;
  OpenWithRecord record = recorded(existing);
  // Once the journal is written, a cut removal is finished by the next change or launch.
  if (!write_journal(place, record) || !take_down(place, record) || !clear_journal(place)) {
    return fail(std::string(kOpenWithRemoveFailed));
  }
  return false;
}

// Under the folder's lock: a journal there is the record of a change that was cut short.
// The entry goes with what it recorded, and so do the lines the journal recorded.
// Temporary files of ours left by a write that was cut go too.
bool undo_cut_change(const OpenWithPlace& place) {
  // A write cut short leaves its temporary file; none of ours is being written now.
  constexpr std::array<std::string_view, 5> kOurTemporaries = {kTempPrefix, kListTempPrefix, kCacheTempPrefix,
                                                               kDefaultsTempPrefix, kJournalTempPrefix};
  (void)remove_stale_temporaries(*place.applications, kOurTemporaries);
  struct stat info {};
  if (::lstat(journal_path(place).c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR;
  FileRead read = read_settings_file(journal_path(place), kKeyFileMaxBytes);
  auto* text = std::get_if<std::string>(&read);
  if (text == nullptr) return false;
  OpenWithRecord cut = recorded(read_key_file_group(*text, kOpenWithJournalGroup));
  std::optional<std::map<std::string, std::string>> existing;
  const bool ours = existing_entry(entry_path(place), &existing) == Existing::ours;
  bool undone = !ours || take_down(place, recorded(existing));
  undone = take_down(place, cut, false) && undone;
  return undone && clear_journal(place);
}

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

std::optional<fs::path> data_home() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && configured[0] == '/') return fs::path(configured);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

// As xdg-mime takes them: the folders between ':', "/usr/local/share/:/usr/share/" when
// the variable is unset or empty.
std::vector<fs::path> data_dirs() {
  const char* configured = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = configured != nullptr && configured[0] != '\0' ? configured : "/usr/local/share/:/usr/share/";
  std::vector<fs::path> found;
  while (!dirs.empty()) {
    std::size_t colon = std::min(dirs.find(':'), dirs.size());
    if (colon > 0 && dirs.front() == '/') found.emplace_back(dirs.substr(0, colon));
    dirs.remove_prefix(std::min(colon + 1, dirs.size()));
  }
  return found;
}

}  // namespace

OpenWithPlace current_open_with_place(DesktopServices& services) {
  OpenWithPlace place;
  place.packaged = services.is_packaged();
  if (auto program = running_program()) place.program = program->string();
  if (auto data = data_home()) place.applications = *data / "applications";
  place.data_dirs = data_dirs();
  if (const char* prefix = std::getenv("XDG_MENU_PREFIX")) place.menu_prefix = prefix;
  place.default_app = [&services](const std::string& type) { return services.default_app_for_type(type); };
  place.launches = [&services](const fs::path& entry, const std::string& program) {
    return services.entry_opens_files_with(entry.string(), program);
  };
  place.reads_key_file = [&services](const std::string& text) { return services.reads_key_file(text); };
  return place;
}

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
  text += "Terminal=false\n";
  text += std::string(kOpenWithOwnerKey) + "=" + std::string(kOpenWithOwnerMarker) + "\n";
  text += record_lines(record);
  return text;
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
  return read_key_file_group(text, "Desktop Entry");
}

std::optional<std::map<std::string, std::string>> read_key_file_group(std::string_view text, std::string_view group) {
  if (!is_valid_utf8(text)) return std::nullopt;
  std::map<std::string, std::string> keys;
  bool in_group = false;
  bool seen_group = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = group_of(line) == group && !seen_group;
      seen_group = seen_group || in_group;
      continue;
    }
    std::size_t equals = line.find('=');
    if (!in_group || equals == std::string_view::npos) continue;
    std::string key = trimmed(line.substr(0, equals));
    std::string value = unescape_value(trimmed(line.substr(equals + 1)));
    if (!keys.emplace(key, std::move(value)).second) return std::nullopt;
  }
  if (!seen_group) return std::nullopt;
  return keys;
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
  std::optional<std::map<std::string, std::string>> entry;
  if (!exec || existing_entry(entry_path(place), &entry) != Existing::ours) return false;
  // The file holds the value escaped; the reader gave it back unescaped.
  if (read_value(*entry, "Exec") != unescape_value(*exec)) return false;
  // Every type, as a whole item of the ;-separated list.
  std::string types = ";";
  types.append(read_value(*entry, "MimeType").value_or(""));
  for (std::string_view type : kMimeTypes) {
    std::string item = ";";
    item.append(type).push_back(';');
    if (types.find(item) == std::string::npos) return false;
  }
  return !place.launches || place.launches(entry_path(place), *place.program);
}

}  // namespace corvale
