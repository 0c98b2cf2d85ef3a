#include "backend/gtk/gtk_drag.h"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <utility>

#include "backend/gtk/glib_ptr.h"
#include "backend/gtk/gtk_desktop.h"

namespace corvale {

namespace {

// One drag in flight: what the drop target asks for, and the one answer. It lives from
// the drag's start until its "drag-end".
struct FileDrag {
  GtkWidget* source = nullptr;
  GdkDragContext* context = nullptr;
  std::string uri;
  std::function<void(DragOutcome)> done;
  bool broken = false;    // the system broke the drag off
  bool starting = true;   // inside gtk_drag_begin
  bool ended = false;     // "drag-end" came while starting
  gulong handlers[4] = {0, 0, 0, 0};

  void answer(DragOutcome outcome) {
    if (done) std::exchange(done, nullptr)(outcome);
  }
  // Signals that come from GTK during gtk_drag_begin itself find no context yet.
  bool owns(GdkDragContext* other) const { return context == nullptr || other == context; }
  void disconnect() {
    for (gulong handler : handlers) {
      if (handler != 0) g_signal_handler_disconnect(source, handler);
    }
  }
};

void on_drag_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint, gpointer drag_ptr) {
  auto* drag = static_cast<FileDrag*>(drag_ptr);
  if (!drag->owns(context)) return;
  gchar* uris[] = {drag->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// Escape and a drop where nothing takes the file end the drag as usual; only an error
// inside the drag machinery counts as a failed drag.
gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult result, gpointer drag_ptr) {
  auto* drag = static_cast<FileDrag*>(drag_ptr);
  if (drag->owns(context) && result == GTK_DRAG_RESULT_ERROR) drag->broken = true;
  return FALSE;
}

GdkDevice* pointer_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

// The pointer is where the drag left it; a pointer that cannot be read means the
// desktop lost its input device during the drag.
bool pointer_readable(GtkWidget* widget) {
  GdkDevice* pointer = pointer_of(widget);
  if (pointer == nullptr) return false;
  gdk_device_get_position(pointer, nullptr, nullptr, nullptr);
  return true;
}

// Whether the pointer holds `button` down now, as the display server tells.
bool button_held(GtkWidget* widget, unsigned button) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDevice* pointer = pointer_of(widget);
  if (window == nullptr || pointer == nullptr || button < 1 || button > 5) return false;
  GdkModifierType state = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &state);
  return (state & (GDK_BUTTON1_MASK << (button - 1))) != 0;
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer drag_ptr) {
  auto* drag = static_cast<FileDrag*>(drag_ptr);
  if (!drag->owns(context)) return;
  if (drag->starting) {
    drag->ended = true;  // the starter finishes it
    return;
  }
  std::unique_ptr<FileDrag> owned(drag);
  drag->disconnect();
  drag->answer(!drag->broken && pointer_readable(widget) ? DragOutcome::ended : DragOutcome::failed);
}

// The window went away during the drag: the drag is dropped without an answer, which the
// waiting command reports as an interrupted drag.
void on_source_destroyed(GtkWidget*, gpointer drag_ptr) {
  std::unique_ptr<FileDrag> owned(static_cast<FileDrag*>(drag_ptr));
  owned->disconnect();
}

// The small file image, held by its top-left corner. Without it the drag goes on with
// the desktop's default image.
void set_drag_image(GdkDragContext* context) {
  auto icon = drag_icon_png();
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader.get(), icon.data(), icon.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* picture = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_drag_set_icon_pixbuf(context, picture, 0, 0);
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

}  // namespace

void GtkDragSource::start_file_drag(AppWindow& window, const std::string& path,
                                    std::function<void(DragOutcome)> done) {
  GtkWindow* toplevel = desktop_.native_window(&window);
  // Only a press in the window that the user still holds can carry a drag: without one
  // the drag would wait for a release that never comes.
  std::optional<unsigned> button = toplevel != nullptr ? desktop_.take_pressed_button(&window) : std::nullopt;
  if (button && !button_held(GTK_WIDGET(toplevel), *button)) button.reset();
  GCharPtr uri(button ? g_filename_to_uri(path.c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    if (done) done(DragOutcome::failed);
    return;
  }
  auto drag = std::make_unique<FileDrag>();
  drag->source = GTK_WIDGET(toplevel);
  drag->uri = uri.get();
  drag->done = std::move(done);

  FileDrag* held = drag.release();  // until "drag-end", or the window's end
  held->handlers[0] = g_signal_connect(held->source, "drag-data-get", G_CALLBACK(on_drag_data_get), held);
  held->handlers[1] = g_signal_connect(held->source, "drag-failed", G_CALLBACK(on_drag_failed), held);
  held->handlers[2] = g_signal_connect(held->source, "drag-end", G_CALLBACK(on_drag_end), held);
  held->handlers[3] = g_signal_connect(held->source, "destroy", G_CALLBACK(on_source_destroyed), held);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // The drag follows the button that is still held from the page's own drag start.
  GdkEvent* event = gtk_get_current_event();
  GdkDragContext* context = gtk_drag_begin_with_coordinates(held->source, targets, GDK_ACTION_COPY,
                                                            static_cast<gint>(*button), event, -1, -1);
  if (event != nullptr) gdk_event_free(event);
  gtk_target_list_unref(targets);
  held->starting = false;
  if (context == nullptr || held->ended) {
    std::unique_ptr<FileDrag> owned(held);
    owned->disconnect();
    owned->answer(context != nullptr && !owned->broken ? DragOutcome::ended : DragOutcome::failed);
    return;
  }
  held->context = context;
  set_drag_image(context);
  // The drag holds the pointer from here; a release that came just before went to the
  // page instead, and the drag would wait for another.
  if (!button_held(held->source, *button)) gtk_drag_cancel(context);
}

}  // namespace corvale
