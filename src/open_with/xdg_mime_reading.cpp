#include "open_with/xdg_mime_reading.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>

#include "base/path_text.h"
#include "base/path_variables.h"
#include "base/unique_fd.h"
#include "open_with/list_names.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// Files that xdg-mime reads are a few kilobytes; anything far larger is not read.
constexpr std::size_t kReadCap = 8 * 1024 * 1024;

// A file as the shell's tools read it: through links, a regular file only.
std::optional<std::string> read_from_disk(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kReadCap) return std::nullopt;
  }
}

// The files of one reading: those on disk, but where the folders override them.
class Files {
 public:
  explicit Files(const FileOverrides& overrides) : overrides_(overrides) {}
  std::optional<std::string> read(const fs::path& path) const {
    if (auto overridden = overrides_.find(path); overridden != overrides_.end()) return overridden->second;
    return read_from_disk(path);
  }
  bool is_regular(const fs::path& path) const {
    if (auto overridden = overrides_.find(path); overridden != overrides_.end()) return overridden->second.has_value();
    std::error_code error;
    return fs::is_regular_file(path, error);
  }
  // The names in a folder, and those that only the overrides put there.
  std::vector<fs::path> listed(const fs::path& folder) const {
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& item : fs::directory_iterator(folder, error)) {
      auto overridden = overrides_.find(item.path());
      if (overridden == overrides_.end() || overridden->second) paths.push_back(item.path());
    }
    for (const auto& [path, text] : overrides_) {
      if (text && path.parent_path() == folder && std::find(paths.begin(), paths.end(), path) == paths.end()) {
        paths.push_back(path);
      }
    }
    return paths;
  }

 private:
  const FileOverrides& overrides_;
};

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// `cut -d C -f 1`: up to the first C.
std::string_view first_field(std::string_view text, char separator) { return text.substr(0, text.find(separator)); }

// The folders of a list the shell splits at white space too (`for x in $list`, after ':'
// became ' '); empty ones left out.
std::vector<fs::path> split_at_blanks(const std::vector<fs::path>& folders) {
  std::vector<fs::path> split;
  for (const fs::path& folder : folders) {
    std::string_view text = folder.native();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
      if (end > start) split.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return split;
}

// `read first rest`: the first word, a backslash keeping the character after it.
std::string first_word(std::string_view line) {
  std::string word;
  std::size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  for (; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
    } else if (line[i] == ' ' || line[i] == '\t') {
      break;
    } else {
      word.push_back(line[i]);
    }
  }
  return word;
}

// `which`: a name with a '/' as it is, else the first folder of $PATH that has it.
bool program_found(const XdgMimeFolders& folders, const std::string& command) {
  return find_program(folders.program_dirs, command).has_value();
}

// The line "Exec=..." (or "Exec[...]=") of an entry's text that xdg-mime takes: the first.
std::string exec_command(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    if (!line.starts_with("Exec")) continue;
    std::string_view rest = line.substr(4);
    if (rest.starts_with('[')) {
      std::size_t close = rest.find_first_of("]=");
      if (close == std::string_view::npos || rest[close] != ']') continue;
      rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with('=')) continue;
    return first_word(rest.substr(1));
  }
  return {};
}

// Where xdg-mime looks for an application's entry in one data folder: "vendor-app.desktop"
// as vendor/app (its vendor up to the last '-', its name after the first), else the name
// in the applications folder or one of its sub-folders (then the same in applnk).
std::optional<fs::path> entry_in(const Files& files, const fs::path& dir, const std::string& desktop) {
  if (std::size_t dash = desktop.find('-'); dash != std::string::npos) {
    const std::string vendor = desktop.substr(0, desktop.rfind('-'));
    const std::string app = desktop.substr(dash + 1);
    for (const char* kind : {"applications", "applnk"}) {
      if (files.read(dir / kind / vendor / app)) return dir / kind / vendor / app;
    }
  }
  for (const char* kind : {"applications", "applnk"}) {
    if (files.read(dir / kind / desktop)) return dir / kind / desktop;
    std::vector<fs::path> subs;
    for (const fs::path& item : files.listed(dir / kind)) {
      if (is_folder(item) && !item.filename().native().starts_with('.')) subs.push_back(item);
    }
    std::sort(subs.begin(), subs.end());
    for (const fs::path& sub : subs) {
      if (files.read(sub / desktop)) return sub / desktop;
    }
  }
  return std::nullopt;
}

// Whether xdg-mime takes an application named in a mimeapps.list as there: the first data
// folder with its entry gives its command, which must be found.
bool app_found(const XdgMimeFolders& folders, const Files& files, std::string_view app) {
  const std::string desktop = fs::path(app).filename().string();
  if (desktop.empty()) return false;
  for (const fs::path& dir : data_folders(folders)) {
    if (dir.empty() || (!is_folder(dir / "applications") && !is_folder(dir / "applnk"))) continue;
    if (auto entry = entry_in(files, dir, desktop)) {
      auto text = files.read(*entry);
      return text && program_found(folders, exec_command(*text));
    }
  }
  return false;
}

