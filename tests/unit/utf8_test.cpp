/*
 * Runs one table through the lossy decoder, the lossy re-encoder, the validity check and the
 * strict decoder, expecting them to agree. Then it checks decode_utf8_at, which reports the code
 * point at an offset and how many bytes it consumed. Lossy decoding puts one replacement per
 * maximal ill-formed subpart, while strict decoding returns nothing for any bad input.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvale {
namespace {

// The replacement code point expected in place of each ill-formed stretch.
constexpr char32_t kBad = 0xFFFD;

struct DecodeCase {
  const char* label;
  std::string bytes;
  // The expected output of decode_utf8_lossy.
  std::u32string lossy;  // one U+FFFD per maximal ill-formed subpart
  // Whether is_valid_utf8 accepts the bytes and decode_utf8 returns a value.
  bool valid;
};

// bytes is a std::string so the NUL row keeps all three bytes; built from a plain C string it
// would end at the NUL.
const DecodeCase kDecodeCases[] = {
    {"empty", "", U"", true},
    {"ascii with a NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
    {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u00E9\u20AC\U0001F600", true},
    {"range edges", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
     U"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", true},
    {"a real U+FFFD", "\xEF\xBF\xBD", U"\uFFFD", true},
    {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", U"\uD7FF\uE000", true},
    // Overlong forms: C0 and C1 never lead; E0 and F0 refuse a low second byte.
    {"overlong two bytes", "\xC0\xAF\xC1\xBF", {kBad, kBad, kBad, kBad}, false},
    {"overlong three bytes", "\xE0\x80\xAF", {kBad, kBad, kBad}, false},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}, false},
    {"surrogates", "\xED\xA0\x80\xED\xBF\xBF", {kBad, kBad, kBad, kBad, kBad, kBad}, false},
    {"above U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}, false},
    {"lead F5 and up", "\xF5\x80\xFE\xFF", {kBad, kBad, kBad, kBad}, false},
    {"lone continuations", "\x80\xBF", {kBad, kBad}, false},
    {"truncated at the end", "a\xF0\x9F\x98", {U'a', kBad}, false},
    {"truncated before a lead", "\xE2\x82\xC3\xA9", {kBad, U'\u00E9'}, false},
    {"truncated before ascii", "\xF0\x9F" "b", {kBad, U'b'}, false},
    {"maximal subparts", "a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
     {U'a', kBad, kBad, kBad, U'b', kBad, U'c', kBad, kBad, U'd'}, false},
};

// Builds UTF-8 from code points with append_utf8; it yields the expected utf8_lossy text and the
// round trip for valid rows.
std::string encode(const std::u32string& code_points) {
  std::string out;
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

TEST(Utf8Decoding, LossyStrictAndCheckAgree) {
  for (const auto& c : kDecodeCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(utf8_lossy(c.bytes), encode(c.lossy));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    // Strict decoding must equal the lossy result on valid input and be nullopt otherwise.
    EXPECT_EQ(decode_utf8(c.bytes), c.valid ? std::optional(c.lossy) : std::nullopt);
    if (c.valid) {
      // Only valid rows round-trip; invalid bytes cannot be rebuilt from replacement characters.
      EXPECT_EQ(encode(c.lossy), c.bytes);  // the encoder is the decoder's inverse
    }
  }
}

// A step over ill-formed bytes consumes exactly the stretch the lossy decoder replaces with one
// U+FFFD: a correct prefix cut off by the end or by a non-continuation byte is taken whole, while
// a byte that breaks the allowed range ends the step after the lead.
TEST(Utf8Decoding, StepLengthIsTheSequenceOrItsMaximalSubpart) {
  struct StepCase {
    std::string_view bytes;
    // Byte offset at which decoding starts, so a step can begin mid-string.
    std::size_t at;
    std::optional<char32_t> code_point;
    std::size_t length;
  };
  const StepCase cases[] = {
      {"\xE2\x82\xAC", 0, 0x20AC, 3},
      {"x\xC3\xA9", 1, 0xE9, 2},
      {"\xF0\x9F\x98", 0, std::nullopt, 3},  // cut short: the whole prefix at once
      {"x\xE2\x82y", 1, std::nullopt, 2},
      {"\xE0\x80\x80", 0, std::nullopt, 1},  // overlong: stops at the second byte
      {"\xED\xA0\x80", 0, std::nullopt, 1},  // surrogate
      {"\xF4\x90\x80\x80", 0, std::nullopt, 1},
      {"\xF1\x80\x80" "A", 0, std::nullopt, 3},
      {"\xBF", 0, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // The bytes are printed escaped, since most rows are not printable text.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const Utf8Step step = decode_utf8_at(c.bytes, c.at);
    EXPECT_EQ(step.code_point, c.code_point);
    EXPECT_EQ(step.length, c.length);
  }
}

}  // namespace
}  // namespace corvale
