#include "files/open_with_entry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <set>
#include <system_error>
#include <vector>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/utf8.h"

extern char** environ;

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
// A user's list of default applications is a few kilobytes.
constexpr std::size_t kListMaxBytes = 1'048'576;
constexpr std::string_view kListTempPrefix = ".corvale-mimeapps-";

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

void tell(const OpenWithPlace& place) {
  if (place.tell_desktop && place.applications) place.tell_desktop(*place.applications);
}

fs::path list_path(const OpenWithPlace& place) { return *place.applications / kDefaultAppsListName; }

// The list's text (empty when there is none); nothing when something stands there that
// is not read: a link, a folder, a file far larger than any such list.
std::optional<std::string> read_list(const fs::path& path) {
  FileRead read = read_settings_file(path, kListMaxBytes);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  if (std::get<ReadRefusal>(read) == ReadRefusal::missing) return std::string();
  return std::nullopt;
}

// Replaces the list whole; an empty text removes it.
bool write_list(const fs::path& path, const std::string& text) {
  if (text.empty()) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  return atomic_write(path, kListTempPrefix, text).ok();
}

// Takes our lines for these defaults out of the list; true when none is left there.
bool release_kept_defaults(const fs::path& path, std::span<const KeptDefault> kept) {
  if (kept.empty()) return true;
  auto list = read_list(path);
  if (!list) return false;
  std::string rest = without_kept_defaults(*list, kept);
  return rest == *list || write_list(path, rest);
}

bool holds_line(const std::string& list, const KeptDefault& kept) {
  return without_kept_defaults(list, std::span<const KeptDefault>(&kept, 1)) != list;
}

struct DefaultsToKeep {
  std::vector<KeptDefault> all;    // what the new entry records
  std::vector<KeptDefault> added;  // the lines to write now
};

// Per type: a default kept for our entry before whose line is still there stays; a type
// that the list names otherwise is the list owner's; for any other, the application that
// the desktop names now, unless that is our entry.
DefaultsToKeep defaults_to_keep(const OpenWithPlace& place, const std::optional<std::string>& list,
                                std::span<const KeptDefault> before) {
  DefaultsToKeep keep;
  std::set<std::string> named = list ? default_app_types(*list) : std::set<std::string>();
  for (std::string_view type : kMimeTypes) {
    auto old = std::find_if(before.begin(), before.end(), [&](const KeptDefault& k) { return k.type == type; });
    if (old != before.end() && list && holds_line(*list, *old)) {
      keep.all.push_back(*old);
      continue;
    }
    if (named.count(std::string(type)) || !place.default_app) continue;
    auto app = place.default_app(std::string(type));
    if (!app || *app == kOpenWithEntryName || !can_keep_default(*app)) continue;
    keep.all.push_back({std::string(type), *app});
    keep.added.push_back(keep.all.back());
  }
  return keep;
}

std::vector<KeptDefault> recorded_defaults(const std::optional<std::map<std::string, std::string>>& entry) {
  if (!entry) return {};
  return read_kept_defaults_record(read_value(*entry, std::string(kOpenWithKeptDefaultsKey)).value_or(""));
}

Result<bool> add_entry(const OpenWithPlace& place, const std::string& program) {
  fs::path path = entry_path(place);
  std::optional<std::map<std::string, std::string>> existing;
  Existing found = existing_entry(path, &existing);
  if (found == Existing::foreign) return fail(std::string(kOpenWithConflict));
  std::error_code error;
  fs::create_directories(*place.applications, error);
  if (error) return fail(std::string(kOpenWithAddFailed));

  fs::path list_file = list_path(place);
  auto list = read_list(list_file);
  DefaultsToKeep keep = defaults_to_keep(place, list, recorded_defaults(found == Existing::ours ? existing : std::nullopt));
  if (!keep.added.empty() && !list) return fail(std::string(kOpenWithAddFailed));
  // The defaults are held in place before the entry that would outrank them exists.
  if (!keep.added.empty() && !write_list(list_file, with_kept_defaults(*list, keep.added))) {
    return fail(std::string(kOpenWithSaveFailed));
  }
  auto text = open_with_entry_text(program, keep.all);
  // The new entry replaces ours whole, or nothing changes.
  if (!text || !atomic_write(path, kTempPrefix, *text).ok()) {
    (void)release_kept_defaults(list_file, keep.added);
    tell(place);
    return fail(std::string(kOpenWithSaveFailed));
  }
  // Read back as the desktop reads it: an entry that it would not start is not left behind.
  if (place.launches && !place.launches(path, program)) {
    ::unlink(path.c_str());
    (void)release_kept_defaults(list_file, keep.all);
    tell(place);
    return fail(std::string(kOpenWithSaveFailed));
  }
  tell(place);
  return true;
}

// The entry goes first: the kept defaults, were they left by a failure, change nothing.
Result<bool> remove_entry(const OpenWithPlace& place) {
  fs::path path = entry_path(place);
  std::optional<std::map<std::string, std::string>> existing;
  if (existing_entry(path, &existing) == Existing::ours) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(std::string(kOpenWithRemoveFailed));
    if (!release_kept_defaults(list_path(place), recorded_defaults(existing))) {
      tell(place);
      return fail(std::string(kOpenWithRemoveFailed));
    }
  }
  tell(place);
  return false;
}

std::optional<fs::path> data_home() {
  const char* configured = std::getenv("XDG_DATA_HOME");
  if (configured != nullptr && configured[0] == '/') return fs::path(configured);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

std::optional<std::string> program_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate = folder + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Refreshes the folder's MIME cache, when the desktop has the tool; no shell involved.
void update_desktop_database(const fs::path& folder) {
  auto tool = program_on_path("update-desktop-database");
  if (!tool) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string folder_text = folder.string();
  std::vector<char*> argv = {tool->data(), folder_text.data(), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, tool->c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

OpenWithPlace current_open_with_place(DesktopServices& services) {
  OpenWithPlace place;
  place.packaged = services.is_packaged();
  if (auto program = running_program()) place.program = program->string();
  if (auto data = data_home()) place.applications = *data / "applications";
  place.tell_desktop = update_desktop_database;
  place.default_app = [&services](const std::string& type) { return services.default_app_for_type(type); };
  place.launches = [&services](const fs::path& entry, const std::string& program) {
    return services.entry_opens_files_with(entry.string(), program);
  };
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

std::optional<std::string> open_with_entry_text(std::string_view program, std::span<const KeptDefault> kept) {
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
  if (!kept.empty()) text += std::string(kOpenWithKeptDefaultsKey) + "=" + kept_defaults_record(kept) + "\n";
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

Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled) {
  if (place.packaged) return fail(std::string(kOpenWithPackaged));
  if (!place.program || !is_usable_program(*place.program)) return fail(std::string(kOpenWithNoProgram));
  if (!place.applications) {
    return fail(std::string(enabled ? kOpenWithAddFailed : kOpenWithRemoveFailed));
  }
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
