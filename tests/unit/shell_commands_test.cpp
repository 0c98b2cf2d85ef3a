/*
 * Tests the shell's gates for window actions, outward links and main-window navigation through
 * AppFixture's fake platform_, which records launched programs and each window's requests.
 * require_main_window_action admits only the window labelled "main", and only on a service page or
 * on the app's index or recovery page. open_external checks that caller before it parses the link,
 * refuses links carrying credentials, file links and loopback links, and hands the re-serialised
 * URL to the browser. on_main_navigation and on_main_new_window keep service pages inside the main
 * window and send other allowed links to the browser only when the LaunchPermit agrees.
 */
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "shell/desktop_shell.h"

namespace corvale {
namespace {

using testing::AppFixture;

// Adds nothing to AppFixture; the TEST_F cases below use its platform_, call and rejection
// helpers.
class ShellCommandsTest : public AppFixture {
 protected:
};

TEST(RequireMainWindowAction, AdmitsMainWindowOnServiceAndAppPagesOnly) {
  struct Case {
    const char* label;
    const char* url;
    const char* error;  // nullptr: admitted
  };
  // A query string on an app page, a foreign host or another window label are all refused with one
  // sentence, while a blank address gets its own sentence whatever the label.
  const Case cases[] = {
      {"main", "https://www.corvale.app/tools/a", nullptr},
      {"main", "corvale://localhost/index.html", nullptr},
      {"main", "corvale://localhost/recovery.html", nullptr},
      {"main", "corvale://localhost/index.html?x", "This action is unavailable here."},
      {"main", "https://elsewhere.test/", "This action is unavailable here."},
      {"mini-tools", "https://www.corvale.app/", "This action is unavailable here."},
      {"main", "", "Could not open this app action."},
      {"mini-tools", "", "Could not open this app action."},  // the address is read first
  };
  for (const auto& c : cases) {
    auto result = require_main_window_action(Caller{c.label, c.url});
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << c.label << " " << c.url;
    } else {
      // On an unexpected success the expected sentence is compared against "", which fails with a
      // readable message instead of calling error() on a success.
      EXPECT_EQ(result.ok() ? "" : result.error(), c.error) << c.label << " " << c.url;
    }
  }
}

TEST_F(ShellCommandsTest, OpenExternalChecksCallerThenLink) {
  struct Case {
    const char* label;
    const char* page;
    const char* url;
    const char* error;  // nullptr: opened
  };
  // The caller is judged first: mini-tools or the app's own index page is refused whatever the
  // link, and a blank page address yields "Could not check this window."; only an admitted caller
  // has its link parsed and judged.
  const Case cases[] = {
      {"main", "https://www.corvale.app/x", "https://elsewhere.test/a b#frag", nullptr},
      {"main", "https://www.corvale.app/x", "mailto:help@corvale.app", nullptr},
      {"mini-tools", "https://www.corvale.app/x", "https://elsewhere.test/", "This link cannot be opened here."},
      {"main", "", "https://elsewhere.test/", "Could not check this window."},
      {"main", "corvale://localhost/index.html", "https://elsewhere.test/", "This link cannot be opened here."},
      {"main", "https://www.corvale.app/x", "not a url", "This link is invalid."},
      {"main", "https://www.corvale.app/x", "https://user:pw@www.corvale.app/", "This link cannot be opened."},
      {"main", "https://www.corvale.app/x", "file:///etc/passwd", "This link cannot be opened."},
      {"main", "https://www.corvale.app/x", "http://localhost:8000/", "This link cannot be opened."},
  };
  for (const auto& c : cases) {
    auto reply = open_external(platform_, Caller{c.label, c.page}, c.url);
    if (c.error == nullptr) {
      EXPECT_TRUE(std::holds_alternative<Json>(reply)) << c.url << ": " << rejection(reply);
    } else {
      EXPECT_EQ(rejection(reply), c.error) << c.label << " " << c.page << " " << c.url;
    }
  }
  // Links are handed over re-serialised from the parsed URL, fragment included.
  EXPECT_EQ(platform_.launched(),
            (std::vector<std::string>{"https://elsewhere.test/a%20b#frag", "mailto:help@corvale.app"}));
}

TEST_F(ShellCommandsTest, OpenExternalReportsABrowserThatCannotStart) {
  // The fake launcher is made to fail, and open_external turns that failure into its own sentence.
  platform_.launch_fails = true;
  EXPECT_EQ(rejection(call("open_external", Json{{"url", "https://elsewhere.test/"}})),
            "Could not open your browser.");
}

TEST_F(ShellCommandsTest, OpenExternalRoundTripThroughTheDispatcher) {
  // Through the dispatcher a success replies JSON null; the same command from the app's local
  // index page is stopped by the ACL before open_external runs.
  EXPECT_EQ(std::get<Json>(call("open_external", Json{{"url", "https://elsewhere.test/"}})),
            Json(nullptr));
  EXPECT_EQ(rejection(call("open_external", Json{{"url", "https://elsewhere.test/"}}, "main",
                           "corvale://localhost/index.html")),
            "Command open_external not allowed by ACL");
}

TEST_F(ShellCommandsTest, MainNavigationHandsLinksToTheBrowser) {
  const LaunchPermit yes = [] { return true; };
  // True lets the main window load the page itself and false blocks it; the launched list below
  // shows which blocked links went to the browser: the desktop-sync page and the foreign host did,
  // the file and credential links did not.
  EXPECT_TRUE(on_main_navigation(platform_, "https://www.corvale.app/tools/a", yes));
  EXPECT_TRUE(on_main_navigation(platform_, "corvale://localhost/recovery.html", yes));
  EXPECT_FALSE(on_main_navigation(platform_, "https://www.corvale.app/auth/desktop-sync?x=1", yes));
  EXPECT_FALSE(on_main_navigation(platform_, "https://elsewhere.test/", yes));
  EXPECT_FALSE(on_main_navigation(platform_, "file:///etc/passwd", yes));
  EXPECT_FALSE(on_main_navigation(platform_, "https://user@www.corvale.app/", yes));
  platform_.launch_fails = true;  // denied all the same, nothing reported
  EXPECT_FALSE(on_main_navigation(platform_, "https://elsewhere.test/b", yes));
  // The failed launch of elsewhere.test/b is still recorded as an attempt.
  EXPECT_EQ(platform_.launched(),
            (std::vector<std::string>{"https://www.corvale.app/auth/desktop-sync?x=1", "https://elsewhere.test/",
                                      "https://elsewhere.test/b"}));
}

// The permit is asked only when a program would start, and a refusal starts nothing.
TEST_F(ShellCommandsTest, ProgramsStartOnlyWithThePermit) {
  int asked = 0;
  const LaunchPermit no = [&asked] { ++asked; return false; };
  EXPECT_TRUE(on_main_navigation(platform_, "https://www.corvale.app/tools/a", no));
  EXPECT_FALSE(on_main_navigation(platform_, "file:///etc/passwd", no));
  // Neither the in-window page nor the blocked file link asks for the permit.
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(on_main_navigation(platform_, "https://elsewhere.test/", no));
  EXPECT_FALSE(on_main_navigation(platform_, "mailto:a@example.com", no));
  auto main = platform_.add_window("main", "https://www.corvale.app/");
  on_main_new_window(platform_, platform_, "https://elsewhere.test/x", no);
  on_main_new_window(platform_, platform_, "https://corvale.app/tools/b", no);  // stays in the main window
  // The two external links and the external new-window request each asked once, while the
  // service-page request went to the main window without asking.
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(platform_.launched().empty());
  EXPECT_EQ(main->requests(), std::vector<std::string>{"navigate https://corvale.app/tools/b"});
}

TEST_F(ShellCommandsTest, MailLinksReachTheMailClientWithoutFileFields) {
  const LaunchPermit yes = [] { return true; };
  // Fields named attach or attachment are dropped whatever their letter case, while subject and
  // body keep their encoding; once no field remains, the question mark goes too.
  EXPECT_FALSE(on_main_navigation(
      platform_, "mailto:a@example.com?subject=Hi&attach=/etc/passwd&ATTACHMENT=file:///etc/shadow&body=x%26y", yes));
  EXPECT_EQ(std::get<Json>(call("open_external", Json{{"url", "mailto:b@example.com?Attach=~/.ssh/id_rsa"}})),
            Json(nullptr));
  EXPECT_EQ(platform_.launched(),
            (std::vector<std::string>{"mailto:a@example.com?subject=Hi&body=x%26y", "mailto:b@example.com"}));
}

TEST_F(ShellCommandsTest, NewWindowRequestsNeverOpenAWindow) {
  const LaunchPermit yes = [] { return true; };
  on_main_new_window(platform_, platform_, "https://www.corvale.app/pricing", yes);  // no main window yet: nothing
  auto main = platform_.add_window("main", "https://www.corvale.app/");
  on_main_new_window(platform_, platform_, "https://corvale.app/tools/b", yes);
  on_main_new_window(platform_, platform_, "https://www.corvale.app/auth/desktop-sync", yes);
  on_main_new_window(platform_, platform_, "https://elsewhere.test/x", yes);
  on_main_new_window(platform_, platform_, "javascript:alert(1)", yes);
  on_main_new_window(platform_, platform_, "corvale://localhost/index.html", yes);
  // Only the service tool page, given here without www, becomes a navigation of the main window;
  // desktop-sync and the foreign host go to the browser, and the javascript and app-local
  // addresses are dropped.
  EXPECT_EQ(main->requests(), std::vector<std::string>{"navigate https://corvale.app/tools/b"});
  EXPECT_EQ(platform_.launched(),
            (std::vector<std::string>{"https://www.corvale.app/auth/desktop-sync", "https://elsewhere.test/x"}));
}

}  // namespace
}  // namespace corvale
