/*
 * Checks the URL policy functions against one table of URLs, each row giving the answer expected
 * from all four for that URL. The first test parses each URL and runs it through the three
 * yes-or-no predicates and the main-window navigation decision. The second test passes raw strings
 * to the navigation decision and expects text that fails to parse to be denied.
 */
#include <gtest/gtest.h>

#include "base/url.h"
#include "shell/url_policy.h"

namespace corvale {
namespace {

// The fields follow the order in which the test checks them: maker_site, app_page, external, then
// the navigation decision.
struct PredicateCase {
  const char* url;
  bool maker_site;
  bool app_page;
  bool external;
  NavigationDecision navigation;
};

using D = NavigationDecision;

// Rows come in near pairs that differ in one detail. For example, port 443 and port 8443 on the
// same host give allow and open_in_browser. A user or password part gives deny for every function.
const PredicateCase kCases[] = {
    // The hosted service.
    {"https://www.corvale.app/", true, false, true, D::allow},
    {"https://corvale.app:443/tools/x", true, false, true, D::allow},
    {"https://www.corvale.studio/?app=desktop#x", true, false, true, D::allow},
    {"https://CORVALE.STUDIO/dashboard", true, false, true, D::allow},
    {"https://www.corvale.app:8443/", false, false, true, D::open_in_browser},
    {"https://user@www.corvale.app/", false, false, false, D::deny},
    {"https://:secret@www.corvale.app/", false, false, false, D::deny},
    {"http://www.corvale.app/", false, false, true, D::open_in_browser},
    {"https://other.corvale.app/", false, false, true, D::open_in_browser},
    // The sign-in hand-over leaves for the browser; longer paths stay.
    {"https://www.corvale.app/auth/desktop-sync", true, false, true, D::open_in_browser},
    {"https://corvale.app/auth/desktop-sync?code=1", true, false, true, D::open_in_browser},
    {"https://www.corvale.app/auth/desktop-sync/", true, false, true, D::allow},
    {"https://www.corvale.app/auth/desktop-sync/more", true, false, true, D::allow},
    // The application's own pages.
    {"corvale://localhost/", false, true, false, D::allow},
    {"corvale://localhost/index.html", false, true, false, D::allow},
    {"corvale://localhost/recovery.html#x", false, true, false, D::allow},
    {"corvale://localhost/index.html?", false, false, false, D::deny},
    {"corvale://localhost/index.html?x=1", false, false, false, D::deny},
    {"corvale://localhost/mini-tools.html", false, false, false, D::deny},
    {"corvale://elsewhere/index.html", false, false, false, D::deny},
    {"https://localhost/index.html", false, false, false, D::deny},
    // Links.
    {"https://elsewhere.test/page", false, false, true, D::open_in_browser},
    {"mailto:someone@example.com", false, false, true, D::open_in_browser},
    {"mailto:", false, false, false, D::deny},
    {"http://localhost:8080/", false, false, false, D::deny},
    {"http://127.0.0.1/", false, false, false, D::deny},
    {"http://[::1]:3000/", false, false, false, D::deny},
    {"http://app.localhost/", false, false, false, D::deny},
    {"http://127.0.0.2/", false, false, true, D::open_in_browser},  // only the names above are refused
    {"file:///etc/passwd", false, false, false, D::deny},
    {"ftp://example.com/", false, false, false, D::deny},
    {"data:text/html,hi", false, false, false, D::deny},
    {"about:blank", false, false, false, D::deny},
    {"javascript:alert(1)", false, false, false, D::deny},
};

TEST(UrlPolicy, PredicatesAndMainNavigation) {
  for (const auto& c : kCases) {
    // ASSERT rather than EXPECT, because the four checks below dereference the parsed URL and must
    // not run when parsing failed.
    auto url = parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    // Streaming c.url after each check names the failing row in the test output.
    EXPECT_EQ(is_maker_site_url(*url), c.maker_site) << c.url;
    EXPECT_EQ(is_app_page_url(*url), c.app_page) << c.url;
    EXPECT_EQ(is_external_link_allowed(*url), c.external) << c.url;
    EXPECT_EQ(decide_main_navigation(*url), c.navigation) << c.url;
  }
}

TEST(UrlPolicy, UnparsableUrlIsDenied) {
  // A space in the host and an empty string both fail to parse, so neither should be allowed.
  EXPECT_EQ(decide_main_navigation("https://a b/"), D::deny);
  EXPECT_EQ(decide_main_navigation(""), D::deny);
}

}  // namespace
}  // namespace corvale
