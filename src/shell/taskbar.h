// The application's presence in the launcher while it works: the progress of the saves
// in progress and the notification of a saved file.
//
// The launcher entry belongs to the application, not to one window.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/guarded.h"
#include "base/runtime.h"
#include "platform/desktop_services.h"
#include "platform/window.h"
#include "shell/shell_store.h"

namespace corvale {

struct Shell;

// The launcher progress as computed from the saves; Linux has no moving bar, so
// `indeterminate` is shown hidden, like `none`, but is still a state of its own.
enum class TaskbarState { none, normal, indeterminate };

struct TaskbarProgress {
  TaskbarState state = TaskbarState::none;
  std::uint64_t percent = 0;  // 0 to 100; always 0 unless the state is normal

  bool operator==(const TaskbarProgress&) const = default;
};

// The progress of the "saving" downloads: each adds its size and, at most up to it, its
// written count; with no size at all the page's busy flag chooses indeterminate or none.
TaskbarProgress compute_taskbar_progress(const std::vector<SavedDownload>& downloads, bool busy);

// What the launcher is asked to show: a fraction, or nothing (hidden).
std::optional<double> launcher_fraction(const TaskbarProgress& progress);

class Taskbar {
 public:
  Taskbar(Guarded<Shell>& shell, Runtime& runtime, Windows& windows, DesktopServices& services)
      : shell_(shell), runtime_(runtime), windows_(windows), services_(services) {}

  // Recomputes the progress from the saves in progress and hands it to the main thread
  // when it changed. Any thread; call it with no lock held.
  void refresh();

  // After a finished save, from a runtime worker: when the main window is minimised, the
  // saved-file notification is shown. Asks the main thread whether it is.
  void notify_file_saved();

  // Main thread: the saved-file notification; when it cannot be shown, the window asks
  // for the user's attention instead.
  void show_saved_toast(std::shared_ptr<AppWindow> window);

  // The one record for the whole process of the progress last handed over. It is never
  // held together with another lock; a poisoned record hands over every time.
  Guarded<std::optional<TaskbarProgress>> last_progress;

 private:
  bool record_if_changed(const TaskbarProgress& progress);

  Guarded<Shell>& shell_;
  Runtime& runtime_;
  Windows& windows_;
  DesktopServices& services_;
};

}  // namespace corvale
