// The save protocol's commands: a page hands a file it made to the native side in chunks,
// and the file lands in a folder the user chose, through a temporary file that replaces
// the target only when every byte has arrived. One save at a time in the whole
// application.
//
// The parts: temp_file (the temporary file), save_state (the `Downloads` state and the
// caller check), save_names (names, tokens, headers), and the commands here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "files/save_names.h"
#include "files/save_state.h"
#include "platform/desktop_services.h"
#include "platform/dialogs.h"
#include "platform/drag.h"
#include "platform/window.h"

namespace corvale {

struct Shell;
class Taskbar;

// The favourite folder for a file of this name, from the workbench preferences, which
// lie above this feature; lib.cpp wires it. Nothing when none is set or it is unusable.
using FavouriteFolder = std::function<std::optional<std::string>(std::string_view name)>;

struct FilesDeps {
  Dialogs& dialogs;
  DesktopServices& services;
  DragSource& drag;
  Runtime& runtime;
  Guarded<Downloads>& downloads;
  Guarded<Shell>& shell;
  Taskbar& taskbar;
  FavouriteFolder favourite_folder;
};

// The title of every save dialog.
inline constexpr std::string_view kSaveDialogTitle = "Save your file";

// The save dialog's start folder for a file of this name: its kind's favourite folder,
// else the folder of the last save, else the user's Downloads folder.
std::optional<std::string> save_dialog_start_folder(FilesDeps& deps, const std::string& name);

// Showing saved files. Blocking: run them on the blocking pool. Success, or the sentence
// the page shows.
// For reveal_download: no check before the reveal.
Status reveal_finished_save(DesktopServices& services, const std::string& path);
// For the app menu's last download.
Status reveal_last_save(DesktopServices& services, const std::string& path);

// The rows of begin_download, write_download, finish_download, cancel_download,
// reveal_download and desktop_drag_file.
std::vector<CommandRow> files_commands(FilesDeps& deps);

}  // namespace corvale
