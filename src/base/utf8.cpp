/*
 * Decodes UTF-8 one step at a time and builds the checking, lossy and code-point views on that
 * single step. decode_utf8_at reads either a well-formed sequence or the maximal ill-formed
 * subpart at a position. for_each_step walks the text with it, and each public function only
 * chooses what to do with a step: stop, copy its bytes, substitute U+FFFD or keep the code point.
 */
#include "base/utf8.h"

namespace corvale {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// What may follow a lead byte: the number of continuation bytes and the range of the
// first of them, which is where overlong forms, surrogates and code points above
// U+10FFFF are ruled out.
struct LeadRule {
  std::size_t trail;
  unsigned char low;
  unsigned char high;
};

// C0, C1, F5 and above, and lone continuation bytes 80..BF start no well-formed sequence and get
// nothing; E0, ED, F0 and F4 narrow only the first continuation byte.
std::optional<LeadRule> lead_rule(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return LeadRule{1, 0x80, 0xBF};
  if (lead == 0xE0) return LeadRule{2, 0xA0, 0xBF};
  if (lead == 0xED) return LeadRule{2, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return LeadRule{2, 0x80, 0xBF};
  if (lead == 0xF0) return LeadRule{3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return LeadRule{3, 0x80, 0xBF};
  if (lead == 0xF4) return LeadRule{3, 0x80, 0x8F};
  return std::nullopt;
}

// Hands each step and where it starts to `take`, in order; false as soon as `take` does.
template <typename Take>
bool for_each_step(std::string_view text, Take take) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = decode_utf8_at(text, at);
    if (!take(step, at)) return false;
    at += step.length;
  }
  return true;
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  const auto rule = lead_rule(lead);
  if (!rule) return {std::nullopt, 1};
  // The lead keeps 5, 4 or 3 payload bits for 1, 2 or 3 trailing bytes; for example C3 A9 gives
  // 0x03, then (0x03 << 6) | 0x29 = U+00E9.
  auto value = static_cast<char32_t>(lead & (0x3F >> rule->trail));
  for (std::size_t k = 1; k <= rule->trail; ++k) {
    // Failing at the k-th byte reports length k, so the lead and the bytes already accepted form
    // one ill-formed subpart: E2 82 at the end of the text is one U+FFFD, while E0 80 is two,
    // since 80 is outside A0..BF and is then read as its own step.
    if (at + k >= text.size()) return {std::nullopt, k};
    const unsigned char next = byte(at + k);
    if (next < (k == 1 ? rule->low : 0x80) || next > (k == 1 ? rule->high : 0xBF)) return {std::nullopt, k};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, rule->trail + 1};
}

bool is_valid_utf8(std::string_view text) {
  return for_each_step(text, [](const Utf8Step& step, std::size_t) { return step.code_point.has_value(); });
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_step(text, [&](const Utf8Step& step, std::size_t at) {
    if (step.code_point) {
      out.append(text.substr(at, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    return true;
  });
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  // Reserving the byte count is enough because no step yields more than one code point per byte.
  out.reserve(text.size());
  const bool valid = for_each_step(text, [&](const Utf8Step& step, std::size_t) {
    if (step.code_point) out.push_back(*step.code_point);
    return step.code_point.has_value();
  });
  if (!valid) return std::nullopt;
  return out;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for_each_step(text, [&](const Utf8Step& step, std::size_t) {
    out.push_back(step.code_point.value_or(kReplacement));
    return true;
  });
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  auto put = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (code_point < 0x80) {
    put(code_point);
  } else if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
    put(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
    put(0x80 | (code_point & 0x3F));
  }
}

}  // namespace corvale
