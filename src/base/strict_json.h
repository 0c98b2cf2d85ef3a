// Strict JSON for the settings files: a parser that keeps what a decoder must refuse
// (repeated keys, integer versus fraction) and the compact writer's pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale {

// Deeper documents are refused, so a hostile file cannot exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

struct JsonMember;

// A parsed JSON value. Objects keep every member in file order, repeated keys included,
// so that a decoder can refuse a repeated field; numbers keep their literal text so that
// integers and fractions stay apart and ranges are checked by the decoder.
struct JsonValue {
  enum class Type { null, boolean, number, string, array, object };

  Type type = Type::null;
  bool boolean = false;
  std::string text;              // a string's content (UTF-8), or a number's literal
  bool integer_literal = false;  // a number without fraction or exponent
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;

  bool is_null() const { return type == Type::null; }
  bool is_string() const { return type == Type::string; }

  // An integer literal within the range; nothing for fractions, exponents and overflow.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number within the range of a double (a tiny one rounds towards zero).
  std::optional<double> as_double() const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses one JSON text: UTF-8 without a byte order mark, only JSON whitespace around the
// value, no control characters or lone surrogates in strings, nesting at most `max_depth`.
std::optional<JsonValue> parse_strict_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The values of a record's fields, by name from an object or by position from an array;
// nullptr where a field is absent. Keys that name no field are skipped whatever their
// values; a field named twice, an array longer than the field list, or any other type
// refuses.
std::optional<std::vector<const JsonValue*>> take_fields(const JsonValue& value,
                                                         std::span<const std::string_view> names);

// ---------------------------------------------------------------------------------------
// Writing

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r, other
// controls as \u00xx, everything else unchanged. False (nothing appended) when the
// text is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// Appends the shortest decimal that reads back as `value`, with ".0" on whole values.
// False (nothing appended) for infinities and NaN, which JSON cannot hold.
bool append_json_double(std::string& out, double value);

}  // namespace corvale
