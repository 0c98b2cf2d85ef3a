// Reading command arguments out of JSON: the argument checks that rows name, the
// enumeration tables that modules declare, and the mismatch texts of the bridge's
// invalid-args refusals.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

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

// Describes why a JSON value does not fit an argument, or nothing when it fits.
using ArgCheck = std::function<std::optional<std::string>(const Json& value)>;

std::optional<std::string> check_string(const Json& value);
std::optional<std::string> check_bool(const Json& value);
// A non-negative whole number that fits 64 (32) bits.
std::optional<std::string> check_u64(const Json& value);
std::optional<std::string> check_u32(const Json& value);

// A record: an object in which each named field is present and fits its check.
ArgCheck check_record(std::string record, std::vector<std::pair<std::string, ArgCheck>> fields);
// A list whose every item fits `item`.
ArgCheck check_list(ArgCheck item);

// The names of an enumeration whose values are 0 .. N-1, in value order: its JSON names
// written once, for the argument check, the reading and the writing.
template <typename E, std::size_t N>
struct EnumNames {
  std::array<std::string_view, N> names;

  std::string_view name(E value) const { return names.at(static_cast<std::size_t>(value)); }

  std::optional<E> from_name(std::string_view text) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
  }

  // The value of an argument in either enumeration form, or the mismatch text.
  Result<E> from_json(const Json& value) const {
    auto index = json_enum_index(value, names);
    if (!index) return fail(index.error());
    return static_cast<E>(index.value());
  }

  ArgCheck check() const {
    return [names = names](const Json& value) -> std::optional<std::string> {
      auto index = json_enum_index(value, names);
      if (index) return std::nullopt;
      return index.error();
    };
  }
};

}  // namespace corvale
