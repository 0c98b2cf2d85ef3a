#include "backend/gtk/render_policy.h"

#include <filesystem>

namespace corvale {

bool has_render_node() {
  static const bool found = [] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
      if (entry.path().filename().string().starts_with("renderD") && entry.is_character_file(error)) return true;
    }
    return false;
  }();
  return found;
}

// Without a GPU, WebKit would composite every frame with a software GL rasteriser, and
// each frame that a page's small change causes (a progress percentage) costs the UI
// process a whole-window upload to the display, during which no page call is received or
// answered. Painting without compositing then redraws only what changed.
void apply_render_policy(WebKitSettings* settings) {
  if (!has_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace corvale
