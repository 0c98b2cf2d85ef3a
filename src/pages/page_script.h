// The one initialization script of the main window: the page globals, then the page
// scripts in their fixed order inside one closure (built from app-shell/page/, the first
// one opening with the kit that the others receive).
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace corvale {

// The line before each part of a built page script, followed by the part's path in the
// front-end folder ("page/desktop/panels.js"): the part's lines come next, one for one.
inline constexpr std::string_view kPageScriptPartMark = "// @source ";

// The page scripts' file names ("ui.js", ...) in the order they run: PAGE_SCRIPTS of
// src/pages/CMakeLists.txt, written out by the page builder.
std::span<const std::string_view> page_script_names();

// Text as a JavaScript string literal in double quotes: the version in the prefix, and the
// style sheets that the build puts into the page scripts.
std::string quote_js_string(std::string_view text);

// Defines the three read-only page globals.
std::string page_globals_prefix(std::string_view version);

// The prefix, then `scripts` in the order given.
std::string compose_desktop_page_script(std::string_view version, std::span<const std::string_view> scripts);

}  // namespace corvale
