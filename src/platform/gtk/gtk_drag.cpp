/*
 * Each file drag from a GTK window reports failure to its callback straight away.
 */
#include "platform/gtk/gtk_drag.h"

namespace corvale {

void GtkDragSource::start_file_drag(AppWindow& /*window*/, const std::string& /*path*/,
                                    std::function<void(DragOutcome)> done) {
  // With an empty callback nothing is reported.
  if (done) done(DragOutcome::failed);
}

}  // namespace corvale
