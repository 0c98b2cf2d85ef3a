// Global shortcuts in a Wayland session, through the desktop's GlobalShortcuts portal:
// one private bus connection and one portal session per listener thread.
#pragma once

#include <string>
#include <utility>

#include "platform/hotkeys.h"

namespace corvale {

class PortalHotkeyBackend final : public HotkeyBackend {
 public:
  // `app_id`: the application identifier, which names its desktop entry. The portal keeps
  // the shortcuts it binds under that name.
  explicit PortalHotkeyBackend(std::string app_id) : app_id_(std::move(app_id)) {}

  // Fails as "unavailable" when there is no session bus.
  HotkeyConnection connect() override;

 private:
  std::string app_id_;
};

}  // namespace corvale
