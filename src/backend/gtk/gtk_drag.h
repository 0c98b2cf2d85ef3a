// Dragging a saved file out of a GTK window: an XDND/Wayland drag of the file's URI
// (text/uri-list), copy only, started on the toplevel window rather than the web view, so
// the engine's own drag handling never sees it.
#pragma once

#include <span>

#include "platform/drag.h"

namespace corvale {

class GtkDesktop;

// The drag image: the 32 x 32 application icon as PNG bytes.
std::span<const unsigned char> drag_icon_png();

class GtkDragSource final : public DragSource {
 public:
  explicit GtkDragSource(GtkDesktop& desktop) : desktop_(desktop) {}
  void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) override;

 private:
  GtkDesktop& desktop_;
};

}  // namespace corvale
