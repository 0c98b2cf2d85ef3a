// Dragging a saved file out of a GTK window.
#pragma once

#include "platform/drag.h"

namespace corvale {

class GtkDragSource final : public DragSource {
 public:
  // Not built yet: every drag reports failure.
  void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) override;
};

}  // namespace corvale
