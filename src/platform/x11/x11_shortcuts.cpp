/*
 * Refuses every shortcut listener as unavailable, ignoring the request.
 */
#include "platform/x11/x11_shortcuts.h"

namespace corvale {

ShortcutStart X11GlobalShortcuts::start_listener(ShortcutRequest /*request*/) { return ShortcutFailure::unavailable; }

}  // namespace corvale
