// Where the "Open with" entry lives and what the desktop around it is: the running
// program, the user's applications folder, the folders and variables from which the
// readers of default applications learn them, and the desktop's own answers, all read
// from this process's environment in one place (current_open_with_place). A change of the
// entry takes a place; the tests build one of their own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "open_with/default_pins.h"
#include "platform/desktop_services.h"

namespace corvale {

// The entry's brief in the app's settings folder, and the prefix of its temporary file.
inline constexpr std::string_view kOpenWithBriefName = "open-with-brief";
inline constexpr std::string_view kOpenWithBriefTempPrefix = ".open-with-brief-";

// How a change waits while another process holds the applications folder's lock: it
// tries again after each pause, `tries` times in all, then gives up without a change.
struct FolderLockWait {
  int tries = 100;
  std::chrono::milliseconds pause{50};
  // The pause itself: false when the wait is to stop at once (the app is ending), and the
  // change gives up. Empty: the thread sleeps. A test's own clock may stand in. The wait
  // for the desktop's associations asks it too.
  std::function<bool(std::chrono::milliseconds)> sleep{};
};

// Where the entry lives, what it starts, and how the desktop reads what is beside it.
struct OpenWithPlace {
  bool packaged = false;                              // Flatpak or Snap: the package system decides
  std::optional<std::string> program;                 // the running executable
  std::optional<std::filesystem::path> applications;  // the user's applications folder
  // What the readers of defaults read besides that folder ($XDG_* variables, $PATH, the
  // locale); its data_home is the folder's parent.
  XdgMimeFolders folders;
  // Where GIO's view of the user's data folder without anything of ours is made for a
  // moment (gio_view.h): the runtime folder where it is this user's private, writable
  // folder, else the temporary one. Unset: GIO is asked of the folders as they are.
  std::optional<std::filesystem::path> scratch;
  FolderLockWait lock_wait{};
  // GIO's associations of each type from the data folders (the configuration folders'
  // lists left out), read afresh, with `data_home` (when given) read in place of the user's
  // data folder; nothing when they cannot be had, or when `pause` says stop meanwhile.
  std::function<std::optional<AssociatedApps>(std::span<const std::string_view> types,
                                              const std::optional<std::filesystem::path>& data_home,
                                              const WaitPause& pause)>
      associated_apps;
  // Whether the desktop loads the entry file and would start `program` with a file.
  std::function<bool(const std::filesystem::path& entry, const std::string& program)> launches;
  // Where the entry's brief is kept between launches (entry_brief.h): a file in the
  // app's settings folder, which no reader of defaults reads. Unset: nowhere.
  std::optional<std::filesystem::path> brief_file;
  // Whether the desktop reads a key file with this text at all (one that it refuses
  // whole says nothing to it, our lines included).
  std::function<bool(const std::string& text)> reads_key_file;
};

// The place of the running process: /proc/self/exe, the applications folder of the user's
// data folder (base/app_paths), the other folders as xdg-mime takes them, the desktop's own
// reading of associations, entries and key files, and the brief's file in the settings
// folder of the application of that identifier.
OpenWithPlace current_open_with_place(DesktopServices& services, std::string_view identifier);

}  // namespace corvale
