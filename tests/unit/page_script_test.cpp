#include <gtest/gtest.h>

#include "shell/page_script.h"

namespace corvale {
namespace {

TEST(PageScript, PrefixDefinesTheThreeGlobalsByteForByte) {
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

TEST(PageScript, ScriptsFollowThePrefixInTheirFixedOrderInsideOneStrictClosure) {
  PageScripts scripts{"U", "F", "M", "D", "A", "W", "C", "B"};
  EXPECT_EQ(compose_desktop_page_script("0.1.7", scripts),
            page_globals_prefix("0.1.7") + "\n(function () {\n\"use strict\";\nU\nF\nM\nD\nA\nW\nC\nB\n})();\n");
}

}  // namespace
}  // namespace corvale
