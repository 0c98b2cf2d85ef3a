#include "backend/gtk/gtk_drop_filter.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dropped_links.h"

namespace corvale {

namespace {

// The data of a type the engine reads an address from, with the refused addresses blanked.
std::optional<std::string> blanked(GdkAtom target, std::string_view data) {
  if (target == gdk_atom_intern_static_string("text/uri-list")) return blank_refused_uri_list(data);
  if (target == gdk_atom_intern_static_string("_NETSCAPE_URL")) return blank_refused_netscape_url(data);
  return std::nullopt;
}

// The engine connected its handler of "drag-data-received" when it built the view, so no
// handler of ours would run before it; an emission hook runs ahead of every handler. The
// data cannot be replaced there (GTK frees the buffer it lent the selection data itself,
// once the signal is over), so the refused addresses are blanked in that buffer, which
// keeps its length.
gboolean on_drop_data(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  constexpr guint kSelection = 4;  // the widget, the context, x, y, then the data
  if (count <= kSelection || !WEBKIT_IS_WEB_VIEW(g_value_get_object(&values[0]))) return TRUE;
  auto* selection = static_cast<GtkSelectionData*>(g_value_get_boxed(&values[kSelection]));
  gint length = 0;
  const guchar* bytes = selection != nullptr ? gtk_selection_data_get_data_with_length(selection, &length) : nullptr;
  if (bytes == nullptr || length <= 0) return TRUE;
  const std::string_view data(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  const auto kept = blanked(gtk_selection_data_get_target(selection), data);
  if (kept && *kept != data) std::copy(kept->begin(), kept->end(), const_cast<guchar*>(bytes));
  return TRUE;  // stays installed
}

}  // namespace

void filter_dropped_links() {
  static const gulong hook = g_signal_add_emission_hook(g_signal_lookup("drag-data-received", GTK_TYPE_WIDGET), 0,
                                                        &on_drop_data, nullptr, nullptr);
  (void)hook;
}

}  // namespace corvale
