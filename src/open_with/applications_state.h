// What the readers of default applications read besides the "Open with" entry's own
// lines, in brief: a change of it is a change the entry may have to follow. GLib tells of
// changes in these folders (its own writes included), and this tells whether one matters.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "open_with/xdg_mime_reading.h"

namespace corvale {

// How xdg-mime reads them in this session (the menu prefix, the shell and its collation,
// the folders of programs, configuration and data); the lists of each configuration
// folder (every "*mimeapps.list" in it), and every file of
// each data folder's applications folder, down to its sub-folders, each by its path, kind,
// size, modification time and inode. In the user's applications folder
// (`folders.data_home`), its lists and caches count by their text, as `in_place` gives it
// (nothing: absent) or else as found; those of `left_out` and those whose names start
// with '.' not at all.
std::string applications_state(const XdgMimeFolders& folders,
                               const std::map<std::string, std::optional<std::string>>& in_place,
                               std::span<const std::string_view> left_out);

}  // namespace corvale
