// WHATWG basic URL parser (no state override: the app never edits URL
// components in place, it always re-parses whole strings).
#include "base/url.h"

#include <idn2.h>

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/utf8.h"

namespace corvale {
namespace {

// Past the end of the input; outside the Unicode range so it never collides.
constexpr char32_t kEof = 0x110000;

// ---------------------------------------------------------------- characters

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Meaningful only for a character already accepted as a decimal or hex digit; callers check that
// first. Example: 'F' is lowered to 'f' and gives 15.
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// These code points are refused in every host, opaque or not.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL, on top of the host set.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------- UTF-8

std::string to_utf8(std::u32string_view s) {
  // Appends each code point's UTF-8 bytes. The reserve fits ASCII exactly and grows for longer
  // sequences.
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ---------------------------------------------------------------- percent-encoding

enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

bool in_query_set(char32_t c) { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }

bool in_path_set(char32_t c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

// Every code point below space or above '~' is encoded in every set, including all non-ASCII. The
// switch only adds each set's extra printable ASCII characters.
bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // every set includes the C0 control set
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return in_query_set(c);
    case EncodeSet::kSpecialQuery:
      return in_query_set(c) || c == '\'';
    case EncodeSet::kPath:
      return in_path_set(c);
    case EncodeSet::kUserinfo:
      // The range '[' to '^' covers '[', '\\', ']' and '^'.
      return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

// Each UTF-8 byte becomes %XX in upper-case hex. Example: U+00E9 gives "%C3%A9" in any set, a
// space gives "%20" in the path set, and 'a' is copied as is.
void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char b : bytes) {
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
}

// ---------------------------------------------------------------- schemes

bool is_special_scheme(std::string_view s) {
  // The scheme is lower-cased while it is read, so exact comparison is enough.
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// file and non-special schemes have no default, so an explicit port on them is always kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// ---------------------------------------------------------------- IPv4

std::vector<std::string_view> split(std::string_view s, char sep) {
  // Always returns at least one part: "" gives [""], "a." gives ["a",""], and "1..2" gives
  // ["1","","2"].
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// Values saturate here: anything above 2^32 is equally out of range.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The prefix picks the radix: "0x1F" gives 31, "010" gives 8, "10" gives 10. A bare "0x" gives 0,
// and a lone "0" stays decimal. A digit 8 or 9 in octal refuses. The cap keeps value * radix
// within 64 bits.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok = radix == 16 ? is_ascii_hex(c) : (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix);
    if (!ok) return std::nullopt;
    value = value * radix + static_cast<unsigned>(hex_value(c));
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// One trailing dot is ignored, so "1.2.3.4." tests "4", and "" gives false. When the last label is
// all digits or reads as an IPv4 number, such as "0x10", parse_host hands the host to parse_ipv4.
// A malformed address then fails instead of being kept as a domain.
bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  bool all_digits = !last.empty();
  for (char ch : last) all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  std::vector<std::string_view> parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t last_bits = 8 * (5 - numbers.size());
  if (numbers.back() >= (std::uint64_t{1} << last_bits)) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

// ---------------------------------------------------------------- IPv6

using Ipv6Address = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. p_ is the cursor, piece_ is the
// next piece to write, and compress_ is the piece index where "::" stood.
class Ipv6Parser {
 public:
  explicit Ipv6Parser(std::u32string_view input) : in_(input) {}

  // Trace "::1": p_ becomes 2, piece_ and compress_ become 1, "1" is stored at address_[1] and
  // piece_ becomes 2, then the swap loop moves it to address_[7].
  std::optional<Ipv6Address> parse() {
    if (at() == ':') {
      if (at(1) != ':') return std::nullopt;
      p_ += 2;
      compress_ = ++piece_;
    }
    while (at() != kEof) {
      // A ninth piece refuses.
      if (piece_ == 8) return std::nullopt;
      if (at() == ':') {
        // A second "::" refuses.
        if (compress_) return std::nullopt;
        ++p_;
        compress_ = ++piece_;
        continue;
      }
      unsigned value = 0;
      std::size_t length = 0;
      // At most four hex digits are read. A fifth is neither ':' nor the end, so it refuses below.
      while (length < 4 && is_ascii_hex(at())) {
        value = value * 16 + static_cast<unsigned>(hex_value(at()));
        ++p_, ++length;
      }
      // A '.' means the digits just read begin a dotted quad, so p_ is rewound to read them again
      // as decimal.
      if (at() == '.') {
        if (length == 0) return std::nullopt;
        p_ -= length;
        if (!parse_embedded_ipv4()) return std::nullopt;
        break;
      }
      if (at() == ':') {
        ++p_;
        // A single colon at the end of the address refuses.
        if (at() == kEof) return std::nullopt;
      } else if (at() != kEof) {
        return std::nullopt;
      }
      address_[piece_++] = static_cast<std::uint16_t>(value);
    }
    // The pieces written after compress_ are swapped, last first, to the end of the array, and the
    // zeros left in the gap stand for "::". Without "::" exactly eight pieces are required.
    if (compress_) {
      int swaps = piece_ - *compress_;
      int index = 7;
      while (index != 0 && swaps > 0) {
        std::swap(address_[index], address_[*compress_ + swaps - 1]);
        --index, --swaps;
      }
    } else if (piece_ != 8) {
      return std::nullopt;
    }
    return address_;
  }

 private:
  // Past the end it returns kEof, so lookahead never reads outside in_.
  char32_t at(std::size_t ahead = 0) const {
    return p_ + ahead < in_.size() ? in_[p_ + ahead] : kEof;
  }

  // The trailing dotted-quad form ("::ffff:1.2.3.4") fills the last two pieces.
  bool parse_embedded_ipv4() {
    // The quad needs two free pieces, so piece_ may be at most 6.
    if (piece_ > 6) return false;
    int numbers_seen = 0;
    while (at() != kEof) {
      if (numbers_seen > 0) {
        if (at() != '.' || numbers_seen >= 4) return false;
        ++p_;
      }
      if (!is_ascii_digit(at())) return false;
      std::optional<unsigned> part;
      while (is_ascii_digit(at())) {
        const unsigned digit = at() - '0';
        if (!part) {
          part = digit;
        } else if (*part == 0) {
          return false;  // no leading zeros
        } else {
          part = *part * 10 + digit;
        }
        if (*part > 255) return false;
        ++p_;
      }
      address_[piece_] = static_cast<std::uint16_t>(address_[piece_] * 0x100 + *part);
      ++numbers_seen;
      if (numbers_seen == 2 || numbers_seen == 4) ++piece_;
    }
    // Fewer than four numbers, as in "::1.2.3", refuse.
    return numbers_seen == 4;
  }

  std::u32string_view in_;
  std::size_t p_ = 0;
  Ipv6Address address_{};
  int piece_ = 0;
  std::optional<int> compress_;
};

std::string serialize_ipv6(const Ipv6Address& a) {
  // The first longest run of two or more zero pieces becomes "::".
  int best_start = -1;
  // best_len starts at 1 so only runs of two or more zeros qualify, and the strict '>' keeps the
  // first of equal runs: [1,0,0,2,0,0,3,4] gives "[1::2:0:0:3:4]".
  int best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) best_start = i, best_len = j - i;
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // At index 0 both colons are written; anywhere else the previous piece already wrote one. A
      // run to the end, as in [1,0,0,0,0,0,0,0], gives "[1::]".
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    // Leading zero nibbles are skipped. shift 0 always prints, so a zero piece shows as "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (a[i] >> shift) & 0xF;
      if (nibble != 0 || started || shift == 0) {
        out.push_back(kHex[nibble]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// ---------------------------------------------------------------- domains

bool is_full_stop(char32_t c) { return c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61; }

// Matches "xn--" in any letter case.
bool starts_with_ace_prefix(std::u32string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// UTS #46 ToASCII (non-transitional, no STD3 rules, no DNS length check).
// Plain ASCII labels only need lower-casing; the rest go through libidn2
// one label at a time so that its DNS-oriented checks do not reject ASCII
// labels the URL Standard accepts.
std::optional<std::string> label_to_ascii(std::u32string_view label) {
  // A label starting "xn--" goes through libidn2 even when it is all ASCII. An empty label between
  // dots is ASCII and stays empty.
  bool ascii = true;
  for (char32_t c : label) ascii = ascii && c < 0x80;
  if (ascii && !starts_with_ace_prefix(label)) return ascii_lowercase(to_utf8(label));

  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(to_utf8(label).c_str(), &converted,
                                  IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Any libidn2 error refuses the whole domain. The result is copied into a std::string before
  // idn2_free releases libidn2's buffer.
  if (rc != IDN2_OK) return std::nullopt;
  std::string result = ascii_lowercase(converted);
  idn2_free(converted);
  return result;
}

// Example "Example。COM": split at U+3002, the labels "Example" and "COM" are lowered and joined
// with '.' to give "example.com".
std::optional<std::string> domain_to_ascii(std::string_view domain_utf8) {
  const auto domain = decode_utf8(domain_utf8);
  if (!domain) return std::nullopt;  // would decode to U+FFFD, which IDNA rejects
  // ASCII passes through the mapping unchanged, so a forbidden one fails
  // either way; checking first also keeps a NUL from cutting a label short.
  for (char32_t c : *domain) {
    if (c < 0x80 && is_forbidden_domain_code_point(c)) return std::nullopt;
  }

  std::string result;
  std::size_t start = 0;
  // Running i up to size() makes the last label end at the end of the input.
  for (std::size_t i = 0; i <= domain->size(); ++i) {
    if (i < domain->size() && !is_full_stop((*domain)[i])) continue;
    const auto label = label_to_ascii(std::u32string_view(*domain).substr(start, i - start));
    if (!label) return std::nullopt;
    result += *label;
    if (i < domain->size()) result.push_back('.');
    start = i + 1;
  }
  // An empty input gives an empty result, which refuses.
  if (result.empty()) return std::nullopt;
  // The second check catches forbidden characters that the conversion itself produced.
  for (char ch : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  return result;
}

// ---------------------------------------------------------------- hosts

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  // Used for non-special schemes. Controls and non-ASCII are percent-encoded rather than mapped,
  // and forbidden host characters refuse.
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    percent_encode(out, c, EncodeSet::kC0Control);
  }
  return out;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    const auto address = Ipv6Parser(input.substr(1, input.size() - 2)).parse();
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);

  const auto ascii = domain_to_ascii(percent_decode(to_utf8(input)));
  if (!ascii) return std::nullopt;
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------- paths

template <typename String>
bool is_windows_drive_letter(const String& s) {
  // A template so it serves both the u32string host buffer and std::string path segments. It
  // accepts '|' as well as ':' after the letter.
  return s.size() == 2 && is_ascii_alpha(static_cast<char32_t>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool is_single_dot_segment(std::string_view s) {
  // Compares in lower case, so "%2E" counts the same as ".".
  return s == "." || (s.size() == 3 && ascii_lowercase(s) == "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  // Anything longer than six characters cannot be one of the four spellings.
  if (s.size() > 6) return false;
  const std::string lower = ascii_lowercase(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// ---------------------------------------------------------------- parser

// A URL record while parsing: the path is kept as a list of segments.
struct Record {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // Segments without slashes; to_url joins them.
  std::vector<std::string> path;
  std::string opaque_path;
  // When set, opaque_path is used and path is ignored.
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }
};

// The braces follow Record's field order and leave path and opaque_path empty until the branch
// below fills the one in use. A flat path "/a/b" becomes ["a","b"], "/" becomes [""], and "" stays
// empty.
Record to_record(const Url& url) {
  Record r{url.scheme, url.username, url.password, url.host, url.port, {}, {}, url.opaque_path,
           url.query,  url.fragment};
  if (url.opaque_path) {
    r.opaque_path = url.path;
  } else if (!url.path.empty()) {
    std::string_view path = url.path;
    if (path.front() == '/') path.remove_prefix(1);
    for (std::string_view segment : split(path, '/')) r.path.emplace_back(segment);
  }
  return r;
}

// Each segment gets a leading '/': ["a",""] becomes "/a/", and no segments give an empty path.
Url to_url(Record&& r) {
  Url url;
  url.scheme = std::move(r.scheme);
  url.username = std::move(r.username);
  url.password = std::move(r.password);
  url.host = std::move(r.host);
  url.port = r.port;
  url.opaque_path = r.has_opaque_path;
  if (r.has_opaque_path) {
    url.path = std::move(r.opaque_path);
  } else {
    for (const std::string& segment : r.path) url.path += "/" + segment;
  }
  url.query = std::move(r.query);
  url.fragment = std::move(r.fragment);
  return url;
}

enum class State {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority, kRelative,
  kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes, kAuthority, kHost,
  kPort, kFile, kFileSlash, kFileHost, kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// A one-shot state machine: run() is called once. base_ points at a Record owned by parse_url's
// frame, which outlives the run.
class Parser {
 public:
  Parser(std::u32string input, const Record* base) : input_(std::move(input)), base_(base) {}

  // step() sees each code point once, then once more as kEof when pointer_ reaches the end. A
  // state that calls back() makes the next increment re-read the same code point in its new state.
  // Any false ends the whole parse.
  std::optional<Url> run() {
    const auto end = static_cast<std::ptrdiff_t>(input_.size());
    for (;;) {
      if (!step(at(pointer_))) return std::nullopt;
      if (pointer_ >= end) break;
      ++pointer_;
    }
    return to_url(std::move(url_));
  }

 private:
  // Indexes before the start or past the end return kEof instead of reading input_.
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(input_.size()) ? input_[static_cast<std::size_t>(i)]
                                                                    : kEof;
  }
  char32_t next() const { return at(pointer_ + 1); }
  void back() { --pointer_; }
  // A backslash counts as a slash only in special schemes.
  bool is_slash(char32_t c) const { return c == '/' || (url_.special() && c == '\\'); }
  bool ends_authority(char32_t c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  // emplace sets an empty string, so a query copied from the base is dropped when a new '?' starts
  // one.
  void start_query() { url_.query.emplace(), state_ = State::kQuery; }
  void start_fragment() { url_.fragment.emplace(), state_ = State::kFragment; }

  bool base_is_file() const { return base_ && base_->scheme == "file"; }

  // True for "C:" or "C|" followed by the end, '/', '\\', '?' or '#'; "C:x" does not count.
  bool remaining_starts_with_drive_letter() const {
    const char32_t first = at(pointer_);
    const char32_t second = at(pointer_ + 1);
    const char32_t third = at(pointer_ + 2);
    return is_ascii_alpha(first) && (second == ':' || second == '|') &&
           (third == kEof || third == '/' || third == '\\' || third == '?' || third == '#');
  }

  // A file path holding only a normalized drive letter such as "C:" keeps it, so ".." cannot
  // remove the drive.
  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 1 &&
        is_normalized_windows_drive_letter(url_.path[0])) {
      return;
    }
    if (!url_.path.empty()) url_.path.pop_back();
  }

  bool step(char32_t c) {
    switch (state_) {
      case State::kSchemeStart: return scheme_start(c);
      case State::kScheme: return scheme(c);
      case State::kNoScheme: return no_scheme(c);
      case State::kSpecialRelativeOrAuthority: return special_relative_or_authority(c);
      case State::kPathOrAuthority: return path_or_authority(c);
      case State::kRelative: return relative(c);
      case State::kRelativeSlash: return relative_slash(c);
      case State::kSpecialAuthoritySlashes: return special_authority_slashes(c);
      case State::kSpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes(c);
      case State::kAuthority: return authority(c);
      case State::kHost: return host(c);
      case State::kPort: return port(c);
      case State::kFile: return file(c);
      case State::kFileSlash: return file_slash(c);
      case State::kFileHost: return file_host(c);
      case State::kPathStart: return path_start(c);
      case State::kPath: return path(c);
      case State::kOpaquePath: return opaque_path(c);
      case State::kQuery: return query(c);
      case State::kFragment: return fragment(c);
    }
    return false;
  }

  // If the first character is not a letter, back() lets no_scheme see the same character.
  bool scheme_start(char32_t c) {
    if (is_ascii_alpha(c)) {
      buffer_.push_back(ascii_lower(c));
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      back();
    }
    return true;
  }

  bool scheme(char32_t c) {
    if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_.push_back(ascii_lower(c));
      return true;
    }
    // pointer_ -1 becomes 0 after run()'s increment, so the whole input is read again from the
    // start.
    if (c != ':') {  // not a scheme after all: start over as a relative reference
      buffer_.clear();
      state_ = State::kNoScheme;
      pointer_ = -1;
      return true;
    }
    url_.scheme = to_utf8(buffer_);
    buffer_.clear();
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (url_.special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (next() == '/') {
      state_ = State::kPathOrAuthority;
      ++pointer_;
    } else {
      url_.has_opaque_path = true;
      state_ = State::kOpaquePath;
    }
    return true;
  }

  bool no_scheme(char32_t c) {
    // Without a base there is nothing to resolve against. A base with an opaque path accepts only
    // a fragment, so its path and query are copied and a new fragment begins.
    if (!base_ || (base_->has_opaque_path && c != '#')) return false;
    if (base_->has_opaque_path) {
      url_.scheme = base_->scheme;
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      start_fragment();
    } else {
      state_ = base_is_file() ? State::kFile : State::kRelative;
      back();
    }
    return true;
  }

  bool special_relative_or_authority(char32_t c) {
    if (c == '/' && next() == '/') {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kRelative;
      back();
    }
    return true;
  }

  bool path_or_authority(char32_t c) {
    if (c == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      back();
    }
    return true;
  }

  bool relative(char32_t c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::kRelativeSlash;
      return true;
    }
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path();
      state_ = State::kPath;
      back();
    }
    return true;
  }

  bool relative_slash(char32_t c) {
    if (url_.special() && is_slash(c)) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::kAuthority;
    } else {
      // Here a single '/' was followed by a path, so the base's credentials and host are kept but
      // its path is not.
      url_.username = base_->username;
      url_.password = base_->password;
      url_.host = base_->host;
      url_.port = base_->port;
      state_ = State::kPath;
      back();
    }
    return true;
  }

  // Missing slashes only back up, so "http:h" also reaches the authority.
  bool special_authority_slashes(char32_t c) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    if (c == '/' && next() == '/') {
      ++pointer_;
    } else {
      back();
    }
    return true;
  }

  bool special_authority_ignore_slashes(char32_t c) {
    if (c != '/' && c != '\\') {
      state_ = State::kAuthority;
      back();
    }
    return true;
  }

  // Example "a:b@c@h": the first '@' splits the buffer "a:b" into username "a" and password "b".
  // The second turns "c" into "%40c", which is appended to the password, giving "b%40c".
  bool authority(char32_t c) {
    if (c == '@') {
      // Only the last '@' ends the user info; earlier ones belong to it.
      if (at_sign_seen_) buffer_.insert(0, U"%40");
      at_sign_seen_ = true;
      for (char32_t cp : buffer_) {
        if (cp == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username, cp, EncodeSet::kUserinfo);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return false;
      // The +1 covers the terminator. The buffer holds only the text after the last '@', so after
      // run()'s increment the host state starts on its first character.
      pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;  // re-read it as the host
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_.push_back(c);
    }
    return true;
  }

  bool host(char32_t c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::kPort;
    } else if (ends_authority(c)) {
      // back() lets path_start see the terminator.
      back();
      if (url_.special() && buffer_.empty()) return false;
      if (!take_host()) return false;
      state_ = State::kPathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_.push_back(c);
    }
    return true;
  }

  bool take_host() {
    auto parsed = parse_host(buffer_, !url_.special());
    if (!parsed) return false;
    url_.host = std::move(parsed);
    buffer_.clear();
    return true;
  }

  bool port(char32_t c) {
    if (is_ascii_digit(c)) {
      buffer_.push_back(c);
      return true;
    }
    // A non-digit that does not end the authority, as in "h:8a", refuses.
    if (!ends_authority(c)) return false;
    if (!buffer_.empty()) {
      std::uint32_t value = 0;
      for (char32_t digit : buffer_) {
        value = value * 10 + (digit - '0');
        if (value > 65535) return false;
      }
      const auto port_number = static_cast<std::uint16_t>(value);
      if (default_port(url_.scheme) == port_number) {
        url_.port.reset();
      } else {
        url_.port = port_number;
      }
      buffer_.clear();
    }
    state_ = State::kPathStart;
    back();
    return true;
  }

  bool file(char32_t c) {
    url_.scheme = "file";
    url_.host = "";
    // Without a file base, "file:x" goes straight to the path, with an empty host.
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
      return true;
    }
    if (!base_is_file()) {
      state_ = State::kPath;
      back();
      return true;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      // A drive letter in the input replaces the base path entirely; otherwise the last base
      // segment is dropped, as in relative().
      if (remaining_starts_with_drive_letter()) {
        url_.path.clear();
      } else {
        shorten_path();
      }
      state_ = State::kPath;
      back();
    }
    return true;
  }

  bool file_slash(char32_t c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
      return true;
    }
    if (base_is_file()) {
      url_.host = base_->host;
      if (!remaining_starts_with_drive_letter() && !base_->path.empty() &&
          is_normalized_windows_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::kPath;
    back();
    return true;
  }

  bool file_host(char32_t c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_.push_back(c);
      return true;
    }
    back();
    if (is_windows_drive_letter(buffer_)) {
      // "file://C|/" names a drive, not a host: it becomes the first segment.
      path_buffer_ = to_utf8(buffer_);
      buffer_.clear();
      state_ = State::kPath;
      return true;
    }
    if (buffer_.empty()) {
      url_.host = "";
    } else {
      if (!take_host()) return false;
      if (url_.host == "localhost") url_.host = "";
    }
    state_ = State::kPathStart;
    return true;
  }

  bool path_start(char32_t c) {
    if (url_.special()) {
      state_ = State::kPath;
      if (c != '/' && c != '\\') back();
    } else if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      state_ = State::kPath;
      if (c != '/') back();
    }
    return true;
  }

  // Trace "/a/./b/../c": "a" is pushed, "." before a slash adds nothing, "b" is pushed, ".."
  // removes it, "c" is pushed, giving ["a","c"]. A final dot segment adds an empty one, so "/a/.."
  // gives [""], serialized "/".
  bool path(char32_t c) {
    const bool slash = is_slash(c);
    if (!(c == kEof || slash || c == '?' || c == '#')) {
      percent_encode(path_buffer_, c, EncodeSet::kPath);
      return true;
    }
    if (is_double_dot_segment(path_buffer_)) {
      shorten_path();
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot_segment(path_buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      // Only the first segment of a file path is normalized to a drive letter.
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(path_buffer_)) {
        path_buffer_[1] = ':';
      }
      url_.path.push_back(path_buffer_);
    }
    path_buffer_.clear();
    if (c == '?') start_query();
    if (c == '#') start_fragment();
    return true;
  }

  // The opaque path stays one unsplit string and ends only at '?' or '#'.
  bool opaque_path(char32_t c) {
    if (c == '#') {
      start_fragment();
    } else if (c == '?') {
      start_query();
    } else if (c == ' ') {
      // Keeps the path from ending in a bare space once query or fragment go.
      url_.opaque_path += (next() == '?' || next() == '#') ? "%20" : " ";
    } else if (c != kEof) {
      percent_encode(url_.opaque_path, c, EncodeSet::kC0Control);
    }
    return true;
  }

  // In special schemes the apostrophe is encoded as well.
  bool query(char32_t c) {
    if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      percent_encode(*url_.query, c, url_.special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
    }
    return true;
  }

  bool fragment(char32_t c) {
    if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::kFragment);
    return true;
  }

  std::u32string input_;
  const Record* base_;
  Record url_;
  State state_ = State::kSchemeStart;
  std::ptrdiff_t pointer_ = 0;
  std::u32string buffer_;    // scheme, authority, host and port text
  std::string path_buffer_;  // current path segment, already percent-encoded
  // Both flags persist across every '@', so text after an earlier ':' keeps going to the password.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// The byte is compared unsigned, so UTF-8 bytes at or above 0x80 are never stripped.
bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }

}  // namespace

// '%' is decoded only when two hex digits follow it: "%41" gives "A", while "%zz" and a trailing
// "%4" are copied unchanged. The decoded bytes may not be valid UTF-8; domain_to_ascii refuses
// such text.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(static_cast<unsigned char>(in[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(in[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(in[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(in[i + 2]))));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Appended piece by piece: GCC 12 warns (-Wrestrict) about a literal added to a
// temporary string when optimising, although that code is sound.
std::string Url::serialize_without_fragment() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out.append(":").append(password);
      out.push_back('@');
    }
    out += *host;
    if (port) out.append(":").append(std::to_string(*port));
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";  // without it "//x" would read back as a host
  }
  out += path;
  if (query) out.append("?").append(*query);
  return out;
}

std::string Url::href() const {
  std::string out = serialize_without_fragment();
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view input, const Url* base) {
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(input.size());
  for (char ch : input) {
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned.push_back(ch);
  }
  auto code_points = decode_utf8(cleaned);
  if (!code_points) return std::nullopt;

  std::optional<Record> base_record;
  if (base) base_record = to_record(*base);
  return Parser(std::move(*code_points), base_record ? &*base_record : nullptr).run();
}

}  // namespace corvale
