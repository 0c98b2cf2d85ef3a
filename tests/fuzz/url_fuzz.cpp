// The URL parser on any text, alone and against bases of each kind, with the navigation
// policy that reads its results. A URL it produces must read back as itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "base/url.h"
#include "shell/url_policy.h"

namespace {

void check_round_trip(const corvale::Url& url) {
  const std::string href = url.href();
  const auto again = corvale::parse_url(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->href() == href);
  (void)corvale::decide_main_navigation(url);
  (void)corvale::is_external_link_allowed(url);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const char* const kBases[] = {"https://www.corvale.app/tools/a?b#c", "file:///C:/dir/file",
                                       "sc://host/path", "non-spec:/..//p", "about:blank"};
  if (auto url = corvale::parse_url(input)) check_round_trip(*url);
  for (const char* base_text : kBases) {
    const auto base = corvale::parse_url(base_text);
    FUZZ_CHECK(base.has_value());
    if (auto url = corvale::parse_url(input, &*base)) check_round_trip(*url);
  }
  (void)corvale::percent_decode(input);
  return 0;
}
