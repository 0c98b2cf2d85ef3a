// Which documents a web context's main frame may load, enforced before the request leaves.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>

namespace corvale::webext {

// What the UI process uses this web context for; it arrives as the extension's user data.
enum class ContextRole {
  main,          // the main window
  mini_tools,    // the mini tools window
  unrecognized,  // anything else: no bridge, and every main-frame document is refused
};

ContextRole parse_context_role(std::string_view text);


// Whether a main frame of `role` may load `uri` as its document.
bool main_document_allowed(ContextRole role, std::string_view uri);

// The address a refused request is rewritten to.
std::string blocked_uri(const char* original_uri);

// Applies the policy to every request `page` sends from now on.
void guard_main_frame_navigation(WebKitWebPage* page, ContextRole role);

}  // namespace corvale::webext
