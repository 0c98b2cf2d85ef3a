#include "backend/gtk/desktop_shortcuts.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/gtk/portal_hotkeys.h"
#include "platform/hotkey_threads.h"
#include "backend/x11/x11_shortcuts.h"

namespace corvale {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

DesktopShortcuts::DesktopShortcuts(const std::string& app_id) {
  // Under Wayland an X client's grabs fire only while one of its own windows has the
  // focus, even through Xwayland: the portal is the only road there.
  // Elsewhere the keys are grabbed on the X display; without one the grabs fail as
  // refused ones do.
  if (environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty()) {
    threads_ = std::make_unique<ThreadedShortcuts>(std::make_shared<PortalHotkeyBackend>(app_id));
  } else {
    threads_ = std::make_unique<ThreadedShortcuts>(std::make_shared<X11HotkeyBackend>(environment("DISPLAY")));
  }
}

DesktopShortcuts::~DesktopShortcuts() = default;

ShortcutStart DesktopShortcuts::start_listener(ShortcutRequest request) {
  return threads_->start_listener(std::move(request));
}

}  // namespace corvale
