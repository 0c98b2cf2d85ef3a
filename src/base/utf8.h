// UTF-8 decoding and encoding shared by every part that reads outside text: well-formed
// means the Unicode table of well-formed byte sequences (no overlong forms, no
// surrogates, nothing above U+10FFFF), and lossy decoding replaces each maximal
// ill-formed subpart with one U+FFFD, as a browser's decoder does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvale {

struct Utf8Step {
  std::optional<char32_t> code_point;  // nothing when the bytes are ill-formed
  std::size_t length;                  // the sequence, or its maximal ill-formed subpart (at least 1)
};

// Decodes the sequence that starts at text[at]; `at` must be inside `text`.
Utf8Step decode_utf8_at(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// The text with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The code points of valid text; nothing when any sequence is ill-formed.
std::optional<std::u32string> decode_utf8(std::string_view text);

// The code points, with U+FFFD for each maximal ill-formed subpart.
std::u32string decode_utf8_lossy(std::string_view text);

// Appends the 1 to 4 byte form of `code_point`. It is not checked: callers pass code
// points that came out of a decoder or a checked escape.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace corvale
