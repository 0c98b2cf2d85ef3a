/*
 * Text helpers for file names and paths that work byte-wise, plus a wrapper that canonicalises a
 * path through the file system.
 */
#include "base/path_text.h"

#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): realpath

#include <cstdlib>

namespace corvale {

std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::optional<std::string_view> name_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz". ".png" has its only dot at 0 and gives nothing. "a." gives an empty
  // view.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer, realpath allocates the result itself, which is why it is freed after
  // copying.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string canonical(resolved);
  std::free(resolved);
  return canonical;
}

}  // namespace corvale
