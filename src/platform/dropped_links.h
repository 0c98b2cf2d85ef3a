// Links that another program drops on a web view. The engine reads the text/uri-list and
// _NETSCAPE_URL types of a drop as an address and, when the page does not take the drop,
// loads it in the main frame: a `javascript:` address it runs as script in the page without
// asking the app, and a `data:` address becomes a document. A drop never hands the engine
// either; the rest of the drop is left as it came, for the page's own drop handlers.
#pragma once

#include <string>
#include <string_view>

namespace corvale {

// Whether `address` may reach the engine from a drop: it reads as a URL (as the engine
// reads it: surrounding spaces and controls, tabs and newlines inside ignored, the scheme
// in any case) whose scheme is neither `javascript` nor `data`.
bool may_drop_address(std::string_view address);

// The data of a drop with the addresses it may not carry overwritten by spaces, byte for
// byte: the result is as long as `data`, so it can be written over the engine's copy, and
// is valid UTF-8, as the engine needs it. A text/uri-list loses the text of those lines
// and of lines that are not UTF-8 (the engine skips blank lines and comments); a
// _NETSCAPE_URL (the address, a newline, the title) is blanked whole when its address is
// refused or any of it is not UTF-8.
std::string blank_refused_uri_list(std::string_view data);
std::string blank_refused_netscape_url(std::string_view data);

}  // namespace corvale
