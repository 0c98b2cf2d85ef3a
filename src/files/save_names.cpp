/*
 * Makes a page's proposed download name into one file name, makes the random token that names a
 * save, and reads a chunk's token and offset headers. A name passes through a fixed chain: its
 * last path part, decoded to characters, dropped and replaced characters with a 140-character cap,
 * trimming, a 255-byte cap that keeps the extension, then a prefix for reserved stems. Header
 * values are checked as visible ASCII before use, and the offset is parsed by hand so that only
 * plain digits within 64 bits pass.
 */
#include "files/save_names.h"

#include <algorithm>
#include <array>
#include <random>

#include "base/utf8.h"
#include "files/save_state.h"

namespace corvale {

// ---------------------------------------------------------------------------------------
// Names

bool is_dropped_from_shown_names(char32_t c) {
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  // Unicode's Bidi_Control set.
  const bool direction = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                         (c >= 0x2066 && c <= 0x2069);
  return control || direction;
}

namespace {

// A name that cleans to nothing gets the default; a reserved device stem gets the prefix, so
// "con.txt" becomes "Corvale-con.txt".
constexpr std::string_view kDefaultSaveName = "Corvale-download";
constexpr std::string_view kReservedPrefix = "Corvale-";
constexpr std::size_t kKeptNameChars = 140;
// The longest name, in bytes, that Linux file systems take (NAME_MAX).
constexpr std::size_t kNameMaxBytes = 255;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Control characters and direction controls dropped, the seven characters Windows refuses
// become "_", at most `limit` characters kept (dropped ones do not count).
std::u32string replace_reserved_file_name_chars(std::u32string_view chars, std::size_t limit) {
  static constexpr std::u32string_view kReplaced = U"<>:\"|?*";
  std::u32string out;
  for (char32_t c : chars) {
    if (out.size() >= limit) break;
    if (is_dropped_from_shown_names(c)) continue;
    out.push_back(kReplaced.find(c) != std::u32string_view::npos ? U'_' : c);
  }
  return out;
}

std::u32string trim_file_name(std::u32string_view chars) {
  auto trimmed = [](char32_t c) { return c == U'.' || is_white_space(c); };
  // Only leading and trailing full stops and white space go, so "  ..report.pdf. " becomes
  // "report.pdf". The backward search stops at `first`, so a name made only of trimmed characters
  // gives an empty string.
  auto first = std::find_if_not(chars.begin(), chars.end(), trimmed);
  auto last = std::find_if_not(chars.rbegin(), std::make_reverse_iterator(first), trimmed).base();
  return std::u32string(first, last);
}

std::size_t utf8_bytes(std::u32string_view chars) {
  std::size_t bytes = 0;
  // UTF-8 length per code point: under U+0080 one byte, under U+0800 two, under U+10000 three,
  // else four; "é" counts 2, "€" counts 3.
  for (char32_t c : chars) bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return bytes;
}

// The longest start of `chars` that takes at most `limit` bytes: cut between characters.
std::u32string_view cut_to_bytes(std::u32string_view chars, std::size_t limit) {
  std::size_t kept = 0;
  std::size_t bytes = 0;
  while (kept < chars.size()) {
    std::size_t next = utf8_bytes(chars.substr(kept, 1));
    // Stops at the first character that would pass the limit, so a 3-byte character with 2 bytes
    // left is left out whole, never split.
    if (bytes + next > limit) break;
    bytes += next;
    ++kept;
  }
  return chars.substr(0, kept);
}

// The name cut to at most `limit` bytes on a character boundary. The extension (from the
// last full stop) stays whole as long as some of the stem stays with it; the cut end is
// trimmed as the whole name is.
std::u32string fit_name_bytes(std::u32string_view name, std::size_t limit) {
  if (utf8_bytes(name) <= limit) return std::u32string(name);
  std::size_t dot = name.rfind(U'.');
  if (dot != std::u32string_view::npos && dot > 0) {
    std::u32string_view extension = name.substr(dot);
    std::size_t extension_bytes = utf8_bytes(extension);
    // Strictly less, so at least one byte stays for the stem. Example: a 300-byte stem with ".pdf"
    // and limit 255 keeps 251 bytes of stem, trimmed, then ".pdf".
    if (extension_bytes < limit) {
      std::u32string stem = trim_file_name(cut_to_bytes(name.substr(0, dot), limit - extension_bytes));
      // A cut stem that trims to nothing (all dots or spaces) falls through to cutting the whole
      // name, which may lose the extension.
      if (!stem.empty()) return stem + std::u32string(extension);
    }
  }
  return trim_file_name(cut_to_bytes(name, limit));
}

std::string to_utf8(std::u32string_view chars) {
  std::string text;
  for (char32_t c : chars) append_utf8(text, c);
  return text;
}

bool is_reserved_device_name(std::string stem) {
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kNames.begin(), kNames.end(), stem) != kNames.end()) return true;
  // Not a device, but a name the save dialog reads as the home folder.
  if (stem == "~") return true;
  // COM1 to COM9 and LPT1 to LPT9 only; "COM0" and "COM10" pass.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

Result<std::string> sanitize_download_name(std::string_view name) {
  // Measured on the raw bytes before any cleaning, so an over-long name is refused rather than
  // cut.
  if (name.size() > kMaxProposedNameBytes) return fail(std::string(kShorterName));
  // Both separators count, so "..\\..\\x.pdf" and "a/b/x.pdf" both keep "x.pdf".
  std::size_t separator = name.find_last_of("/\\");
  std::string_view last_part = separator == std::string_view::npos ? name : name.substr(separator + 1);
  auto kept = trim_file_name(replace_reserved_file_name_chars(decode_utf8_lossy(last_part), kKeptNameChars));
  if (kept.empty()) return std::string(kDefaultSaveName);
  // 140 characters can still be more bytes than a file name may have.
  std::string cleaned = to_utf8(fit_name_bytes(kept, kNameMaxBytes));
  // The stem ends at the first full stop, so "nul.tar.gz" is caught as "NUL"; with no full stop
  // the whole name is the stem.
  if (is_reserved_device_name(cleaned.substr(0, cleaned.find('.')))) {
    std::u32string prefixed(kReservedPrefix.begin(), kReservedPrefix.end());
    // Built from `kept` and fitted again, since the eight prefix characters may push the name past
    // 255 bytes.
    return to_utf8(fit_name_bytes(prefixed + kept, kNameMaxBytes));
  }
  return cleaned;
}

std::string new_save_token() {
  std::array<std::uint8_t, 16> bytes{};
  std::random_device device;  // the system's entropy source, not a seeded sequence
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    auto word = static_cast<std::uint32_t>(device());
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string token;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) token.push_back('-');
    token.push_back(kHex[bytes[i] >> 4]);
    token.push_back(kHex[bytes[i] & 0x0F]);
  }
  return token;
}

// ---------------------------------------------------------------------------------------
// Headers

bool is_save_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == 0x09 || (byte >= 0x20 && byte <= 0x7E);
  });
}

std::optional<std::uint64_t> parse_save_offset(std::string_view value) {
  if (!is_save_header_value(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  // "" and "+" alone are refused; leading zeros are accepted, so "007" is 7.
  if (value.empty()) return std::nullopt;
  std::uint64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: "18446744073709551615" is accepted, "18446744073709551616" is
    // refused at its last digit.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

namespace {

// The first header, in the container's order, whose name matches with ASCII letters compared
// without case; later headers of that name are not seen.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    bool same = key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
                  return lower(a) == lower(b);
                });
    if (same) return &value;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> read_save_token(const Headers& headers) {
  const std::string* value = find_header(headers, kSaveTokenHeader);
  if (value == nullptr || !is_save_header_value(*value)) return std::nullopt;
  return *value;
}

std::optional<std::uint64_t> read_save_offset(const Headers& headers) {
  const std::string* value = find_header(headers, kSaveOffsetHeader);
  // An absent header and a malformed value both give nothing.
  if (value == nullptr) return std::nullopt;
  return parse_save_offset(*value);
}

}  // namespace corvale
