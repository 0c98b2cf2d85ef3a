// What the app's own scripts and the native side agree on: every command a script invokes
// is a dispatcher row, every page event the native side raises for the app's scripts has a
// listener among them, and only the page-event list writes a raise. Read from the scripts as
// shipped (the embedded asset table).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_fixture.h"
#include "pages/assets.h"
#include "script_reader.h"
#include "temp_folder.h"
#include "shell/page_events.h"

namespace corvale {
namespace {

using testing::read_script;
using testing::ScriptReading;

// A script's path and text.
struct Script {
  std::string path;
  std::string text;
};

// The commands of `scripts` that are no row of `rows`, and what the reader refused.
std::set<std::string> unknown_commands(const std::vector<Script>& scripts, const std::set<std::string>& rows) {
  std::set<std::string> unknown;
  for (const auto& script : scripts) {
    const ScriptReading reading = read_script(script.text);
    for (const auto& problem : reading.problems) unknown.insert(script.path + ": " + problem);
    for (const auto& command : reading.commands) {
      if (!rows.contains(command)) unknown.insert(command);
    }
  }
  return unknown;
}

// The events meant for the app's scripts that none of `scripts` listens for, and the events
// marked for the hosted page that one of them does listen for (so the mark is wrong).
std::set<std::string> misplaced_events(const std::vector<Script>& scripts, std::span<const PageEvent> events) {
  std::set<std::string> heard;
  for (const auto& script : scripts) heard.merge(read_script(script.text).listened_events);
  std::set<std::string> misplaced;
  for (const PageEvent& event : events) {
    const bool listened = heard.contains(std::string(event.name));
    if (listened != (event.listener == PageEventListener::app_shell)) misplaced.insert(std::string(event.name));
  }
  return misplaced;
}

// Every script file the app ships, as the page sees it.
std::vector<Script> shipped_scripts() {
  std::vector<Script> scripts;
  for (const auto& asset : embedded_asset_table().assets()) {
    if (asset.path.ends_with(".js")) scripts.push_back({std::string(asset.path), decompress_asset(asset).value()});
  }
  return scripts;
}

// --- The reader ------------------------------------------------------------------------

TEST(ScriptReader, TakesCallsInEitherQuoteAndSkipsWhatOnlyLooksLikeOne) {
  const ScriptReading reading = read_script(R"JS(
    // invoke("in_a_line_comment")
    /* kit.invoke("in_a_block_comment", {}); */
    const quoted = "invoke(\"in_a_string\")" + 'invoke("in_another")';
    const shown = `kit.invoke("in_a_template") ${count}`;
    const slash = /["'\/]invoke\("in_a_regex"\)[/]/g, half = total / 2 / 1;
    kit.invoke("double_quoted", {});
    invoke('single_quoted');
    window.__CORVALE_BRIDGE__.invoke(`template_plain`, bytes, {headers});
    const line = `${await invoke("inside_a_substitution")} done`;
    window.addEventListener("corvale:double", open);
    window.addEventListener('corvale:single', () => {});
    addEventListener(`corvale:template`, close, {once: true});
    addEventListener("pagehide", pause);
  )JS");
  EXPECT_EQ(reading.problems, std::vector<std::string>{});
  EXPECT_EQ(reading.commands,
            (std::set<std::string>{"double_quoted", "single_quoted", "template_plain", "inside_a_substitution"}));
  EXPECT_EQ(reading.listened_events,
            (std::set<std::string>{"corvale:double", "corvale:single", "corvale:template"}));
}

// A function named invoke may hand its own first parameter on to the bridge; any other call
// names its command as a literal.
TEST(ScriptReader, RefusesACommandThatIsNoLiteralOutsideAForwarder) {
  struct Case {
    std::string_view script;
    std::size_t problems;
  };
  const Case cases[] = {
      {"const invoke = async (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);", 0},
      {"const invoke = command => bridge.invoke(command);", 0},
      {"function invoke(command, payload) { const b = bridge(); return b.invoke(command, payload); }", 0},
      {"kit.invoke(command, {});", 1},
      {"invoke(\"desktop_\" + kind, {});", 1},
      {"invoke(`desktop_${kind}`);", 1},
      {"invoke();", 1},
      {"function invoke(command) { return bridge.invoke(other); }", 1},
      {"const invoke = (command) => bridge.invoke(command); invoke(command);", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(read_script(c.script).problems.size(), c.problems) << c.script;
}

TEST(ScriptReader, RefusesWhatItCannotReadToTheEnd) {
  for (std::string_view script : {"invoke(\"desktop_state);", "invoke('desktop_state", "const a = `open ${b};",
                                  "const r = /open[/;", "/* open", "if (a) { invoke(\"desktop_state\");",
                                  "invoke(\"desktop_state\"]);"}) {
    EXPECT_FALSE(read_script(script).problems.empty()) << script;
  }
}

// --- The contract ----------------------------------------------------------------------

TEST(PageContract, AMisspeltCommandInEitherQuoteAndAnEventWithoutItsListenerAreFound) {
  const std::vector<Script> scripts = {
      {"a.js", R"(const state = await kit.invoke("desktop_state", {});
         invoke("desktop_stat", {});
         kit.invoke('desktop_debug_ecko', {});
         window.addEventListener("corvale:open-about", openAbout);
         window.addEventListener('corvale:open-cookie-preferences', () => {});)"},
      {"b.js", R"(window.__CORVALE_BRIDGE__.invoke('desktop_open_mini');)"}};
  EXPECT_EQ(unknown_commands(scripts, {"desktop_state", "desktop_open_mini"}),
            (std::set<std::string>{"desktop_stat", "desktop_debug_ecko"}));
  const PageEvent events[] = {page_events::kOpenAbout.event(), page_events::kOpenUpdates.event(),
                              page_events::kOpenCookiePreferences.event(), page_events::kQuickDrop.event()};
  EXPECT_EQ(misplaced_events(scripts, events),
            (std::set<std::string>{"corvale:open-updates", "corvale:open-cookie-preferences"}));
}

class PageContractTest : public testing::AppFixture {};

TEST_F(PageContractTest, EveryCommandTheScriptsInvokeIsADispatcherRow) {
  std::set<std::string> rows;
  for (const auto& row : app_.dispatcher().rows()) rows.insert(std::string(row.name));
  const auto scripts = shipped_scripts();
  std::set<std::string> invoked;
  for (const auto& script : scripts) invoked.merge(read_script(script.text).commands);
  EXPECT_TRUE(invoked.contains("desktop_state")) << "the reader sees the calls at all";
  EXPECT_EQ(unknown_commands(scripts, rows), std::set<std::string>{});
}

TEST(PageContract, EveryNativePageEventHasAnAppShellListenerOrIsForTheHostedPage) {
  EXPECT_EQ(misplaced_events(shipped_scripts(), kNativePageEvents), std::set<std::string>{});
}

// A raise goes through page_event_script, which takes only an event of the list; a script
// written out by hand would pass by the list.
TEST(PageContract, OnlyThePageEventListWritesARaise) {
  namespace fs = std::filesystem;
  const fs::path sources = fs::path(CORVALE_SOURCE_DIR) / "src";
  ASSERT_TRUE(fs::is_directory(sources));
  std::set<std::string> raisers;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    if (!entry.is_regular_file()) continue;
    if (testing::read_file(entry.path()).find("dispatchEvent") == std::string::npos) continue;
    raisers.insert(fs::relative(entry.path(), sources).string());
  }
  EXPECT_EQ(raisers, std::set<std::string>{"shell/page_events.h"});
}

}  // namespace
}  // namespace corvale
