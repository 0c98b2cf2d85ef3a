// The platform seam, dragging a saved file out of the application into other programs.
#pragma once

#include <functional>
#include <string>

#include "platform/window.h"

namespace corvale {

enum class DragOutcome {
  ended,   // the drag ran to its end, dropped or not
  failed,  // it could not start or was broken off by the system
};

class DragSource {
 public:
  virtual ~DragSource() = default;

  // Main thread. Starts a drag of one local file from `window` at the pointer, offering
  // a copy, with a small file image. `done` is called once, on the main thread; at once
  // with `failed` unless the user is pressing a mouse button that went down in `window`
  // (a script's call alone never starts a drag). When the window goes mid-drag, `done` is
  // dropped unanswered.
  virtual void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) = 0;
};

}  // namespace corvale
