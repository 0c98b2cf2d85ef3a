// URL parsing and serialization following the WHATWG URL Standard's basic
// URL parser, so that what the app stores, compares and hands to WebKit is
// the same string a browser would produce for the same input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

struct Url {
  std::string scheme;                   // lower-case, no ':'
  std::string username;                 // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;      // serialized host; "" for an empty host (file:///)
  std::optional<std::uint16_t> port;    // absent when none or the scheme's default
  std::string path;                     // "/a/b", or the opaque text when opaque_path
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'; "" for a bare "?"
  std::optional<std::string> fragment;  // without '#'

  std::string href() const;
  std::string serialize_without_fragment() const;
  bool is_special() const;
};

// Parses `input` (UTF-8) against an optional `base`. Returns nullopt when the
// input is not a valid URL, including when it is not valid UTF-8.
// Percent-decodes to bytes; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace corvale
