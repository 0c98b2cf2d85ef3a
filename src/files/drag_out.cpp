#include "files/drag_out.h"

#include <sys/stat.h>

#include <filesystem>
#include <utility>

#include "shell/desktop_shell.h"
#include "shell/shell_store.h"

namespace corvale {

namespace {

constexpr std::string_view kDragFailed = "Could not drag this file. Use Show in folder instead.";
constexpr std::string_view kUseShowInFolder = "Use Show in folder to find this file.";

// True when the entry itself (links not followed) cannot be read, or is a link.
bool is_link_or_unreadable(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;
  return S_ISLNK(info.st_mode);
}

}  // namespace

void start_native_file_drag(DragSource& drag, std::shared_ptr<AppWindow> window, const std::string& path,
                            DragAnswer answer) {
  std::error_code error;
  // The file as the file system names it now: links and relative parts resolved. A file
  // that has gone since the check cannot be dragged.
  std::filesystem::path resolved = std::filesystem::canonical(path, error);
  if (error || !window) {
    answer(fail(std::string(kDragFailed)));
    return;
  }
  drag.start_file_drag(*window, resolved.string(), [answer = std::move(answer)](DragOutcome outcome) {
    // Dropped somewhere or cancelled, it is the same to the page.
    if (outcome == DragOutcome::ended) {
      answer(Status{});
    } else {
      answer(fail(std::string(kDragFailed)));
    }
  });
}

Answer drag_saved_file(DragOutDeps deps, const CommandCall& call, const std::string& id) {
  if (id.size() > kMaxDragIdBytes) return refuse("This file is unavailable.");
  std::optional<std::string> path;
  {
    auto shell = deps.shell.lock();
    if (!shell) return refuse("Could not find this file.");
    path = completed_download_path((*shell)->store, id);
  }
  if (!path) return refuse("Finish saving this file first.");
  if (!can_open_saved_file(*path) || is_link_or_unreadable(*path)) return refuse(kUseShowInFolder);

  // The drag lasts as long as the user holds the button: no time limit, no lock held,
  // and a blocking thread waits rather than this worker.
  return Answer::after_blocking(
      MainWait<Status>{},
      [&runtime = deps.runtime, &drag = deps.drag, window = call.window, path = *path] {
        return runtime.await_main<Status>([&drag, window, path](MainReply<Status> answer) {
          start_native_file_drag(drag, window, path, std::move(answer));
          return MainStop();  // the drag ends with its window
        });
      },
      [](const MainWait<Status>& drag) -> Reply {
        if (drag.end == MainWaitEnd::not_started) return refuse("Could not start dragging.");
        if (!drag.answer) return refuse("Dragging was interrupted.");
        if (!*drag.answer) return refuse(*drag.answer);
        return Json(nullptr);
      });
}

}  // namespace corvale
