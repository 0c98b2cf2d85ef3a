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
