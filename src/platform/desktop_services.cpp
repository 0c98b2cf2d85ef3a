/*
 * Builds a D-Bus object path from a dotted identifier, each non-empty dot-separated part becoming
 * one path element, ending in "launcher".
 */
#include "platform/desktop_services.h"

namespace corvale {

std::string launcher_object_path(std::string_view identifier) {
  std::string path = "/";
  bool element_empty = true;
  for (char c : identifier) {
    if (c == '.') {
      if (element_empty) continue;  // no empty elements: ".." or a leading dot
      path.push_back('/');
      element_empty = true;
      continue;
    }
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    path.push_back(plain ? c : '_');
    element_empty = false;
  }
  // Example: "a.b." gives "/a/b/launcher", since the trailing dot already wrote the slash; an
  // empty identifier gives "/launcher".
  if (!element_empty) path.push_back('/');
  return path + "launcher";
}

}  // namespace corvale
