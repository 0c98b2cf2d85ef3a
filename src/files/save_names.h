// The names of a save: the page's proposed file name made safe, the save token, and the
// request headers of a chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bridge/command.h"

namespace corvale {

inline constexpr std::size_t kMaxProposedNameBytes = 1'024;
inline constexpr std::string_view kSaveTokenHeader = "x-corvale-save-token";
inline constexpr std::string_view kSaveOffsetHeader = "x-corvale-save-offset";

// The page's proposed name made a safe file name: folder parts cut, control and text
// direction characters dropped, characters that Windows refuses replaced, 140 characters
// kept and trimmed, a default for an empty result, at most 255 bytes (cut on a character,
// the extension kept), a prefix for reserved device names and for "~". Over 1,024 bytes:
// "Choose a shorter file name.".
Result<std::string> sanitize_download_name(std::string_view name);

// Whether a file name shown to the user drops `c`: a control character (U+0000 to U+001F,
// U+007F to U+009F) or a control of the text direction (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), with which a name reads as another ("\u202Etxt.exe" shows as
// "exe.txt").
bool is_dropped_from_shown_names(char32_t c);

// A fresh version-4 UUID, lower-case and hyphenated.
std::string new_save_token();

// A header value of visible ASCII, spaces and tabs only.
bool is_save_header_value(std::string_view value);
// The chunk offset header's value: an optional single "+", then decimal digits, at most
// 2^64 - 1. Nothing else is accepted, not even surrounding spaces.
std::optional<std::uint64_t> parse_save_offset(std::string_view value);
// The two headers of a chunk, names compared without regard to case.
std::optional<std::string> read_save_token(const Headers& headers);
std::optional<std::uint64_t> read_save_offset(const Headers& headers);

}  // namespace corvale