// The value of the first "TYPE=" line of a [Default Applications] group, as awk reads it.
std::optional<std::string_view> listed_default(std::string_view text, std::string_view type) {
  const std::string prefix = std::string(type) + "=";
  bool in_defaults = false;
  for (std::string_view line : lines_of(text)) {
    if (line.starts_with("[Default Applications]")) {
      in_defaults = true;
    } else if (line.starts_with('[')) {
      in_defaults = false;
    } else if (in_defaults && line.starts_with(prefix)) {
      return line.substr(prefix.size());
    }
  }
  return std::nullopt;
}

// Step 1, over one folder.
std::optional<std::string> default_in(const XdgMimeFolders& folders, const Files& files, const fs::path& dir,
                                      std::string_view type) {
  std::vector<std::string> names;
  for (const std::string& desktop : folders.desktops) names.push_back(desktop_list_name(desktop));
  names.emplace_back(kDefaultAppsListName);
  for (const std::string& name : names) {
    if (!files.is_regular(dir / name)) continue;
    auto text = files.read(dir / name);
    auto value = text ? listed_default(*text, type) : std::nullopt;
    if (!value) continue;
    std::string app(first_field(*value, ';'));
    if (!app.empty() && app_found(folders, files, app)) return app;
  }
  return std::nullopt;
}

// Step 2, over one folder and prefix: grep's first line, cut at '=' and ';' (empty when
// its first item is), and whether it is in the defaults.list.
struct Grepped {
  std::string item;
  bool in_defaults_list = false;
};

std::optional<Grepped> grepped(const Files& files, const fs::path& applications, const std::string& prefix,
                               std::string_view type) {
  const std::string pattern = std::string(type) + "=";
  for (std::string_view name : {kDefaultsListName, kMimeCacheName}) {
    const fs::path file = applications / (prefix + std::string(name));
    auto text = files.read(file);
    if (!text) continue;
    for (std::string_view line : lines_of(*text)) {
      if (line.find(pattern) == std::string_view::npos) continue;
      // With two files grep puts the file's name before each line.
      const std::string found = file.string() + ":" + std::string(line);
      std::string_view field = found;
      field = first_field(field.substr(field.find('=') + 1), '=');
      return Grepped{std::string(first_field(field, ';')), name == kDefaultsListName};
    }
  }
  return std::nullopt;
}

// InitialPreference as the shell's test takes `0$(awk -F= '/InitialPreference=/ {print($2)}')`,
// unquoted: awk's lines with the trailing newlines cut, split into words at blanks. The
// test takes one word, and it begins with that 0: decimal digits, which dash lets end in
// other white space (the CR of a CRLF line) and bash does not.
std::optional<long long> initial_preference(std::string_view text, XdgMimeShell shell) {
  std::string printed = "0";
  for (std::string_view line : lines_of(text)) {
    if (line.find("InitialPreference=") == std::string_view::npos) continue;
    printed.append(first_field(line.substr(line.find('=') + 1), '='));
    printed.push_back('\n');
  }
  std::string_view word = printed;
  word = word.substr(0, word.find_first_of(" \t\n"));
  if (printed.find_first_not_of(" \t\n", word.size()) != std::string::npos) return std::nullopt;
  long long preference = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), preference);
  if (error != std::errc()) return std::nullopt;
  const std::string_view after(end, static_cast<std::size_t>(word.data() + word.size() - end));
  const bool taken = shell == XdgMimeShell::dash ? after.find_first_not_of("\v\f\r") == std::string_view::npos
                                                 : after.empty();
  if (!taken) return std::nullopt;
  return preference;
}

// Names in the order of the shell's globs: dash's bytes, bash's locale's collation.
class GlobOrder {
 public:
  GlobOrder(XdgMimeShell shell, const std::string& collation)
      : locale_(shell == XdgMimeShell::bash
                    ? ::newlocale(LC_COLLATE_MASK, collation.c_str(), static_cast<locale_t>(nullptr))
                    : static_cast<locale_t>(nullptr)) {}
  ~GlobOrder() {
    if (locale_ != static_cast<locale_t>(nullptr)) ::freelocale(locale_);
  }
  GlobOrder(const GlobOrder&) = delete;
  GlobOrder& operator=(const GlobOrder&) = delete;
  bool before(const std::string& a, const std::string& b) const {
    if (locale_ == static_cast<locale_t>(nullptr)) return a < b;
    return ::strcoll_l(a.c_str(), b.c_str(), locale_) < 0;
  }

 private:
  locale_t locale_;
};

