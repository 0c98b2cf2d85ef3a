// How a web view paints on this machine. The application's windows and the benches' bare
// windows take it from here, so both paint alike.
#pragma once

#include <webkit2/webkit2.h>

namespace corvale {

// Whether the system has a GPU to render with: a DRM render node. Looked for once.
bool has_render_node();

// Without a render node, `settings` paint without compositing.
void apply_render_policy(WebKitSettings* settings);

}  // namespace corvale
