// Dragging a completed download out of the main window into another program or a folder,
// as the file itself. The command checks the download and its file on a worker, then has
// the main thread run the drag and answers once the drag is over: the wait, without a time
// limit, holds a blocking-pool thread, never a worker.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "bridge/command.h"
#include "bridge/dispatch.h"
#include "platform/drag.h"
#include "platform/window.h"

namespace corvale {

struct Shell;

struct DragOutDeps {
  Runtime& runtime;
  Guarded<Shell>& shell;
  DragSource& drag;
};

// The longest download id (a save token) that is looked up, in bytes.
inline constexpr std::size_t kMaxDragIdBytes = 80;

// How a drag answers: success once it ran to its end (dropped or cancelled), or a sentence.
using DragAnswer = std::function<void(Status)>;

// Main thread. Drags the file at `path` out of `window`: resolves the path to its final
// form (the file must still be there), then runs the platform's drag. `answer` is called at
// most once; when the drag is dropped without answering, so is `answer`.
void start_native_file_drag(DragSource& drag, std::shared_ptr<AppWindow> window, const std::string& path,
                            DragAnswer answer);

// Command body of desktop_drag_file, on a runtime worker: null once the drag is over,
// or one sentence.
Answer drag_saved_file(DragOutDeps deps, const CommandCall& call, const std::string& id);

}  // namespace corvale
