#include "open_with/readers_brief.h"

#include <sys/stat.h>

#include <algorithm>
#include <variant>

#include "base/atomic_file.h"
#include "open_with/fingerprint.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

void add_stat(std::string& brief, const fs::path& path) {
  struct stat info {};
  brief.append(path.native()).push_back('\0');
  if (::lstat(path.c_str(), &info) != 0) {
    brief.append("-\n");
    return;
  }
  brief.append(std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
               std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
               std::to_string(info.st_ino) + "\n");
}

// The files that the readers learn defaults and associations from, which a change of the
// entry edits: counted by their text, so that the same text counts the same whether it is
// as found or as it is without our lines.
bool is_list_or_cache(std::string_view name) {
  return name.ends_with(kDefaultAppsListName) || name.ends_with(kDefaultsListName) || name.ends_with(kMimeCacheName);
}

// The shared MIME database's files that tell a type's aliases and parents: its cache, and
// the text files read where there is no cache.
constexpr std::string_view kMimeDatabaseFiles[] = {"mime.cache", "aliases", "subclasses"};

// Lists and caches are a few kilobytes; a larger one counts by its size and time alone.
constexpr std::size_t kTextCap = 4 * 1024 * 1024;

std::optional<std::string> read_text(const fs::path& path) {
  FileRead read = read_settings_file(path, kTextCap);
  if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
  return std::nullopt;
}

// A file absent without our lines counts as one that is not there.
void add_text(std::string& brief, const fs::path& path, const std::optional<std::string>& text) {
  if (!text) return;
  brief.append(path.native()).push_back('\0');
  brief.append(file_fingerprint(text)).push_back('\n');
}

std::vector<fs::path> sorted_items(const fs::path& folder) {
  std::vector<fs::path> items;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) items.push_back(item.path());
  std::sort(items.begin(), items.end());
  return items;
}

void add_folder(std::string& brief, const fs::path& folder, int depth) {
  for (const fs::path& item : sorted_items(folder)) {
    std::error_code error;
    if (depth > 0 && fs::is_directory(item, error)) {
      add_folder(brief, item, depth - 1);
    } else {
      add_stat(brief, item);
    }
  }
}

}  // namespace

std::string readers_brief(const XdgMimeFolders& folders, const StandInTexts& stand_ins,
                          const std::function<bool(std::string_view name)>& left_out) {
  // How xdg-mime reads them in this session: the prefix, the shell, its collation, and
  // where it finds programs and folders.
  std::string brief = folders.menu_prefix + "\n" + std::to_string(static_cast<int>(folders.shell)) + "\n" +
                      folders.collation + "\n";
  for (const auto* list : {&folders.program_dirs, &folders.config_dirs, &folders.data_dirs}) {
    for (const fs::path& folder : *list) brief.append(folder.native()).push_back(':');
    brief.push_back('\n');
  }
  for (const fs::path& folder : config_folders(folders)) {
    for (const fs::path& item : sorted_items(folder)) {
      if (item.filename().native().ends_with(kDefaultAppsListName)) add_stat(brief, item);
    }
  }
  const fs::path users = folders.data_home / "applications";
  for (const fs::path& item : sorted_items(users)) {
    const std::string name = item.filename().string();
    if (left_out(name)) continue;
    std::error_code error;
    if (auto kept = stand_ins.find(name); kept != stand_ins.end()) {
      add_text(brief, item, kept->second);
    } else if (auto text = is_list_or_cache(name) ? read_text(item) : std::nullopt) {
      add_text(brief, item, text);
    } else if (fs::is_directory(item, error)) {
      add_folder(brief, item, kApplicationsFolderDepth - 1);
    } else {
      add_stat(brief, item);
    }
  }
  for (const fs::path& data : folders.data_dirs) add_folder(brief, data / "applications", kApplicationsFolderDepth);
  // The MIME database that GIO applies to every type it reads (a type's aliases, and the
  // types it is a kind of, whose applications it offers too), data folder by data folder.
  for (const fs::path& folder : data_folders(folders)) {
    for (std::string_view name : kMimeDatabaseFiles) add_stat(brief, folder / "mime" / name);
  }
  return text_fingerprint(brief);
}

}  // namespace corvale
