// What the readers of default applications read besides the "Open with" entry's own
// lines, in brief: a change of it is a change the entry may have to follow. GLib tells of
// changes in these folders (the entry's own writes among them), and this tells whether one
// matters.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "open_with/list_names.h"
#include "open_with/xdg_mime_reading.h"

namespace corvale {

// How xdg-mime reads them in this session (the menu prefix, the shell and its collation,
// the folders of programs, configuration and data); the lists of each configuration
// folder (every "*mimeapps.list" in it), every file of each data folder's applications
// folder, down to its sub-folders, and each data folder's MIME database of aliases and
// parents, each by its path, kind, size, modification time and inode. In the user's data
// folder's applications folder (`folders.data_home`), its lists and caches count by their
// text, as `stand_ins` gives it (nothing: absent) or else as found, and the names
// `left_out` says only we write not at all.
std::string readers_brief(const XdgMimeFolders& folders, const StandInTexts& stand_ins,
                          const std::function<bool(std::string_view name)>& left_out);

}  // namespace corvale
