/*
 * Assembles the start-up context: the configuration, its version parsed into three numbers, the
 * permission list and the compiled command access table. A version that does not parse, or a
 * pattern that does not compile, becomes an error result.
 */
#include "access/app_context.h"

#include <charconv>


namespace corvale {

namespace {

// Accepts exactly major.minor.patch in decimal, with no leading zeros and nothing after. For
// example, "1.4.0" gives {1, 4, 0}, while "01.4.0", "1.4" and "1.4.0-rc" fail. out changes only on
// success, and a number too large for unsigned also fails.
bool parse_version(std::string_view text, SemanticVersion& out) {
  unsigned parts[3] = {0, 0, 0};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, parts[i]);
    if (ec != std::errc() || next == p) return false;
    if (*p == '0' && next - p > 1) return false;  // no leading zeros
    p = next;
  }
  if (p != end) return false;
  out = SemanticVersion{parts[0], parts[1], parts[2]};
  return true;
}

}  // namespace

Result<AppContext> build_generated_context() {
  AppConfig config = app_config();
  SemanticVersion version;
  if (!parse_version(config.version, version)) return fail("invalid version " + config.version);
  auto access = CommandAccessTable::build();
  if (!access) return fail(access.error());
  return AppContext{std::move(config), version, app_permissions(), std::move(access).value()};
}

}  // namespace corvale
