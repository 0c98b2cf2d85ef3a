// The drop filter on any bytes, as each type the engine reads an address from. What the
// filter hands on is read back as WebKitGTK's GTK 3 drop target reads it: the whole buffer
// decoded as UTF-8 (bytes that do not decode give no text at all), split at newlines with
// the empty pieces left out; a Netscape URL's first piece taken as the address without a
// check that there is one; each piece of a uri-list trimmed, and read as an address unless
// it is then empty or a comment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "base/utf8.h"
#include "fuzz_check.h"
#include "platform/dropped_links.h"

namespace {

// What the engine trims off a uri-list's line: ASCII whitespace and the vertical tab, and
// past Latin-1 the characters of the bidirectional class WS.
bool engine_trims(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0x1680: case 0x2028: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string_view trimmed(std::u32string_view line) {
  while (!line.empty() && engine_trims(line.front())) line.remove_prefix(1);
  while (!line.empty() && engine_trims(line.back())) line.remove_suffix(1);
  return line;
}

std::vector<std::u32string_view> engine_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find(U'\n', start), text.size());
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A line the engine would take as an address, if it reads as one, is one the filter lets
// through.
void check_address(std::u32string_view line) {
  std::string address;
  for (char32_t c : line) corvale::append_utf8(address, c);
  if (corvale::parse_url(address)) FUZZ_CHECK(corvale::may_drop_address(address));
}

// The filter only writes spaces over the engine's copy, which keeps its length.
void check_only_blanked(std::string_view given, std::string_view kept) {
  FUZZ_CHECK(kept.size() == given.size());
  for (std::size_t i = 0; i < given.size(); ++i) FUZZ_CHECK(kept[i] == given[i] || kept[i] == ' ');
}

void check_uri_list(std::string_view given) {
  const std::string kept = corvale::blank_refused_uri_list(given);
  check_only_blanked(given, kept);
  for (std::size_t i = 0; i < given.size(); ++i) FUZZ_CHECK((given[i] == '\n') == (kept[i] == '\n'));
  const std::optional<std::u32string> text = corvale::decode_utf8(kept);
  FUZZ_CHECK(text.has_value());
  for (const auto line : engine_lines(*text)) {
    const auto address = trimmed(line);
    if (!address.empty() && address.front() != U'#') check_address(address);
  }
  FUZZ_CHECK(corvale::blank_refused_uri_list(kept) == kept);
}

void check_netscape_url(std::string_view given) {
  const std::string kept = corvale::blank_refused_netscape_url(given);
  check_only_blanked(given, kept);
  FUZZ_CHECK(kept == given || kept.find_first_not_of(' ') == std::string::npos);
  const std::optional<std::u32string> text = corvale::decode_utf8(kept);
  FUZZ_CHECK(text.has_value());
  if (kept.empty()) return;  // the engine reads nothing of empty data
  const auto lines = engine_lines(*text);
  FUZZ_CHECK(!lines.empty());
  check_address(lines.front());
  FUZZ_CHECK(corvale::blank_refused_netscape_url(kept) == kept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_uri_list(input);
  check_netscape_url(input);
  return 0;
}
