#include "open_with/fingerprint.h"

#include <cstdint>
#include <cstdio>

namespace corvale {

std::string text_fingerprint(std::string_view text) {
  // FNV-1a, 64 bits: enough to tell another write from the text before it.
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return std::to_string(text.size()) + "-" + hex;
}

std::string file_fingerprint(const std::optional<std::string>& text) {
  return text ? text_fingerprint(*text) : std::string("absent");
}

}  // namespace corvale
