#include "files/open_with_entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <system_error>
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

// Takes our part out of a file beside the entry; true when it is out (or was never in).
bool release(const fs::path& path, std::string_view prefix, Made made,
             const std::function<std::string(std::string_view)>& without) {
  auto file = read_key_file(path);
  if (!file) return false;
  if (!file->exists) return true;
  return write_key_file(path, prefix, *file, without(file->text), made);
}

// The entry goes first: what is left beside it, were a later step to fail, changes nothing.
bool take_down(const OpenWithPlace& place, const OpenWithRecord& record) {
  fs::path path = entry_path(place);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  bool cache_out = release(cache_path(place), kCacheTempPrefix, record.cache_made,
                           [&](std::string_view cache) { return cache_without_ours(cache, record); });
  bool list_out = release(list_path(place), kListTempPrefix, record.list_made,
                          [&](std::string_view list) { return list_without_ours(list, record); });
  return cache_out && list_out;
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

// Per type: a default kept for our entry before whose line is still there stays; a type
// whose added associations the user's list names is left to them (GLib reads one line of
// a key); for any other, the application that the desktop names now, unless that is our
// entry, or the folder's MIME cache lists it where GIO reads it before ours.
std::vector<KeptDefault> defaults_to_keep(const OpenWithPlace& place, const std::string& list, const KeyFileBase& base,
                                          const KeyFileBase& cache, const OpenWithRecord& before) {
  std::vector<KeptDefault> keep;
  std::set<std::string> named = types_named(base.text, kAddedAssociations);
  for (std::string_view type : kMimeTypes) {
    auto old = std::find_if(before.kept.begin(), before.kept.end(), [&](const KeptDefault& k) { return k.type == type; });
    if (old != before.kept.end() && holds_line(list, *old, before.kept_group)) {
      keep.push_back(*old);
      continue;
    }
    if (named.count(std::string(type)) || !place.default_app) continue;
    auto app = place.default_app(std::string(type));
    if (!app || *app == kOpenWithEntryName || !can_keep_default(*app)) continue;
    if (!cache_lists(cache.text, type, *app)) keep.push_back({std::string(type), *app});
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
  return record;
}

// What adding writes beside the entry, worked out before anything is written.
struct AddPlan {
  KeyFileOnDisk list;  // as found; none when it is not read and not needed
  KeyFileOnDisk cache;
  KeyFileEdit list_edit;
  KeyFileEdit cache_edit;
  Made list_write = Made::lines;  // file: the list goes when the edit leaves nothing
  OpenWithRecord record;
};

bool may_change(const KeyFileOnDisk& file, const KeyFileEdit& edit) { return edit.text == file.text || writable(file); }

// Nothing when adding is refused before any write. Adding again starts from the files
// without what the entry recorded, so that an entry of an earlier build gets what this
// one writes.
std::optional<AddPlan> plan_adding(const OpenWithPlace& place, const OpenWithRecord& before) {
  auto list = read_key_file(list_path(place));
  auto cache = read_key_file(cache_path(place));
  if ((list && !desktop_reads(place, *list)) || !cache || !desktop_reads(place, *cache)) return std::nullopt;
  AddPlan plan{list.value_or(KeyFileOnDisk{}), *cache, {}, {}, Made::lines, {}};
  KeyFileBase list_base = base_of(plan.list, before.list_made, list_without_ours(plan.list.text, before));
  KeyFileBase cache_base = base_of(plan.cache, before.cache_made, cache_without_ours(plan.cache.text, before));
  plan.record.kept = defaults_to_keep(place, plan.list.text, list_base, cache_base, before);
  // A list that cannot be read matters only where there are defaults to keep.
  if (!list && !plan.record.kept.empty()) return std::nullopt;
  plan.list_edit = with_kept_defaults(list_base.text, plan.record.kept);
  plan.cache_edit = with_cache_entry(cache_base.text, kOpenWithEntryName, kMimeTypes);
  if (!may_change(plan.list, plan.list_edit) || !may_change(plan.cache, plan.cache_edit)) return std::nullopt;
  plan.list_write = list_base.exists ? Made::lines : Made::file;
  plan.record.list_made = made_by(plan.list_edit, list_base);
  plan.record.cache_made = made_by(plan.cache_edit, cache_base);
  return plan;
}

// The defaults are pinned before the entry that would outrank them exists, and the entry
// is listed in the folder's MIME cache, which makes it count, only once the desktop has
// read it back as one that it starts.
Result<bool> add_entry(const OpenWithPlace& place, const std::string& program) {
  fs::path path = entry_path(place);
  std::optional<std::map<std::string, std::string>> existing;
  Existing found = existing_entry(path, &existing);
  if (found == Existing::foreign) return fail(std::string(kOpenWithConflict));
  auto plan = plan_adding(place, recorded(found == Existing::ours ? existing : std::nullopt));
  if (!plan) return fail(std::string(kOpenWithAddFailed));

  const AddPlan& planned = *plan;
  bool list_changes = planned.list_edit.text != planned.list.text;
  if (list_changes && !write_key_file(list_path(place), kListTempPrefix, planned.list, planned.list_edit.text,
                                      planned.list_write)) {
    return fail(std::string(kOpenWithSaveFailed));
  }
  auto text = open_with_entry_text(program, planned.record);
  // The new entry replaces ours whole, or nothing changes.
  if (!text || !atomic_write(path, kTempPrefix, *text).ok()) {
    if (list_changes) restore(list_path(place), kListTempPrefix, planned.list);
    return fail(std::string(kOpenWithSaveFailed));
  }
  // Read back as the desktop reads it: an entry that it would not start is not left behind.
  bool starts = !place.launches || place.launches(path, program);
  if (!starts || !write_key_file(cache_path(place), kCacheTempPrefix, planned.cache, planned.cache_edit.text,
                                 Made::lines)) {
    (void)take_down(place, planned.record);
    return fail(std::string(kOpenWithSaveFailed));
  }
  return true;
}

Result<bool> remove_entry(const OpenWithPlace& place) {
  std::optional<std::map<std::string, std::string>> existing;
  if (existing_entry(entry_path(place), &existing) != Existing::ours) return false;
  if (!take_down(place, recorded(existing))) return fail(std::string(kOpenWithRemoveFailed));
  return false;
}

// The turns of this process: the next one to take, the one whose change may run, and
// later ones that ended before it came (let go unused).
class Turns {
 public:
  static Turns& instance() {
    static Turns turns;
    return turns;
  }
  std::uint64_t take() {
    std::lock_guard lock(mutex_);
    return next_++;
  }
  void wait(std::uint64_t turn) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, turn] { return serving_ >= turn; });
  }
  void end(std::uint64_t turn) {
    std::lock_guard lock(mutex_);
    if (turn < serving_) return;
    ended_.insert(turn);
    while (ended_.erase(serving_) > 0) ++serving_;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t next_ = 0;
  std::uint64_t serving_ = 0;
  std::set<std::uint64_t> ended_;
};

