/*
 * Reads JSON text into a JsonValue tree with a single-pass recursive descent parser, and writes
 * strings and doubles back out. StrictParser holds the input view and a cursor, at_, that every
 * parse_ and take helper moves forward. Each helper either consumes a whole token and returns
 * true, or returns false; the first false passes straight up, so document() yields nothing.
 * Numbers are stored as their literal text and converted only later by the as_ accessors, which
 * refuse rather than round or wrap. take_fields maps a parsed object or array onto a fixed list of
 * field names, and both append_ functions check their input before writing anything.
 */
#include "base/strict_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <locale.h>

#include "base/utf8.h"

namespace corvale {

// A literal with a leading minus is refused before conversion, so "-0" yields nothing even though
// its value is zero. from_chars reports a value above 2^64 - 1 as out of range, which becomes
// nullopt.
std::optional<std::uint64_t> JsonValue::as_u64() const {
  if (type != Type::number || !integer_literal || text.front() == '-') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Works like as_u64 but signed: "-0" gives 0, and a literal beyond the int64 range makes
// from_chars fail, so nothing is returned.
std::optional<std::int64_t> JsonValue::as_i64() const {
  if (type != Type::number || !integer_literal) return std::nullopt;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> JsonValue::as_double() const {
  if (type != Type::number) return std::nullopt;
  // strtod_l with the C locale: the process locale may use a decimal comma. Unlike
  // from_chars it tells overflow (infinite) from underflow (rounded towards zero).
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
  // If newlocale fails, the static handle stays empty for the life of the process, and every later
  // call returns nothing.
  if (c_locale == locale_t{}) return std::nullopt;
  char* end = nullptr;
  double value = strtod_l(text.c_str(), &end, c_locale);
  // strtod must consume the whole literal. An overflowing one such as 1e400 comes back infinite
  // and is refused, while 1e-400 rounds to zero and is kept.
  if (end != text.c_str() + text.size() || std::isinf(value)) return std::nullopt;
  return value;
}

namespace {

// Only these four bytes are skipped; any other space character or a byte order mark makes
// document() refuse.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses one document. The cursor at_ only moves forward through text_, and text_ is a view, so
// the input must outlive the parser.
class StrictParser {
 public:
  StrictParser(std::string_view text, int max_depth) : text_(text), max_depth_(max_depth) {}

  // Any text left after the value, as in "1 2" or "{}x", leaves at_ short of the end and refuses
  // the whole document.
  std::optional<JsonValue> document() {
    JsonValue value;
    skip_space();
    if (!parse_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  // The top-level value sits at depth 0, and each '[' or '{' is checked at one more than its
  // parent. With max_depth 128, the 129th nested container refuses. Any first byte not matched
  // here goes to parse_number, which refuses anything that is not a number.
  bool parse_value(JsonValue& out, int depth) {
    if (at_ >= text_.size()) return false;
    switch (text_[at_]) {
      case '{': return parse_object(out, depth + 1);
      case '[': return parse_array(out, depth + 1);
      case '"': out.type = JsonValue::Type::string; return parse_string(out.text);
      case 't': return take_boolean(out, "true", true);
      case 'f': return take_boolean(out, "false", false);
      case 'n': out.type = JsonValue::Type::null; return take_word("null");
      default: return parse_number(out);
    }
  }

  // Members are appended in file order and duplicates are kept. After a comma the next byte must
  // be a quote, so a trailing comma as in {"a":1,} refuses.
  bool parse_object(JsonValue& out, int depth) {
    if (depth > max_depth_) return false;
    out.type = JsonValue::Type::object;
    ++at_;
    skip_space();
    if (take('}')) return true;
    while (true) {
      JsonMember member;
      if (at_ >= text_.size() || text_[at_] != '"' || !parse_string(member.key)) return false;
      skip_space();
      if (!take(':')) return false;
      skip_space();
      if (!parse_value(member.value, depth)) return false;
      out.members.push_back(std::move(member));
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  // A trailing comma as in [1,] refuses: parse_value finds ']' and falls into parse_number, which
  // finds no digit.
  bool parse_array(JsonValue& out, int depth) {
    if (depth > max_depth_) return false;
    out.type = JsonValue::Type::array;
    ++at_;
    skip_space();
    if (take(']')) return true;
    while (true) {
      JsonValue item;
      if (!parse_value(item, depth)) return false;
      out.items.push_back(std::move(item));
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
      skip_space();
    }
  }

  // At the opening quote.
  bool parse_string(std::string& out) {
    // Escapes are decoded into out, and raw text is copied one UTF-8 sequence at a time, so the
    // result holds the decoded content without quotes.
    ++at_;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!parse_escape(out)) return false;
        continue;
      }
      // A raw control byte below 0x20 refuses, but DEL (0x7F) passes through.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      const Utf8Step step = decode_utf8_at(text_, at_);
      if (!step.code_point) return false;
      out.append(text_.substr(at_, step.length));
      at_ += step.length;
    }
    // Input that ends before the closing quote refuses.
    return false;
  }

  // At the backslash.
  bool parse_escape(std::string& out) {
    ++at_;
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    switch (c) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': return parse_unicode_escape(out);
      default: return false;
    }
  }

  // After "\u". A surrogate must come as a high-low pair.
  bool parse_unicode_escape(std::string& out) {
    auto first = take_hex4();
    if (!first) return false;
    std::uint32_t code_point = *first;
    if (code_point >= 0xDC00 && code_point <= 0xDFFF) return false;
    if (code_point >= 0xD800 && code_point <= 0xDBFF) {
      if (!take('\\') || !take('u')) return false;
      auto second = take_hex4();
      if (!second || *second < 0xDC00 || *second > 0xDFFF) return false;
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*second - 0xDC00);
    }
    append_utf8(out, code_point);
    return true;
  }

  std::optional<std::uint32_t> take_hex4() {
    // at_ never exceeds the size, so the subtraction cannot wrap; fewer than four bytes left
    // refuses.
    if (text_.size() - at_ < 4) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
    // Exactly four digits (from_chars takes no sign for an unsigned type).
    if (error != std::errc() || end != text_.data() + at_ + 4) return std::nullopt;
    at_ += 4;
    return value;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool parse_number(JsonValue& out) {
    // start marks the sign as well, so the stored text includes it. A leading zero ends the
    // integer part: "012" stores "0" and leaves "12", which the caller then refuses.
    std::size_t start = at_;
    take('-');
    if (take('0')) {
      // A leading zero stands alone.
    } else if (at_ < text_.size() && is_digit(text_[at_])) {
      skip_digits();
    } else {
      // Also reached for a lone '-', a '+' sign, ".5", or any byte that begins no JSON value.
      return false;
    }
    bool integer = true;
    // Any fraction or exponent clears integer_literal, so "1.0" and "1e2" are refused by as_u64
    // and as_i64.
    if (take('.')) {
      integer = false;
      if (skip_digits() == 0) return false;
    }
    if (take('e') || take('E')) {
      integer = false;
      // The exponent takes at most one sign, and at least one digit must follow it.
      if (!take('+')) take('-');
      if (skip_digits() == 0) return false;
    }
    out.type = JsonValue::Type::number;
    out.integer_literal = integer;
    out.text = std::string(text_.substr(start, at_ - start));
    return true;
  }

  // Returns how many digits were consumed, so callers can demand at least one.
  std::size_t skip_digits() {
    std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    return at_ - start;
  }

  bool take_boolean(JsonValue& out, std::string_view word, bool value) {
    out.type = JsonValue::Type::boolean;
    out.boolean = value;
    return take_word(word);
  }

  // substr clamps at the end of the input, so a truncated word such as "tru" compares unequal. A
  // letter right after the word, as in "truex", is left for the caller to refuse.
  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() && is_json_space(text_[at_])) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  int max_depth_;
};

}  // namespace

// Any error, whatever its position, gives only an empty result.
std::optional<JsonValue> parse_strict_json(std::string_view text, int max_depth) {
  return StrictParser(text, max_depth).document();
}

// Example with names {"a","b"}: {"b":2,"c":3} gives [null, &2]; [1] gives [&1, null]; [1,2,3]
// refuses; {"a":1,"a":2} refuses. The pointers point into value and are valid only while it lives.
std::optional<std::vector<const JsonValue*>> take_fields(const JsonValue& value,
                                                         std::span<const std::string_view> names) {
  std::vector<const JsonValue*> fields(names.size(), nullptr);
  if (value.type == JsonValue::Type::array) {
    if (value.items.size() > names.size()) return std::nullopt;
    for (std::size_t i = 0; i < value.items.size(); ++i) fields[i] = &value.items[i];
    return fields;
  }
  if (value.type != JsonValue::Type::object) return std::nullopt;
  for (const JsonMember& member : value.members) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (member.key != names[i]) continue;
      if (fields[i] != nullptr) return std::nullopt;
      fields[i] = &member.value;
      break;
    }
  }
  return fields;
}

// ---------------------------------------------------------------------------------------
// Writing

bool append_json_string(std::string& out, std::string_view text) {
  // Checking first means a refused text leaves out untouched. Bytes at or above 0x80 are copied
  // unchanged, because they are not below 0x20 once cast to unsigned.
  if (!is_valid_utf8(text)) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
          out.push_back(kHex[static_cast<unsigned char>(c) & 0xF]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return true;
}

bool append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) return false;
  // 64 bytes is more than the longest shortest-form double needs.
  std::array<char, 64> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) return false;
  std::string_view digits(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  out.append(digits);
  // A whole value keeps a fractional part so that it reads as a fraction, not an integer.
  if (digits.find_first_of(".e") == std::string_view::npos) out.append(".0");
  return true;
}

}  // namespace corvale
