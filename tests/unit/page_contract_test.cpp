// What the app's own scripts and the native side agree on: every command a script invokes
// is a dispatcher row, and every page event the native side raises for the app's scripts
// has a listener among them. Read from the scripts as shipped (the embedded asset table).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app_fixture.h"
#include "shell/assets.h"
#include "shell/page_events.h"

namespace corvale {
namespace {

// The quoted names that follow `opening` (`invoke("` gives the command names of calls).
std::set<std::string> names_after(std::string_view text, std::string_view opening) {
  std::set<std::string> names;
  for (std::size_t at = text.find(opening); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    const std::size_t start = at + opening.size();
    const std::size_t end = text.find('"', start);
    if (end != std::string_view::npos) names.insert(std::string(text.substr(start, end - start)));
  }
  return names;
}

std::set<std::string> invoked_commands(std::string_view script) { return names_after(script, "invoke(\""); }
std::set<std::string> listened_events(std::string_view script) {
  return names_after(script, "addEventListener(\"corvale:");
}

// The commands of `scripts` that are no row of `rows`.
std::set<std::string> unknown_commands(const std::vector<std::string>& scripts, const std::set<std::string>& rows) {
  std::set<std::string> unknown;
  for (const auto& script : scripts) {
    for (const auto& command : invoked_commands(script)) {
      if (!rows.contains(command)) unknown.insert(command);
    }
  }
  return unknown;
}

// The events meant for the app's scripts that none of `scripts` listens for, and the events
// marked for the hosted page that one of them does listen for (so the mark is wrong).
std::set<std::string> misplaced_events(const std::vector<std::string>& scripts, const std::vector<PageEvent>& events) {
  std::set<std::string> heard;
  for (const auto& script : scripts) {
    for (const auto& name : listened_events(script)) heard.insert("corvale:" + name);
  }
  std::set<std::string> misplaced;
  for (const PageEvent& event : events) {
    const bool listened = heard.contains(std::string(event.name));
    if (listened != (event.listener == PageEventListener::app_shell)) misplaced.insert(std::string(event.name));
  }
  return misplaced;
}

// Every script file the app ships, as the page sees it.
std::vector<std::string> shipped_scripts() {
  std::vector<std::string> scripts;
  for (const auto& asset : embedded_asset_table().assets()) {
    if (asset.path.ends_with(".js")) scripts.push_back(decompress_asset(asset).value());
  }
  return scripts;
}

TEST(PageContract, AMisspeltCommandAndAnEventWithoutItsListenerAreFound) {
  const std::vector<std::string> scripts = {
      R"(const state = await kit.invoke("desktop_state", {});
         invoke("desktop_stat", {});
         window.addEventListener("corvale:open-about", openAbout);
         window.addEventListener("corvale:open-cookie-preferences", () => {});)",
      R"(window.__CORVALE_BRIDGE__.invoke("desktop_open_mini");)"};
  EXPECT_EQ(unknown_commands(scripts, {"desktop_state", "desktop_open_mini"}), std::set<std::string>{"desktop_stat"});
  const std::vector<PageEvent> events = {page_events::kOpenAbout, page_events::kOpenUpdates,
                                         page_events::kOpenCookiePreferences, page_events::kQuickDrop};
  EXPECT_EQ(misplaced_events(scripts, events),
            (std::set<std::string>{"corvale:open-updates", "corvale:open-cookie-preferences"}));
}

class PageContractTest : public testing::AppFixture {};

TEST_F(PageContractTest, EveryCommandTheScriptsInvokeIsADispatcherRow) {
  std::set<std::string> rows;
  for (const auto& row : app_.dispatcher().rows()) rows.insert(std::string(row.name));
  const auto scripts = shipped_scripts();
  ASSERT_GE(scripts.size(), 11U);
  std::set<std::string> invoked;
  for (const auto& script : scripts) invoked.merge(invoked_commands(script));
  EXPECT_GE(invoked.size(), 25U);  // the scan sees the calls at all
  EXPECT_EQ(unknown_commands(scripts, rows), std::set<std::string>{});
}

TEST(PageContract, EveryNativePageEventHasAnAppShellListenerOrIsForTheHostedPage) {
  const std::vector<PageEvent> events(kNativePageEvents.begin(), kNativePageEvents.end());
  EXPECT_EQ(misplaced_events(shipped_scripts(), events), std::set<std::string>{});
}

}  // namespace
}  // namespace corvale
