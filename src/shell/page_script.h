// The one initialization script of the main window: the page globals, then the page
// scripts in their fixed order inside one closure (built from app-shell/page/, the first
// one opening with the kit that the others receive).
#pragma once

#include <string>
#include <string_view>

namespace corvale {

struct PageScripts {
  std::string_view ui;
  std::string_view files;
  std::string_view menu;
  std::string_view desktop;
  std::string_view appearance;
  std::string_view workspace;
  std::string_view comfort;
  std::string_view workbench;
};

// Text as a JavaScript string literal in double quotes: the version in the prefix, and the
// style sheets that the build puts into the page scripts.
std::string quote_js_string(std::string_view text);

// Defines the three read-only page globals.
std::string page_globals_prefix(std::string_view version);

std::string compose_desktop_page_script(std::string_view version, const PageScripts& scripts);

}  // namespace corvale
