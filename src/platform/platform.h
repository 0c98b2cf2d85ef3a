// The narrow seam between the application's logic and the desktop platform, split by
// concern. Modules take the one interface they need; start-up hands out this bundle.
//
// The GTK and WebKitGTK implementation lives in backend/gtk (X11-only pieces in
// backend/x11); tests use the fakes in tests/fake.
#pragma once

#include "platform/desktop_services.h"
#include "platform/dialogs.h"
#include "platform/drag.h"
#include "platform/global_shortcuts.h"
#include "platform/window.h"

namespace corvale {

struct Platform {
  Windows& windows;
  Dialogs& dialogs;
  DesktopServices& services;
  GlobalShortcuts& shortcuts;
  DragSource& drag;
};

}  // namespace corvale
