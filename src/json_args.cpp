/*
 * Builds the texts that the bridge's invalid-args refusals use. describe_json names a value's JSON
 * kind, with the value's text for scalars; invalid_type_text adds the expected kind;
 * json_enum_index finds a variant's position in `names` or fails with these texts.
 */
#include "json_args.h"

#include <algorithm>

namespace corvale {

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

std::string one_of_names(std::span<const std::string_view> names) {
  std::string text;
  // Each name is put in backticks, with a comma before every name after the first: {"a","b"} gives
  // "`a`, `b`", and no names give "".
  for (auto name : names) text += (text.empty() ? "`" : ", `") + std::string(name) + "`";
  return text;
}

Result<std::size_t> json_enum_index(const Json& value, std::span<const std::string_view> names) {
  auto by_name = [&](const std::string& name) -> Result<std::size_t> {
    auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) return static_cast<std::size_t>(found - names.begin());
    return fail("unknown variant `" + name + "`, expected one of " + one_of_names(names));
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  // {"b": null} with names a, b gives 1; {"b": 1} fails as a unit variant.
  if (value.is_object() && value.size() == 1) {
    for (const auto& only : value.items()) {
      auto index = by_name(only.key());
      // An unknown key reports the unknown-variant text even when its value is not null.
      if (index && !only.value().is_null()) return fail(invalid_type_text(only.value(), "unit variant"));
      return index;
    }
  }
  // Any other shape, including an object with zero or several keys, gets the enum mismatch.
  return fail(invalid_type_text(value, "enum"));
}

}  // namespace corvale
