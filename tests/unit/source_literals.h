// What native sources spell out for a page: the text of their literals, read as the compiler
// and then a script would read it, so that a name split over several literals or hidden in an
// escape reads whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvale::testing {

// The value of every string and character literal of a C++ source, in order and joined:
// escapes decoded (simple, octal, \x, \u, \U), raw strings as they stand, adjacent and
// prefixed literals alike; comments and code left out.
std::string cpp_literal_text(std::string_view source);

// Text as a script reads it once its pieces are joined: JavaScript escapes (\xHH, \uHHHH,
// \u{H...}) decoded, and whitespace, quotes and `+` left out, so that `"dispatch" + 'Ev' +
// "\u0065nt"` reads "dispatchEvent".
std::string spelled_out(std::string_view text);

// Up to `most` hex digits of `text` at `at`, which moves past them; nothing when there is none.
std::optional<std::uint32_t> read_hex(std::string_view text, std::size_t& at, std::size_t most);

}  // namespace corvale::testing
