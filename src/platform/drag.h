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
  // a copy, with a small file image. `done` is called once, on the main thread.
  virtual void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) = 0;
};

}  // namespace corvale
