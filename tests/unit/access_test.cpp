/*
 * Checks the command access table against the command rules it is built from: for every rule, both
 * window labels and each sample page, `admits` must agree with what the rule's window, `service`
 * and `app_local` fields give through `expected`. Further tests pin chosen commands to their
 * window and page kind, require exact-case names, count each command's entries, check the
 * generated permission identifiers and two sets, compare the security policy, user agent and site
 * URL as exact text, and check how URL patterns complete and match. `rule_of` and `expected` read
 * only `command_rules()`, so the table is always judged against the rules and not against itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "access/app_context.h"
#include "access/command_access.h"

namespace corvale {
namespace {

// Who may call these is pinned here as well as in the table: the save road and the hand-over
// to the browser come only from service pages, the mini tools' commands only from their own
// window on its own page.
const std::set<std::string> kServiceOnly = {"begin_download", "cancel_download", "finish_download",
                                            "open_external",  "reveal_download", "write_download",
                                            "desktop_quick_drop"};
const std::set<std::string> kMiniTools = {"desktop_mini_action", "desktop_mini_data", "desktop_mini_save_note"};

// Linear search for the first rule with this exact name; nullptr when none, which the pinned tests
// turn into a named failure rather than a crash.
const CommandRule* rule_of(std::string_view command) {
  for (const auto& rule : command_rules()) {
    if (rule.command == command) return &rule;
  }
  return nullptr;
}

// The kind a sample URL stands for; `refused` means no rule's flags can admit it.
enum class Page { service, app_local, refused };

struct PageCase {
  const char* url;
  Page kind;
};

// Each refused entry differs from an admitted one in a single part (sub-domain, scheme, port, a
// suffix after the host, a missing dot, another app-local form), while an explicit default port
// 443 still counts as a service page.
const PageCase kPages[] = {
    {"https://www.corvale.app/", Page::service},
    {"https://corvale.app/tools/x?app=desktop#top", Page::service},
    {"https://www.corvale.studio/dashboard", Page::service},
    {"https://corvale.studio:443/a/b?c", Page::service},
    {"https://other.corvale.app/", Page::refused},         // another sub-domain
    {"http://www.corvale.app/", Page::refused},            // plain http
    {"https://www.corvale.app:8443/", Page::refused},      // another port
    {"https://www.corvale.app.elsewhere.test/", Page::refused},  // near miss
    {"https://wwwcorvale.app/", Page::refused},
    {"corvale://localhost/index.html", Page::app_local},
    {"corvale://localhost/recovery.html", Page::app_local},
    {"corvale://localhost/mini-tools.html", Page::app_local},
    {"http://corvale.localhost/index.html", Page::refused},  // no second app-local form
    {"not a url", Page::refused},
};

// A refused page or another window gives false; otherwise the rule's `app_local` flag decides on
// app-local pages and its `service` flag on service pages. For a rule with window "main", service
// only: "main" on the start page gives false, "main" on a service page gives true.
bool expected(const CommandRule& rule, const std::string& window, Page page) {
  if (page == Page::refused || window != rule.window) return false;
  return page == Page::app_local ? rule.app_local : rule.service;
}

// Every rule is tried from both windows on every sample page; the same label is passed for both
// window arguments of `admits`.
TEST(CommandAccessTable, AdmitsEachCommandOnlyForItsWindowAndOrigins) {
  auto table = CommandAccessTable::build();
  ASSERT_TRUE(table.ok()) << table.error();
  ASSERT_FALSE(command_rules().empty());
  for (const auto& rule : command_rules()) {
    std::string command(rule.command);
    for (const char* window : {"main", "mini-tools"}) {
      for (const auto& page : kPages) {
        EXPECT_EQ(table.value().admits(command, window, window, page.url), expected(rule, window, page.kind))
            << command << " from " << window << " on " << page.url;
      }
    }
  }
}

TEST(CommandAccessTable, KeepsThePinnedCommandsToTheirPagesAndWindow) {
  for (const auto& command : kServiceOnly) {
    const CommandRule* rule = rule_of(command);
    ASSERT_NE(rule, nullptr) << command;
    EXPECT_EQ(rule->window, "main") << command;
    EXPECT_TRUE(rule->service && !rule->app_local) << command;
  }
  for (const auto& command : kMiniTools) {
    const CommandRule* rule = rule_of(command);
    ASSERT_NE(rule, nullptr) << command;
    EXPECT_EQ(rule->window, "mini-tools") << command;
    EXPECT_TRUE(rule->app_local && !rule->service) << command;
  }
}

// Names are compared exactly: a changed letter case, a leading or trailing space, a shortened name
// or an empty one is refused. The refusal sentence repeats the name as it was sent.
TEST(CommandAccessTable, RefusesUnknownNamesAndOtherLetterCase) {
  auto table = CommandAccessTable::build().value();
  for (const char* name : {"desktop_State", "DESKTOP_STATE", "desktop_state ", " desktop_state", "desktop_stat",
                           "plugin:event|listen", ""}) {
    EXPECT_FALSE(table.admits(name, "main", "main", "https://www.corvale.app/")) << name;
  }
  EXPECT_EQ(access_refusal("desktop_State"), "Command desktop_State not allowed by ACL");
}

// One key per rule. The entry count is one for app-local use plus one per service origin; with
// four service origins, a rule with both flags would have five entries and a service-only rule
// four.
TEST(CommandAccessTable, HasOneLocalEntryAndOneEntryPerServiceOriginAtMost) {
  auto table = CommandAccessTable::build().value();
  EXPECT_EQ(table.allowed().size(), command_rules().size());
  for (const auto& [command, entries] : table.allowed()) {
    const CommandRule* rule = rule_of(command);
    ASSERT_NE(rule, nullptr) << command;
    const std::size_t want = (rule->app_local ? 1 : 0) + (rule->service ? service_origins().size() : 0);
    EXPECT_EQ(entries.size(), want) << command;
  }
}

// Each command's name, with every underscore turned to a dash, gives an allow- and a deny-
// identifier; "desktop_mini_save_note" gives "allow-desktop-mini-save-note". The set comparison
// ignores duplicates, so the size check catches an identifier given twice.
TEST(AppContext, PermissionsNameEveryCommandTwiceAndTheTwoSets) {
  auto context = build_generated_context();
  ASSERT_TRUE(context.ok()) << context.error();
  const auto& permissions = context.value().permissions;
  std::set<std::string> identifiers;
  for (const auto& p : permissions) identifiers.insert(p.identifier);
  std::set<std::string> expected_identifiers = {"desktop-workbench-main", "desktop-workbench-mini"};
  for (const auto& rule : command_rules()) {
    std::string dashed(rule.command);
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    expected_identifiers.insert("allow-" + dashed);
    expected_identifiers.insert("deny-" + dashed);
  }
  EXPECT_EQ(identifiers, expected_identifiers);
  EXPECT_EQ(identifiers.size(), permissions.size()) << "an identifier given twice";
  auto find = [&](const std::string& id) {
    for (const auto& p : permissions) {
      if (p.identifier == id) return &p;
    }
    // The cast gives both of the lambda's returns the same pointer type.
    return static_cast<const Permission*>(nullptr);
  };
  auto* allow = find("allow-begin-download");
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(allow->allow, std::vector<std::string>{"begin_download"});
  auto* deny = find("deny-desktop-mini-save-note");
  ASSERT_NE(deny, nullptr);
  EXPECT_EQ(deny->deny, std::vector<std::string>{"desktop_mini_save_note"});
  auto* main_set = find("desktop-workbench-main");
  auto* mini_set = find("desktop-workbench-mini");
  ASSERT_NE(main_set, nullptr);
  ASSERT_NE(mini_set, nullptr);
  // The main set allows 13 commands and the mini set 3, the same count as kMiniTools; the patch
  // number agrees with the user agent string below.
  EXPECT_EQ(main_set->allow.size(), 13u);
  EXPECT_EQ(mini_set->allow.size(), 3u);
  EXPECT_EQ(context.value().version.patch, 7u);
}

// Exact text: a reordered directive or an extra space fails this.
TEST(AppConfig, ContentSecurityPolicyIsExact) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
            "connect-src https://www.corvale.app https://corvale.app https://www.corvale.studio "
            "https://corvale.studio; object-src 'none'; base-uri 'none'; frame-src 'none'");
  EXPECT_EQ(main_user_agent(),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
            "Safari/537.36 CorvaleStudio/0.1.7");
  EXPECT_EQ(site_page_url("/help"), "https://www.corvale.app/help");
}

// A pattern without a path matches every path, an explicit path matches with a query but not a
// longer path, the host matches in any case, and port 443 equals no port; another port or scheme
// fails.
TEST(UrlPattern, CompletesEmptyPartsAndMatchesExactly) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://www.corvale.app/*", "https://www.corvale.app/", true},
      {"https://www.corvale.app/*", "https://www.corvale.app/a?b#c", true},
      {"https://www.corvale.app/*", "https://WWW.corvale.app:443/a", true},
      {"https://www.corvale.app/*", "https://www.corvale.app:444/a", false},
      {"https://www.corvale.app/*", "http://www.corvale.app/a", false},
      {"https://www.corvale.app", "https://www.corvale.app/anything", true},
      {"https://www.corvale.app/x", "https://www.corvale.app/x?q", true},
      {"https://www.corvale.app/x", "https://www.corvale.app/xy", false},
      {"https://*.corvale.app/*", "https://a.corvale.app/", true},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.ok()) << c.pattern;
    EXPECT_EQ(pattern.value().matches(std::string_view(c.url)), c.match) << c.pattern << " ~ " << c.url;
  }
  // Text that is not a URL, and a glob with a bracket class, are both refused at compile time.
  EXPECT_FALSE(UrlPattern::compile("not a pattern").ok());
  EXPECT_FALSE(GlobPattern::compile("ma[in]").ok());
}

}  // namespace
}  // namespace corvale
