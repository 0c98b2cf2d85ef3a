#include "base/json_args.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace corvale {

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace {

// The value of the four hex digits after "\u" at text[at], or nothing.
std::optional<unsigned> escape_value(std::string_view text, std::size_t at) {
  // Six bytes are needed: the backslash, the 'u' and four hex digits. A shorter tail, as at the
  // end of the text, gives nothing rather than reading past it.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // The value is built from four digits, most significant first. For example, "dc00" gives
    // 0xDC00, which is 56320.
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned value) { return value >= 0xD800 && value <= 0xDBFF; }
bool is_low_surrogate(unsigned value) { return value >= 0xDC00 && value <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  // The text is scanned byte by byte, and a quote flips in_string. Escapes are consumed whole, two
  // or more bytes at a time, so an escaped quote such as \" never flips it. Only escapes inside
  // strings are rewritten.
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (!in_string || c != '\\') {
      if (c == '"') in_string = !in_string;
      out.push_back(c);
      ++at;
      continue;
    }
    const auto value = escape_value(text, at);
    if (!value) {  // another escape (or a broken one, which the parser refuses): kept whole
      out.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    if (is_high_surrogate(*value)) {
      const auto next = escape_value(text, at + 6);
      if (next && is_low_surrogate(*next)) {
        out.append(text.substr(at, 12));
        at += 12;
        continue;
      }
    }
    if (is_high_surrogate(*value) || is_low_surrogate(*value)) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(at, 6));
    }
    at += 6;
  }
  return out;
}

Json parse_call_json(std::string_view text) {
  // Most calls carry no \u escape at all: they are parsed as they are.
  if (text.find("\\u") == std::string_view::npos) return Json::parse(text, nullptr, false);
  // When no callback is given and allow_exceptions is false, text that is not JSON gives a
  // discarded value instead of throwing.
  return Json::parse(replace_lone_surrogate_escapes(text), nullptr, false);
}

std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // Strings go through dump_json, so a string with invalid UTF-8 is still described, with U+FFFD
    // in place of the bad bytes.
    case Json::value_t::string: return "string " + dump_json(value);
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
  // Each name is wrapped in backticks, with a comma before every name after the first. The names a
  // and b give "`a`, `b`". No names give an empty string.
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
  // The object form has exactly one key, the name, and its value must be null. An unknown key
  // gives the "unknown variant" text before its value is looked at. {"png": 1} with a known "png"
  // gives "invalid type: integer `1`, expected unit variant".
  if (value.is_object() && value.size() == 1) {
    for (const auto& only : value.items()) {
      auto index = by_name(only.key());
      if (index && !only.value().is_null()) return fail(invalid_type_text(only.value(), "unit variant"));
      return index;
    }
  }
  return fail(invalid_type_text(value, "enum"));
}

namespace {

// A whole number below zero: the type fits, the value does not.
std::optional<std::string> negative(const Json& value, std::string_view expected) {
  // nlohmann counts unsigned numbers as integers too, so only a signed integer below zero is
  // matched here. For example, -1 checked as u64 gives "invalid value: integer `-1`, expected
  // u64".
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    return "invalid value: integer `" + value.dump() + "`, expected " + std::string(expected);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_string(const Json& value) {
  if (value.is_string()) return std::nullopt;
  return invalid_type_text(value, "a string");
}

std::optional<std::string> check_bool(const Json& value) {
  if (value.is_boolean()) return std::nullopt;
  return invalid_type_text(value, "a boolean");
}

std::optional<std::string> check_u64(const Json& value) {
  if (value.is_number_unsigned()) return std::nullopt;
  if (auto below = negative(value, "u64")) return below;
  // A non-negative signed integer also fits. Floats such as 1.0 and every other type get the
  // invalid-type text.
  if (value.is_number_integer()) return std::nullopt;
  return invalid_type_text(value, "u64");
}

std::optional<std::string> check_u32(const Json& value) {
  if (auto below = negative(value, "u32")) return below;
  // Any non-integer gets the invalid-type text with "u32" as the expected type. Only after that is
  // the value read as 64 bits and bounded. For example, 4294967296 gives "invalid value: integer
  // `4294967296`, expected u32".
  if (check_u64(value)) return invalid_type_text(value, "u32");
  if (value.get<std::uint64_t>() > 0xFFFFFFFFull) {
    return "invalid value: integer `" + value.dump() + "`, expected u32";
  }
  return std::nullopt;
}

ArgCheck check_record(std::string record, std::vector<std::pair<std::string, ArgCheck>> fields) {
  return [record = std::move(record), fields = std::move(fields)](const Json& value) -> std::optional<std::string> {
    if (!value.is_object()) return invalid_type_text(value, "struct " + record);
    // Fields are checked in the order given, and the first missing or ill-fitting field decides
    // the text. Keys not listed are ignored.
    for (const auto& [name, check] : fields) {
      auto found = value.find(name);
      if (found == value.end()) return "missing field `" + name + "`";
      if (auto bad = check(*found)) return bad;
    }
    return std::nullopt;
  };
}

ArgCheck check_list(ArgCheck item) {
  return [item = std::move(item)](const Json& value) -> std::optional<std::string> {
    if (!value.is_array()) return invalid_type_text(value, "a sequence");
    // Items are checked in order and the first bad item's text is returned. An empty list always
    // fits.
    for (const auto& each : value) {
      if (auto bad = item(each)) return bad;
    }
    return std::nullopt;
  };
}

}  // namespace corvale
