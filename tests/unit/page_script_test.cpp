/*
 * Checks how the desktop page script is built. The prefix must define three window globals byte
 * for byte, with the version quoted as a JavaScript string literal. The given scripts must follow
 * in order inside one strict closure. The list of script names must begin with ui.js. The main
 * window's script must hold every listed asset whole and in list order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/lib.h"
#include "pages/assets.h"
#include "pages/page_script.h"

namespace corvale {
namespace {

TEST(PageScript, PrefixDefinesTheThreeGlobalsByteForByte) {
  // The three definitions sit at a 16-space indent and the prefix ends with 12 spaces, so any
  // change to the whitespace fails this test.
  const std::string indent(16, ' ');
  EXPECT_EQ(page_globals_prefix("0.1.7"),
            "\n" + indent + "Object.defineProperty(window, '__IS_CORVALE_DESKTOP__', {value: true});\n" + indent +
                "Object.defineProperty(window, '__CORVALE_QUICK_DROP__', {value: true});\n" + indent +
                "Object.defineProperty(window, '__CORVALE_DESKTOP_VERSION__', {value: \"0.1.7\"});\n" +
                std::string(12, ' '));
}

TEST(PageScript, VersionIsEscapedAsAStringLiteral) {
  EXPECT_EQ(quote_js_string("1\"2\\3\n"), "\"1\\\"2\\\\3\\u000a\"");
}

TEST(PageScript, ScriptsFollowThePrefixInTheOrderGivenInsideOneStrictClosure) {
  const std::string_view scripts[] = {"U", "F", "M", "D"};
  EXPECT_EQ(compose_desktop_page_script("0.1.7", scripts),
            page_globals_prefix("0.1.7") + "\n(function () {\n\"use strict\";\nU\nF\nM\nD\n})();\n");
}

// The host keeper opens the list (its script carries the kit the others receive); the
// others keep their order, whatever scripts join them.
TEST(PageScript, TheListStartsWithTheHostKeeperAndKeepsTheScriptsInTheirOrder) {
  const std::vector<std::string_view> order = {"ui.js",         "files.js",     "menu.js",    "desktop.js",
                                               "appearance.js", "workspace.js", "comfort.js", "workbench.js"};
  const auto names = page_script_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "ui.js");
  std::vector<std::string_view> known;
  for (std::string_view name : names) {
    // Names outside `order` are skipped, so added scripts may fall anywhere without failing the
    // test.
    if (std::find(order.begin(), order.end(), name) != order.end()) known.push_back(name);
  }
  EXPECT_EQ(known, order);
}

// Every listed script is embedded and goes into the main window's script whole.
TEST(PageScript, TheMainWindowScriptHoldsEveryListedScriptAsPacked) {
  const auto script = desktop_page_script("0.1.7");
  ASSERT_TRUE(script.ok()) << script.error();
  std::size_t at = 0;
  for (std::string_view name : page_script_names()) {
    const auto text = asset_text(name);
    ASSERT_TRUE(text.ok()) << name;
    // Each search starts where the last script ended, so the scripts must appear whole, in list
    // order and without overlap.
    at = script.value().find(text.value(), at);
    ASSERT_NE(at, std::string::npos) << name;
    at += text.value().size();
  }
}

}  // namespace
}  // namespace corvale
