// The platform seam, desktop services: the system's URL and file handlers, the file
// manager, notifications, the launcher entry, known folders and what the system says
// about the application.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvale {

// The user's known folders (XDG user directories) and the home folder.
enum class KnownFolder { downloads, documents, pictures, music, videos, home };

// The pause of a blocking wait on another program (Runtime::pause): true once `length` has
// passed, false when the wait is to stop at once, the app ending.
using WaitPause = std::function<bool(std::chrono::milliseconds length)>;

class DesktopServices {
 public:
  virtual ~DesktopServices() = default;

  // Any thread. Hands a URI to the system's default handler (browser, mail client, file
  // opener), without a shell.
  virtual Status launch_default_for_uri(const std::string& uri) = 0;

  // Blocking; any thread but the main one. Shows the file selected in the file manager
  // (or, when no file manager answers, opens its folder).
  virtual Status reveal_in_file_manager(const std::string& path) = 0;
  // Blocking; any thread but the main one. Opens the file with its default application.
  virtual Status open_with_default_app(const std::string& path) = 0;

  // Main thread. A desktop notification; `done` tells whether it was shown.
  virtual void show_notification(const std::string& title, const std::string& body,
                                 std::function<void(bool shown)> done) = 0;
  // Main thread. The launcher's progress for the application: a fraction from 0 to 1,
  // or nothing to hide it.
  virtual void set_launcher_progress(std::optional<double> fraction) = 0;

  // The user's known folder, when the system names one.
  virtual std::optional<std::string> known_folder(KnownFolder folder) = 0;

  // The web engine's version text; nothing when it cannot be read.
  virtual std::optional<std::string> web_engine_version() = 0;

  // Blocking; any thread but the main one. For each MIME type, the desktop ids
  // ("org.example.Viewer.desktop") of the installed applications that the data folders
  // associate with it (their added associations and MIME caches, not defaults; the
  // configuration folders' lists, read before them, left out), in the desktop's order,
  // read afresh from the files as they are now, with `data_home` (when given) read in place
  // of the user's data folder; nothing when that cannot be had. The wait for
  // that answer asks `pause` between its slices, and ends with nothing as soon as it says
  // stop.
  virtual std::optional<std::map<std::string, std::vector<std::string>>> associated_apps(
      const std::vector<std::string>& mime_types, const std::optional<std::string>& data_home,
      const WaitPause& pause) = 0;
  // Main thread, once. Calls `changed` on the main thread when the desktop's applications
  // or their associations may have changed: an application installed or removed, a list of
  // defaults written, and any other file written in a configuration folder (the desktop
  // watches each configuration folder whole, not only its lists of defaults). Once told,
  // the desktop tells again only after `rearm_applications_watch` has been called since.
  virtual void watch_applications(std::function<void()> changed) = 0;
  // Blocking; any thread but the main one (it reads again the applications folders that
  // changed). Re-arms the watch, so that it tells of the next change.
  virtual void rearm_applications_watch() = 0;
  // Main thread. Calls `due` on the main thread once `delay` has passed (a timer of the
  // main loop); never once the loop has ended: a timer set after the end, or still waiting
  // when it comes, lets `due` go unrun, released on the main thread (at once, or at the end).
  virtual void call_after(std::chrono::milliseconds delay, std::function<void()> due) = 0;
  // Any thread. Whether the desktop loads the desktop entry file at `entry` and would
  // start it as `program` --open-file with one file.
  virtual bool entry_opens_files_with(const std::string& entry, const std::string& program) = 0;
  // Any thread. Whether the desktop's key-file reader, the one that reads its lists of
  // default applications and its MIME caches, accepts this text (it refuses such a file
  // whole: a byte-order mark, a line that is neither a comment nor in a group).
  virtual bool reads_key_file(const std::string& text) = 0;

  // Whether the application runs as a sandboxed package (Flatpak or Snap), which leaves
  // desktop integration such as "Open with" entries to the package system.
  virtual bool is_packaged() = 0;
};

// The D-Bus object path of the application's launcher entry, from its identifier:
// "app.corvale.studio" gives "/app/corvale/studio/launcher". Characters that an object
// path cannot hold become "_".
std::string launcher_object_path(std::string_view identifier);

}  // namespace corvale
