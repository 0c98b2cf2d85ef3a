#include "pages/page_script.h"

#include <cstdio>

namespace corvale {

std::string quote_js_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string page_globals_prefix(std::string_view version) {
  const std::string indent(16, ' ');
  return "\n" + indent + "Object.defineProperty(window, '__IS_CORVALE_DESKTOP__', {value: true});\n" +
         indent + "Object.defineProperty(window, '__CORVALE_QUICK_DROP__', {value: true});\n" + indent +
         "Object.defineProperty(window, '__CORVALE_DESKTOP_VERSION__', {value: " + quote_js_string(version) +
         "});\n" + std::string(12, ' ');
}

std::string compose_desktop_page_script(std::string_view version, std::span<const std::string_view> scripts) {
  std::string script = page_globals_prefix(version);
  // One closure, so the scripts share the kit that the first one makes and nothing leaks to
  // the page; in this order: later scripts use what the earlier ones define.
  script += "\n(function () {\n\"use strict\";\n";
  for (std::string_view part : scripts) {
    script += part;
    script += '\n';
  }
  return script + "})();\n";
}

}  // namespace corvale
