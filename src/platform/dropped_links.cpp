#include "platform/dropped_links.h"

#include "base/url.h"
#include "base/utf8.h"

namespace corvale {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

// The engine trims each line of a uri-list and skips the empty ones and comments.
bool is_comment_or_blank(std::string_view line) {
  const auto first = line.find_first_not_of(kBlanks);
  return first == std::string_view::npos || line[first] == '#';
}

}  // namespace

bool may_drop_address(std::string_view address) {
  const auto url = parse_url(address);
  return url && url->scheme != "javascript" && url->scheme != "data";
}

std::string blank_refused_uri_list(std::string_view data) {
  // The engine decodes the whole list as UTF-8 and reads nothing of one that does not
  // decode; a newline is never part of a longer sequence, so blanking the lines that do
  // not decode leaves the rest readable.
  std::string kept(data);
  for (std::size_t start = 0; start < data.size();) {
    const auto newline = data.find('\n', start);
    const auto end = newline == std::string_view::npos ? data.size() : newline;
    const auto line = data.substr(start, end - start);
    const bool refused = !is_valid_utf8(line) || (!is_comment_or_blank(line) && !may_drop_address(line));
    if (refused) kept.replace(start, line.size(), line.size(), ' ');
    start = end + 1;
  }
  return kept;
}

std::string blank_refused_netscape_url(std::string_view data) {
  // The engine decodes the whole of it as UTF-8 and takes the first line that is not empty
  // as the address, without checking that there is one: data that does not decode, or
  // holds nothing but newlines, would end the process. Blanks are a line it reads as no URL.
  if (!is_valid_utf8(data)) return std::string(data.size(), ' ');
  const auto first = data.find_first_not_of('\n');
  std::string_view address;
  if (first != std::string_view::npos) address = data.substr(first, data.find('\n', first) - first);
  return may_drop_address(address) ? std::string(data) : std::string(data.size(), ' ');
}

}  // namespace corvale
