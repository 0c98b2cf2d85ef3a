// Reading a call's JSON arguments as the page's JSON.stringify writes them.
#include <gtest/gtest.h>

#include <string>

#include "base/json_args.h"

namespace corvale {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct Case {
  const char* json;
  std::string value;  // what the one string in ["..."] reads as
};

TEST(CallJson, LoneSurrogateEscapesReadAsReplacementCharacters) {
  const Case cases[] = {
      {R"(["Report \ud83d"])", "Report " + kReplacement},       // a title cut through an emoji
      {R"(["x\uDC00"])", "x" + kReplacement},                   // upper-case digits, a low half
      {R"(["\udc00\ud800"])", kReplacement + kReplacement},      // halves in the wrong order
      {R"(["\ud800\ud800\udc00"])", kReplacement + "\xF0\x90\x80\x80"},
      {R"(["\ud83d\ude00"])", "\xF0\x9F\x98\x80"},               // a pair stays one character
      {R"(["\ud800\u0041"])", kReplacement + "A"},
      {R"(["\u00e9\n"])", "\xC3\xA9\n"},
      {R"(["\\ud800"])", "\\ud800"},                            // an escaped backslash, not an escape
      {R"(["\"\ud800"])", "\"" + kReplacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const Json parsed = parse_call_json(c.json);
    ASSERT_TRUE(parsed.is_array());
    EXPECT_EQ(parsed.at(0).get<std::string>(), c.value);
  }
}

TEST(CallJson, KeysAndNeighbouringArgumentsSurvive) {
  const Json parsed = parse_call_json(R"({"busy":true,"note":"x\udc00","\ud800":1})");
  ASSERT_TRUE(parsed.is_object());
  EXPECT_EQ(parsed.at("busy"), true);
  EXPECT_EQ(parsed.at("note"), "x" + kReplacement);
  EXPECT_EQ(parsed.at(kReplacement), 1);
}

TEST(CallJson, TextThatIsNotJsonStaysRefused) {
  for (const char* text : {R"({"a":)", R"(["\ud8"])", R"(["\uZZZZ"])", R"(\ud800)", R"(["a"] \ud800)", ""}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_call_json(text).is_discarded());
  }
}

TEST(CallJson, OutsideStringsNothingIsRewritten) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"({"a":"\ud800"} \ud800)"), R"({"a":"\ufffd"} \ud800)");
}

}  // namespace
}  // namespace corvale
