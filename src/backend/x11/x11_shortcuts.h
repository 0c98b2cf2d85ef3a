// Global shortcuts on an X display: passive key grabs on the root window, one X
// connection per listener thread, the combinations also grabbed with Caps Lock and Num
// Lock on, held keys reported once.
#pragma once

#include <string>

#include "platform/hotkeys.h"

namespace corvale {

class X11HotkeyBackend final : public HotkeyBackend {
 public:
  // `display_name` as XCB takes it; empty means $DISPLAY.
  explicit X11HotkeyBackend(std::string display_name = {}) : display_name_(std::move(display_name)) {}

  // A display that cannot be reached (none named, none running) refuses the grabs as a
  // combination held elsewhere does: "in use".
  HotkeyConnection connect() override;

 private:
  std::string display_name_;
};

}  // namespace corvale