// Other processes of ours change the entry one at a time with this one by a lock on the
// folder (let go when the descriptor closes).
class FolderLock {
 public:
  explicit FolderLock(const fs::path& folder) : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_.get() < 0) return;
    while (::flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd folder_;
};

// Holds a turn from its start to the end of the scope.
class InTurn {
 public:
  explicit InTurn(const OpenWithTurn& turn) : turn_(turn) { turn_.wait(); }
  ~InTurn() { turn_.end(); }
  InTurn(const InTurn&) = delete;
  InTurn& operator=(const InTurn&) = delete;

 private:
  const OpenWithTurn& turn_;
};

std::optional<fs::path> data_home() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && configured[0] == '/') return fs::path(configured);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace

struct OpenWithTurn::Ticket {
  explicit Ticket(std::uint64_t taken) : number(taken) {}
  ~Ticket() { Turns::instance().end(number); }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;
  const std::uint64_t number;
};

OpenWithTurn OpenWithTurn::take() { return OpenWithTurn(std::make_shared<Ticket>(Turns::instance().take())); }

void OpenWithTurn::wait() const { Turns::instance().wait(ticket_->number); }

void OpenWithTurn::end() const { Turns::instance().end(ticket_->number); }

OpenWithPlace current_open_with_place(DesktopServices& services) {
  OpenWithPlace place;
  place.packaged = services.is_packaged();
  if (auto program = running_program()) place.program = program->string();
  if (auto data = data_home()) place.applications = *data / "applications";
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
  auto add = [&text](std::string_view key, std::string_view value) {
    if (!value.empty()) text.append(key).append("=").append(value).append("\n");
  };
  add(kOpenWithKeptAssociationsKey, kept_defaults_record(record.kept));
  add(kOpenWithKeptDefaultsMadeKey, made_record(record.list_made));
  add(kOpenWithMimeCacheMadeKey, made_record(record.cache_made));
  return text;
}

std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text) {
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
      in_group = line == "[Desktop Entry]" && !seen_group;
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

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled, const OpenWithTurn& turn) {
  InTurn in_turn(turn);
  if (place.packaged) return fail(std::string(kOpenWithPackaged));
  if (!place.program || !is_usable_program(*place.program)) return fail(std::string(kOpenWithNoProgram));
  if (!place.applications) {
    return fail(std::string(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed));
  }
  if (enabled) {
    std::error_code error;
    fs::create_directories(*place.applications, error);
    if (error) return fail(std::string(kOpenWithAddFailed));
  }
  FolderLock one_at_a_time(*place.applications);
  return enabled ? add_entry(place, *place.program) : remove_entry(place);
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
