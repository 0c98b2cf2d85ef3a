/*
 * Reduces source text to what its literals spell out. cpp_literal_text walks a C++ source once. It
 * skips comments, names and numbers, and appends the decoded value of each quoted literal and the
 * body of each raw string. spelled_out decodes script escapes and drops whitespace, quotes and
 * plus signs. Both rely on read_hex, which reads a bounded run of hex digits and moves the shared
 * index past them; cpp_escape decodes one backslash sequence and leaves the index just after it.
 */
#include "source_literals.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace corvale::testing {
namespace {

std::optional<std::uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The C++ escape at `at` (on its backslash), decoded onto `out`.
void cpp_escape(std::string_view s, std::size_t& at, std::string& out) {
  // Pairs of an escape letter and the character it stands for, so each letter sits at an even
  // index with its character right after it.
  static constexpr std::string_view kSimple = "n\nt\tr\rb\bf\fv\va\a";
  const char c = s[at + 1];
  at += 2;
  // The even-index test stops a found character from counting as a letter. For a backslash before
  // a line break, find lands on the line break at an odd index, so the case falls through to the
  // line join below.
  if (const std::size_t simple = kSimple.find(c); simple != std::string_view::npos && simple % 2 == 0) {
    out.push_back(kSimple[simple + 1]);
  } else if (c >= '0' && c <= '7') {
    std::uint32_t value = static_cast<std::uint32_t>(c - '0');
    // An octal escape takes at most three digits, the first already read: \101 gives 1*64 + 0*8 +
    // 1 = 65.
    for (int more = 0; more < 2 && at < s.size() && s[at] >= '0' && s[at] <= '7'; ++more) {
      value = value * 8 + static_cast<std::uint32_t>(s[at++] - '0');
    }
    out.push_back(static_cast<char>(value));
  } else if (c == 'x') {
    // With no hex digits after it, the letter x itself is written.
    out.push_back(static_cast<char>(read_hex(s, at, 8).value_or('x')));
  } else if (c == 'u' || c == 'U') {
    append_utf8(out, static_cast<char32_t>(read_hex(s, at, c == 'u' ? 4 : 8).value_or(c)));
  } else if (c != '\n') {  // a backslash before a line break joins the lines
    out.push_back(c);
  }
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A literal's prefix: the encoding, and R for a raw string.
bool is_literal_prefix(std::string_view word) {
  static constexpr std::array<std::string_view, 9> kPrefixes = {"L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R"};
  return std::find(kPrefixes.begin(), kPrefixes.end(), word) != kPrefixes.end();
}

}  // namespace

// Stops at `most` digits, at the end of the text or at a non-digit, whichever comes first; with at
// most 8 digits the value fits in 32 bits.
std::optional<std::uint32_t> read_hex(std::string_view s, std::size_t& at, std::size_t most) {
  std::uint32_t value = 0;
  std::size_t count = 0;
  while (count < most && at < s.size()) {
    const auto digit = hex_digit(s[at]);
    if (!digit) break;
    value = value * 16 + *digit;
    ++at;
    ++count;
  }
  if (count == 0) return std::nullopt;
  return value;
}

std::string cpp_literal_text(std::string_view s) {
  std::string out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::string_view two = s.substr(at, 2);
    if (two == "//") {
      at = s.find('\n', at);
      if (at == std::string_view::npos) break;
    } else if (two == "/*") {
      const std::size_t end = s.find("*/", at + 2);
      at = end == std::string_view::npos ? s.size() : end + 2;
    } else if (is_word_char(s[at])) {
      // A name or a number (whose digit separators are no literals), or a literal's prefix.
      const std::size_t start = at;
      const bool number = s[at] >= '0' && s[at] <= '9';
      while (at < s.size() && (is_word_char(s[at]) || (number && (s[at] == '\'' || s[at] == '.')))) ++at;
      const std::string_view word = s.substr(start, at - start);
      // Names, numbers and non-raw prefixes add nothing here; after a prefix such as u8, the quote
      // is read by the literal branch on the next pass.
      if (word.ends_with('R') && is_literal_prefix(word) && at < s.size() && s[at] == '"') {
        const std::size_t open = s.find('(', at);
        if (open == std::string_view::npos) break;
        // Built by appending: GCC 12's optimiser warns (-Wrestrict) on the concatenation.
        std::string close = ")";
        // The closing sequence is a parenthesis, the delimiter found between the quote and the
        // opening parenthesis, then a quote: R"ab(x)ab" looks for )ab" and appends x.
        close.append(s.substr(at + 1, open - at - 1));
        close.push_back('"');
        const std::size_t end = s.find(close, open);
        out.append(s.substr(open + 1, (end == std::string_view::npos ? s.size() : end) - open - 1));
        at = end == std::string_view::npos ? s.size() : end + close.size();
      }
    } else if (s[at] == '"' || s[at] == '\'') {
      const char quote = s[at++];
      while (at < s.size() && s[at] != quote) {
        // A backslash that is the last character is copied as it stands, since cpp_escape reads
        // the character after it.
        if (s[at] == '\\' && at + 1 < s.size()) {
          cpp_escape(s, at, out);
        } else {
          out.push_back(s[at++]);
        }
      }
      // Steps over the closing quote; on an unclosed literal this goes one past the end, which
      // still ends the loop.
      ++at;
    } else {
      ++at;
    }
  }
  return out;
}

std::string spelled_out(std::string_view s) {
  std::string out;
  for (std::size_t at = 0; at < s.size();) {
    const char c = s[at];
    if (c == '\\' && at + 1 < s.size() && (s[at + 1] == 'u' || s[at + 1] == 'x')) {
      std::size_t next = at + 2;
      std::optional<std::uint32_t> code;
      if (s[at + 1] == 'u' && next < s.size() && s[next] == '{') {
        ++next;
        code = read_hex(s, next, 6);
        if (next < s.size() && s[next] == '}') ++next;
      } else {
        code = read_hex(s, next, s[at + 1] == 'u' ? 4 : 2);
      }
      // With no digits, the backslash is kept, and the letter after it follows on the next pass.
      if (code) {
        append_utf8(out, static_cast<char32_t>(*code));
        at = next;
        continue;
      }
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '"' && c != '\'' && c != '`' && c != '+') {
      out.push_back(c);
    }
    ++at;
  }
  return out;
}

}  // namespace corvale::testing