// The entries of a folder that hold "TYPE;", then those of its sub-folders, as
// `search_desktop_file` lists them: `grep -l "TYPE;" DIR/*.desktop`, then `DIR/*/`, whose
// names the glob sorts with their trailing '/' ("a-b/" before "a/" in bytes).
void entries_naming(const Files& files, const fs::path& dir, const std::string& needle, const GlobOrder& order,
                    int depth, std::vector<fs::path>& found) {
  std::vector<std::string> entries;
  std::vector<std::string> subs;
  for (const fs::path& item : files.listed(dir)) {
    const std::string name = item.filename().string();
    if (name.starts_with('.')) continue;
    if (is_folder(item)) {
      subs.push_back(name + "/");
    } else if (name.ends_with(".desktop")) {
      entries.push_back(name);
    }
  }
  auto by_name = [&order](const std::string& a, const std::string& b) { return order.before(a, b); };
  std::sort(entries.begin(), entries.end(), by_name);
  std::sort(subs.begin(), subs.end(), by_name);
  for (const std::string& entry : entries) {
    auto text = files.read(dir / entry);
    if (text && text->find(needle) != std::string::npos) found.push_back(dir / entry);
  }
  if (depth == 0) return;
  for (const std::string& sub : subs) entries_naming(files, dir / sub, needle, order, depth - 1, found);
}

// Step 3.
std::optional<std::string> scanned(const XdgMimeFolders& folders, const Files& files, std::string_view type) {
  const std::string needle = std::string(type) + ";";
  const GlobOrder order(folders.shell, folders.collation);
  std::optional<long long> best;
  std::optional<fs::path> chosen;
  for (const fs::path& dir : split_at_blanks(data_folders(folders))) {
    std::vector<fs::path> found;
    entries_naming(files, dir / "applications", needle, order, kApplicationsFolderDepth, found);
    for (const fs::path& file : found) {
      auto text = files.read(file);
      auto preference = text ? initial_preference(*text, folders.shell) : std::nullopt;
      if (preference && (!best || *preference > *best)) {
        best = preference;
        chosen = file;
      }
    }
  }
  if (!chosen) return std::nullopt;
  return chosen->filename().string();
}

}  // namespace

std::vector<fs::path> data_folders(const XdgMimeFolders& folders) {
  std::vector<fs::path> all{folders.data_home};
  all.insert(all.end(), folders.data_dirs.begin(), folders.data_dirs.end());
  return all;
}

std::vector<fs::path> config_folders(const XdgMimeFolders& folders) {
  std::vector<fs::path> all{folders.config_home};
  all.insert(all.end(), folders.config_dirs.begin(), folders.config_dirs.end());
  return all;
}

std::optional<XdgMimeAnswer> xdg_mime_default(const XdgMimeFolders& folders, std::string_view type) {
  const Files files(folders.overrides);
  std::vector<fs::path> listed = config_folders(folders);
  for (const fs::path& dir : data_folders(folders)) listed.push_back(dir / "applications");
  for (const fs::path& dir : listed) {
    if (dir.empty()) continue;
    if (auto app = default_in(folders, files, dir, type)) return XdgMimeAnswer{*app, XdgMimeFound::listed_default};
  }
  const std::vector<fs::path> dirs = split_at_blanks(data_folders(folders));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    const bool users = i == 0 && dirs[0] == folders.data_home;
    for (const std::string& prefix : {folders.menu_prefix, std::string()}) {
      auto found = grepped(files, dirs[i] / "applications", prefix, type);
      if (!found || found->item.empty()) continue;
      // Of the user's files, their prefixed ones and their defaults.list come before the cache.
      const bool before_cache = users && (!prefix.empty() || found->in_defaults_list);
      return XdgMimeAnswer{found->item, before_cache ? XdgMimeFound::before_cache : XdgMimeFound::from_cache_on};
    }
  }
  if (auto app = scanned(folders, files, type)) return XdgMimeAnswer{*app, XdgMimeFound::from_cache_on};
  return std::nullopt;
}

XdgMimeShell xdg_mime_shell(const std::vector<fs::path>& program_dirs) {
  auto program = find_program(program_dirs, "xdg-mime");
  if (!program) return XdgMimeShell::dash;
  auto text = read_from_disk(*program);
  std::string_view line = text ? first_field(*text, '\n') : std::string_view();
  // A script without a '#!' line is run by the shell that starts it: xdg-open's, /bin/sh.
  std::string interpreter = "/bin/sh";
  if (line.starts_with("#!")) {
    line.remove_prefix(2);
    line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
    interpreter = first_field(line.substr(0, line.find('\t')), ' ');
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(interpreter, error);
  return !error && resolved.filename() == "bash" ? XdgMimeShell::bash : XdgMimeShell::dash;
}

std::vector<std::string> xdg_mime_prefixes(const XdgMimeFolders& folders) {
  const Files files(folders.overrides);
  std::set<std::string> prefixes;
  if (!folders.menu_prefix.empty()) prefixes.insert(folders.menu_prefix);
  for (const fs::path& dir : split_at_blanks(data_folders(folders))) {
    for (const fs::path& item : files.listed(dir / "applications")) {
      const std::string name = item.filename().string();
      for (std::string_view suffix : {kDefaultsListName, kMimeCacheName}) {
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
          prefixes.insert(name.substr(0, name.size() - suffix.size()));
        }
      }
    }
  }
  return {prefixes.begin(), prefixes.end()};
}

}  // namespace corvale
