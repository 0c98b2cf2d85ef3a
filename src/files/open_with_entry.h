// The file manager's "Open with Corvale" entry: one per-user desktop entry in
// $XDG_DATA_HOME/applications that lists the accepted file types and starts the program
// with --open-file and the chosen file. The application changes or removes only an entry
// that bears its owner marker, never one of the same name made by someone else. The
// user's default applications stay the same (kept_defaults.h).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "files/kept_defaults.h"
#include "platform/desktop_services.h"

namespace corvale {

inline constexpr std::string_view kOpenWithEntryName = "app.corvale.studio.open-with.desktop";
inline constexpr std::string_view kOpenWithOwnerKey = "X-Corvale-Owner";
// Fixed for every release that is to recognise the entry as its own.
inline constexpr std::string_view kOpenWithOwnerMarker = "corvale-studio-open-with-owner";
inline constexpr std::string_view kOpenWithMenuText = "Open with Corvale";
inline constexpr std::string_view kOpenWithIcon = "app.corvale.studio";
// Our record, in the entry, of the lines we added to the mimeapps.list beside it.
inline constexpr std::string_view kOpenWithKeptDefaultsKey = "X-Corvale-Kept-Defaults";
inline constexpr std::string_view kDefaultAppsListName = "mimeapps.list";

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

// Where the entry lives and what it starts.
struct OpenWithPlace {
  bool packaged = false;                              // Flatpak or Snap: the package system decides
  std::optional<std::string> program;                 // the running executable
  std::optional<std::filesystem::path> applications;  // the user's applications folder
  std::function<void(const std::filesystem::path&)> tell_desktop;  // the folder's entries changed
  // The desktop id of the application that opens a MIME type by default, as the desktop
  // resolves it now; nothing when none does.
  std::function<std::optional<std::string>(const std::string& type)> default_app;
  // Whether the desktop loads the entry file and would start `program` with a file.
  std::function<bool(const std::filesystem::path& entry, const std::string& program)> launches;
};

// The place of the running process: /proc/self/exe, $XDG_DATA_HOME/applications (else
// ~/.local/share/applications), update-desktop-database when it is installed, and the
// desktop's own reading of defaults and entries.
OpenWithPlace current_open_with_place(DesktopServices& services);

// One argument of an Exec line, quoted as desktop entries require it (inside
// double quotes: backslash before " ` $ and \; % doubled), ready to be written as a
// string value (its backslashes escaped once more).
std::string quote_exec_argument(std::string_view argument);

// The entry's Exec value as written to the file; nothing when the program path cannot be
// used in one (not UTF-8, a double quote, a control character).
std::optional<std::string> open_with_exec(std::string_view program);

// The whole entry for this program, with our record of the kept defaults; nothing as for
// open_with_exec.
std::optional<std::string> open_with_entry_text(std::string_view program, std::span<const KeptDefault> kept = {});

// The keys of a desktop entry's [Desktop Entry] group with string escapes undone; nothing
// when the text has no such group, is not UTF-8 or names a key twice in it.
std::optional<std::map<std::string, std::string>> read_desktop_entry(std::string_view text);

// Adds (true) or removes (false) the entry and answers the new state, or a sentence.
// Adding keeps each type's default application in place and answers true only for an
// entry that the desktop will start; removing takes out the lines kept for it.
Result<bool> change_open_with_entry(const OpenWithPlace& place, bool enabled);

// Whether the entry is in place: packaged, or our own entry starting this program for
// every accepted type, one that the desktop will start. Takes no lock.
bool explorer_integration_registered(const OpenWithPlace& place);

}  // namespace corvale
