// The file manager's "Open with Corvale" entry: one per-user desktop entry in
// $XDG_DATA_HOME/applications that lists the accepted file types and starts the program
// with --open-file and the chosen file. The application changes or removes only an entry
// that bears its owner marker, never one of the same name made by someone else. The
// user's default applications stay the same (kept_defaults.h), and so do those of every
// other type that the folder's entries list (mime_cache.h).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "files/kept_defaults.h"
#include "files/key_file_lines.h"
#include "platform/desktop_services.h"

namespace corvale {

inline constexpr std::string_view kOpenWithEntryName = "app.corvale.studio.open-with.desktop";
inline constexpr std::string_view kOpenWithOwnerKey = "X-Corvale-Owner";
// Fixed for every release that is to recognise the entry as its own.
inline constexpr std::string_view kOpenWithOwnerMarker = "corvale-studio-open-with-owner";
inline constexpr std::string_view kOpenWithMenuText = "Open with Corvale";
inline constexpr std::string_view kOpenWithIcon = "app.corvale.studio";
// Our record, in the entry, of what we added beside it: the lines in the mimeapps.list's
// [Added Associations] (in its [Default Applications] for entries of earlier builds), and
// whether adding them also made that list's group or the list itself; whether adding our
// lines to the folder's MIME cache made its group or the cache; the lines in our group of
// the defaults.list, and whether adding them made the group or the file.
inline constexpr std::string_view kOpenWithKeptAssociationsKey = "X-Corvale-Kept-Associations";
inline constexpr std::string_view kOpenWithKeptDefaultsKey = "X-Corvale-Kept-Defaults";
inline constexpr std::string_view kOpenWithKeptDefaultsMadeKey = "X-Corvale-Kept-Defaults-Made";
inline constexpr std::string_view kOpenWithMimeCacheMadeKey = "X-Corvale-Mime-Cache-Made";
inline constexpr std::string_view kOpenWithKeptXdgMimeKey = "X-Corvale-Kept-Xdg-Mime-Defaults";
inline constexpr std::string_view kOpenWithKeptXdgMimeMadeKey = "X-Corvale-Kept-Xdg-Mime-Made";
inline constexpr std::string_view kDefaultAppsListName = "mimeapps.list";
// A change of the entry writes what it is about to write beside the entry first, and takes
// it away once done: a change cut short (the process killed) is taken back from this
// record by the next change or launch.
inline constexpr std::string_view kOpenWithJournalName = ".app.corvale.studio.open-with.change";
inline constexpr std::string_view kOpenWithJournalGroup = "Open With Change";

inline constexpr std::string_view kOpenWithPackaged =
    "The system manages Open with for the app from your app store. Choose Corvale from a supported "
    "file\u2019s Open with menu.";
inline constexpr std::string_view kOpenWithNoProgram = "Could not locate Corvale.";
inline constexpr std::string_view kOpenWithConflict =
    "An existing file manager action uses this name. Nothing was replaced.";
inline constexpr std::string_view kOpenWithAddFailed = "The system could not add the file manager action.";
inline constexpr std::string_view kOpenWithSaveFailed = "The system could not save the file manager action.";
inline constexpr std::string_view kOpenWithRemoveFailed =
    "The system could not remove the file manager action. Please try again.";

// How a change waits while another process holds the applications folder's lock: it
// tries again after each pause, `tries` times in all, then gives up without a change.
struct FolderLockWait {
  int tries = 100;
  std::chrono::milliseconds pause{50};
  // The pause itself: false when the wait is to stop at once (the app is ending), and the
  // change gives up. Empty: the thread sleeps. A test's own clock may stand in.
  std::function<bool(std::chrono::milliseconds)> sleep{};
};

// Where the entry lives and what it starts.
struct OpenWithPlace {
  bool packaged = false;                              // Flatpak or Snap: the package system decides
  std::optional<std::string> program;                 // the running executable
  std::optional<std::filesystem::path> applications;  // the user's applications folder
  // The system's data folders after the user's, in order ($XDG_DATA_DIRS), and the
  // desktop's menu prefix ($XDG_MENU_PREFIX): where xdg-mime looks after the user's folder.
  std::vector<std::filesystem::path> data_dirs;
  std::string menu_prefix;
  FolderLockWait lock_wait{};
  // The desktop id of the application that opens a MIME type by default, as the desktop
  // resolves it now; nothing when none does.
  std::function<std::optional<std::string>(const std::string& type)> default_app;
  // Whether the desktop loads the entry file and would start `program` with a file.
  std::function<bool(const std::filesystem::path& entry, const std::string& program)> launches;
  // Whether the desktop reads a key file with this text at all (one that it refuses
  // whole says nothing to it, our lines included).
  std::function<bool(const std::string& text)> reads_key_file;
};

// What turning the entry on wrote beside it, so that turning it off takes out exactly that.
struct OpenWithRecord {
  std::vector<KeptDefault> kept;  // our lines in the mimeapps.list
  std::string_view kept_group = kAddedAssociations;  // the group they are in
  Made list_made = Made::lines;
  Made cache_made = Made::lines;
  std::vector<KeptDefault> xdg_kept;  // our lines in the defaults.list
  Made xdg_made = Made::lines;
};

// The place of the running process: /proc/self/exe, $XDG_DATA_HOME/applications (else
// ~/.local/share/applications), $XDG_DATA_DIRS (else /usr/local/share and /usr/share),
// $XDG_MENU_PREFIX, and the desktop's own reading of defaults, entries and key files.
OpenWithPlace current_open_with_place(DesktopServices& services);

// One argument of an Exec line, quoted as desktop entries require it (inside
// double quotes: backslash before " ` $ and \; % doubled), ready to be written as a
// string value (its backslashes escaped once more).
std::string quote_exec_argument(std::string_view argument);

// The entry's Exec value as written to the file; nothing when the program path cannot be
// used in one (not UTF-8, a double quote, a control character).
std::optional<std::string> open_with_exec(std::string_view program);

// The whole entry for this program, with our record of what it added; nothing as for
// open_with_exec.
std::optional<std::string> open_with_entry_text(std::string_view program, const OpenWithRecord& record = {});

// The keys of a desktop entry's [Desktop Entry] group with string escapes undone; nothing
// when the text has no such group, is not UTF-8 or names a key twice in it.
std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text);
// The same for the first group of another name.
std::optional<std::map<std::string, std::string>> read_key_file_group(std::string_view text, std::string_view group);

// Adds (true) or removes (false) the entry and answers the new state, or a sentence.
// Adding keeps each type's default application in place, lists the entry in the folder's
// MIME cache and answers true only for an entry that the desktop will start; removing
// takes out what adding wrote, leaving those files as they were. A change cut short
// before is taken back first. Changes of one process run one at a time, in the order they
// were asked for (the caller sees to that: a BlockingLane); those of other processes of
// ours are kept out by a lock on the folder, waited for as `place.lock_wait` says.
Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled);

// Takes back a change that was cut short (the process killed): the entry goes, with
// everything it or the change's record says was written beside it. Nothing to do when no
// change was cut; false when what was written could not all be taken out, or the folder's
// lock not had. Blocking; run it in the order of the changes.
bool finish_cut_open_with_change(const OpenWithPlace& place);

// Whether the entry is in place: packaged, or our own entry starting this program for
// every accepted type, one that the desktop will start. Takes no lock.
bool explorer_integration_registered(const OpenWithPlace& place);

}  // namespace corvale
