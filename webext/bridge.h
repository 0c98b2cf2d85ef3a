// The page's command bridge: window.__CORVALE_BRIDGE__.invoke(cmd, payload, options).
#pragma once

#include <webkit2/webkit-web-extension.h>

namespace corvale::webext {

// Defines the bridge on `frame`'s fresh window object in `world`. Call it from
// window-object-cleared, for main frames only, before any page script runs.
void install_bridge(WebKitWebPage* page, WebKitFrame* frame, WebKitScriptWorld* world);

}  // namespace corvale::webext
