// Global shortcuts in a Wayland session, through the desktop's GlobalShortcuts portal:
// one private bus connection and one portal session per listener thread.
#pragma once

#include "platform/hotkeys.h"

namespace corvale {

class PortalHotkeyBackend final : public HotkeyBackend {
 public:
  // Fails as "unavailable" when there is no session bus.
  HotkeyConnection connect() override;
};

}  // namespace corvale
