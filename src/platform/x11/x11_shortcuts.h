// Global shortcuts as passive key grabs on the X11 root window, one X connection per
// listener thread.
#pragma once

#include "platform/global_shortcuts.h"

namespace corvale {

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // Not built yet: every listener reports that this desktop offers no global shortcuts.
  ShortcutStart start_listener(ShortcutRequest request) override;
};

}  // namespace corvale
