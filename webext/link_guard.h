// Link activations and form submissions that would replace the top-level page, caught in
// the frame where they happen, before WebKit starts the navigation they ask for: a load
// that starts in the main frame stops the page's requests in flight, even when the
// request is refused a moment later.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "navigation_guard.h"

namespace corvale::webext {

// The script world of the guard's listeners, apart from the page's: the page can neither
// see nor remove them, nor change the built-ins they use.
WebKitScriptWorld* link_guard_world();

// Adds the listeners to `frame`'s fresh window object in the guard's world. Call it from
// that world's window-object-cleared, for every frame.
void install_link_guard(WebKitWebPage* page, WebKitFrame* frame, ContextRole role);

// The address the document now in the main frame had when it was committed; "" when none
// is known yet.
std::string main_frame_address(WebKitWebPage* page);

// The address of the document that `frame` shows now, same-document changes included, as
// the document itself tells it in the guard's world (where the page cannot stand in for
// it); "" when it cannot be read. WebKit's own getters answer the address of a load that
// has only started, and keep that of one that failed, such as a refused navigation.
std::string document_address(WebKitFrame* frame);

// Whether the main frame's document has a user's transient activation now (a click or a
// key press within the last moments, also one inside its frames that the engine passes
// up). Read in the guard's world, where the page cannot change the answer.
bool main_frame_has_activation(WebKitWebPage* page);

}  // namespace corvale::webext
