// The session's global shortcuts: the GlobalShortcuts portal in a Wayland session (where
// no program may grab keys on the root window), X11 key grabs anywhere else.
#pragma once

#include <memory>
#include <string>

#include "platform/global_shortcuts.h"

namespace corvale {

class DesktopShortcuts final : public GlobalShortcuts {
 public:
  // Looks at the session once: XDG_SESSION_TYPE and WAYLAND_DISPLAY, then DISPLAY.
  // `app_id`: the application identifier, for the portal.
  explicit DesktopShortcuts(const std::string& app_id);
  ~DesktopShortcuts() override;

  ShortcutStart start_listener(ShortcutRequest request) override;

 private:
  std::unique_ptr<GlobalShortcuts> threads_;
};

}  // namespace corvale
