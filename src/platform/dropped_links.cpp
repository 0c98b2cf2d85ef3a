#include "platform/dropped_links.h"

#include "base/url.h"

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
  std::string kept(data);
  for (std::size_t start = 0; start < data.size();) {
    const auto newline = data.find('\n', start);
    const auto end = newline == std::string_view::npos ? data.size() : newline;
    const auto line = data.substr(start, end - start);
    if (!is_comment_or_blank(line) && !may_drop_address(line)) kept.replace(start, line.size(), line.size(), ' ');
    start = end + 1;
  }
  return kept;
}

std::string blank_refused_netscape_url(std::string_view data) {
  // The engine takes the first line that is not empty as the address.
  const auto first = data.find_first_not_of('\n');
  std::string_view address;
  if (first != std::string_view::npos) address = data.substr(first, data.find('\n', first) - first);
  return may_drop_address(address) ? std::string(data) : std::string(data.size(), ' ');
}

}  // namespace corvale
