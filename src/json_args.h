// Reading command arguments out of JSON, and describing a value that does not fit the way
// the bridge's invalid-args refusals do.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "command.h"
#include "result.h"

namespace corvale {

// A call's JSON arguments as the bridge carries them; a discarded value when the text is
// not JSON. The page's JSON.stringify writes a lone surrogate (half of a character cut in
// two) as an escape such as \udc00; each one reads as U+FFFD, the way the web platform
// turns such strings into text, instead of the whole call being refused.
Json parse_call_json(std::string_view text);

// The JSON text with every lone-surrogate escape inside a string replaced by \ufffd.
// Paired escapes, escaped backslashes and text outside strings are left as they are.
std::string replace_lone_surrogate_escapes(std::string_view text);

// "integer `5`", "string \"x\"", "map", ...
std::string describe_json(const Json& value);

// "invalid type: <what the value is>, expected <expected>"
std::string invalid_type_text(const Json& value, std::string_view expected);

// "`a`, `b`, `c`": the names a mismatch message lists as expected.
std::string one_of_names(std::span<const std::string_view> names);

// An enumeration value: its name as a string, or an object whose one key is the name and
// whose value is null. The index of the name in `names`, or the mismatch text.
Result<std::size_t> json_enum_index(const Json& value, std::span<const std::string_view> names);

}  // namespace corvale
