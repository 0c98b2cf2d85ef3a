// The default application that `xdg-mime query default TYPE` answers (xdg-utils 1.1.3, as
// `xdg-open` asks it on desktops without an opener of its own), read from the files as
// xdg-mime reads them, in its order:
// 1. each config folder ($XDG_CONFIG_HOME, then $XDG_CONFIG_DIRS), then each data folder's
//    applications folder ($XDG_DATA_HOME, then $XDG_DATA_DIRS): for each desktop of
//    $XDG_CURRENT_DESKTOP, lower-cased, "desktop-mimeapps.list", then "mimeapps.list"; in
//    each, the first line "TYPE=" of a [Default Applications] group; its first item, when
//    that application's command is found;
// 2. each data folder: its "PREFIXdefaults.list" and "PREFIXmimeinfo.cache" with the menu
//    prefix ($XDG_MENU_PREFIX), then without it: the first line in them that holds "TYPE=",
//    anywhere, and of it the text from its first '=' to the next ';', when not empty;
// 3. every desktop entry of every data folder's applications folder (sub-folders after the
//    files, in the order of the shell's globs) that holds "TYPE;": the first one of the
//    highest InitialPreference (as the shell's test takes it), by its file name.
// The script is run by a shell (/bin/sh): dash on Debian and Ubuntu, bash elsewhere.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// The shell that runs xdg-mime, as far as its answer goes: the order of its globs, and the
// numbers its `test` takes.
enum class XdgMimeShell {
  dash,  // globs in byte order; a number may end in white space (a CR); any shell but bash
  bash,  // globs in the collation of $LC_ALL, $LC_COLLATE or $LANG; a number ends at its digits
};

// How deep xdg-mime's last step goes into the sub-folders of an applications folder.
inline constexpr int kApplicationsFolderDepth = 8;

// Files to be read as these texts, or (nothing) as absent, in place of what is on disk: the
// user's files as they are without the "Open with" entry's lines, and without the entry.
using FileOverrides = std::map<std::filesystem::path, std::optional<std::string>>;

struct XdgMimeFolders {
  std::filesystem::path config_home;                 // $XDG_CONFIG_HOME, else ~/.config
  std::vector<std::filesystem::path> config_dirs;    // $XDG_CONFIG_DIRS, else /etc/xdg
  std::filesystem::path data_home;                   // $XDG_DATA_HOME, else ~/.local/share
  std::vector<std::filesystem::path> data_dirs;      // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
  std::vector<std::string> desktops;                 // $XDG_CURRENT_DESKTOP, in order
  std::string menu_prefix;                           // $XDG_MENU_PREFIX
  std::vector<std::filesystem::path> program_dirs;   // $PATH, where a command is looked for
  XdgMimeShell shell = XdgMimeShell::dash;           // xdg_mime_shell(program_dirs)
  // The locale whose collation bash's globs follow: the first set of $LC_ALL,
  // $LC_COLLATE and $LANG ("C" when none is).
  std::string collation = "C";
  FileOverrides overrides;
};

// Where in its order xdg-mime found its answer, as far as the "Open with" entry goes: the
// entry is listed in the user's mimeinfo.cache (where a rebuild of that cache may put it
// first on any line) and is one of the desktop entries of the last step.
enum class XdgMimeFound {
  listed_default,  // a [Default Applications] line of a mimeapps.list (step 1)
  before_cache,    // the user's prefixed files or their defaults.list (step 2)
  from_cache_on,   // the user's mimeinfo.cache, a later folder, or the desktop entries
};

struct XdgMimeAnswer {
  std::string app;
  XdgMimeFound found;
};

// The data folders, the user's first, and the configuration folders, the user's first.
std::vector<std::filesystem::path> data_folders(const XdgMimeFolders& folders);
std::vector<std::filesystem::path> config_folders(const XdgMimeFolders& folders);

// xdg-mime's answer for the type; nothing when it answers nothing.
std::optional<XdgMimeAnswer> xdg_mime_default(const XdgMimeFolders& folders, std::string_view type);

// The shell that runs the first xdg-mime of these folders: the interpreter of its '#!'
// line (/bin/sh without one) through links; dash when there is none.
XdgMimeShell xdg_mime_shell(const std::vector<std::filesystem::path>& program_dirs);

// The menu prefixes that some data folder has files of ("xfce-" for xfce-mimeinfo.cache),
// besides the one given; sorted.
std::vector<std::string> xdg_mime_prefixes(const XdgMimeFolders& folders);

}  // namespace corvale
