/*
 * Builds a fingerprint text of the entries that readers of default applications consult, so that
 * two moments can be compared. Each entry adds its path, a NUL, then lstat's mode, size,
 * modification time and inode, or "-" when lstat fails. Items are sorted within each folder, so
 * the same tree always gives the same text. The whole text is then condensed by file_state.
 */
#include "open_with/applications_state.h"

#include <sys/stat.h>

#include <algorithm>

#include "open_with/list_names.h"
#include "open_with/open_with_record.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

// As deep as xdg-mime goes into an applications folder.
constexpr int kFolderDepth = 8;

// lstat describes a link itself, not its target.
void add_stat(std::string& state, const fs::path& path) {
  struct stat info {};
  state.append(path.native()).push_back('\0');
  if (::lstat(path.c_str(), &info) != 0) {
    // An entry that is missing still adds its path and "-", so its coming or going changes the
    // state.
    state.append("-\n");
    return;
  }
  state.append(std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
               std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec) + " " +
               std::to_string(info.st_ino) + "\n");
}

// When the folder cannot be opened the iterator is empty, so no items are returned.
std::vector<fs::path> sorted_items(const fs::path& folder) {
  std::vector<fs::path> items;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(folder, error)) items.push_back(item.path());
  std::sort(items.begin(), items.end());
  return items;
}

// depth counts the levels that may still be entered; at 0, sub-folders count only by their own
// stat. is_directory follows links, so a link to a folder is descended into.
void add_folder(std::string& state, const fs::path& folder, int depth) {
  add_stat(state, folder);
  for (const fs::path& item : sorted_items(folder)) {
    std::error_code error;
    if (depth > 0 && fs::is_directory(item, error)) {
      add_folder(state, item, depth - 1);
    } else {
      add_stat(state, item);
    }
  }
}

}  // namespace

std::string applications_state(const XdgMimeFolders& folders,
                               const std::map<std::string, std::optional<std::string>>& in_place,
                               std::span<const std::string_view> left_out) {
  std::string state;
  std::vector<fs::path> config{folders.config_home};
  config.insert(config.end(), folders.config_dirs.begin(), folders.config_dirs.end());
  for (const fs::path& folder : config) {
    for (const fs::path& item : sorted_items(folder)) {
      // Only the configuration folders' files whose names end in the list name count.
      if (item.filename().native().ends_with(kDefaultAppsListName)) add_stat(state, item);
    }
  }
  const fs::path users = folders.data_home / "applications";
  add_stat(state, users);
  for (const fs::path& item : sorted_items(users)) {
    const std::string name = item.filename().string();
    if (name.starts_with('.') || std::find(left_out.begin(), left_out.end(), name) != left_out.end()) continue;
    std::error_code error;
    // An entry named in in_place counts by the text given there instead of its stat.
    if (auto text = in_place.find(name); text != in_place.end()) {
      state.append(item.native()).push_back('\0');
      state.append(file_state(text->second)).push_back('\n');
    } else if (fs::is_directory(item, error)) {
      // The user's folder is already one level down, so its sub-folders start at 7 and reach the
      // same total depth of 8 as the data folders.
      add_folder(state, item, kFolderDepth - 1);
    } else {
      add_stat(state, item);
    }
  }
  for (const fs::path& data : folders.data_dirs) add_folder(state, data / "applications", kFolderDepth);
  return file_state(state);
}

}  // namespace corvale
