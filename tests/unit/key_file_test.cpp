#include "open_with/key_file.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "open_with/mime_cache.h"
#include "open_with/pins.h"

namespace corvale {
namespace {

// What GLib's GKeyFile gives for a key of group [G] in each text (as g_key_file_get_value
// answered them): leading white space of a line never counts, a group named twice is one,
// and of a key given twice the last line counts.
TEST(KeyFile, ReadsAsGlibReads) {
  struct Case {
    const char* text;
    std::optional<std::string> value;  // of key "k" in [G]
  };
  const Case cases[] = {
      {"[G]\nk=1\n", "1"},
      {"[G]\n  k=1\n", "1"},
      {"[G]\n\tk = 1 \n", "1 "},            // white space after the value stays
      {"[G]\nk=1\r\n", "1"},
      {"  [G]\nk=1\n", "1"},                 // an indented header
      {"[G]  \nk=1\n", "1"},                 // spaces after the ']'
      {"[G]x\nk=1\n", std::nullopt},         // not a header
      {"[G]\n  # k=2\nk=1\n", "1"},          // an indented comment
      {"[G]\nk=1\nk=2\n", "2"},              // the last line of a key
      {"[G]\nk=1\n[H]\nk=3\n[G]\nk=2\n", "2"},  // one group, named twice
      {"[G]\nk=1\n[G]\nj=2\n", "1"},
      {"[ G ]\nk=1\n", std::nullopt},        // the name is " G "
      {"[H]\nk=1\n", std::nullopt},
      {"k=1\n[G]\n", std::nullopt},
  };
  for (const Case& c : cases) {
    KeyFile file(c.text);
    auto read = file.entry_read("G", "k");
    EXPECT_EQ(read ? std::optional<std::string>(read->item.value) : std::nullopt, c.value) << c.text;
  }
  EXPECT_EQ(group_of(" [ G ] "), " G ");
}

TEST(KeyFile, ValuesAndListsAsGlibGivesThem) {
  struct Case {
    const char* value;
    std::optional<std::vector<std::string>> list;
  };
  const Case lists[] = {
      {"a;b;", std::vector<std::string>{"a", "b"}},    {"a;b", std::vector<std::string>{"a", "b"}},
      {"a;;b", std::vector<std::string>{"a", "", "b"}}, {";a", std::vector<std::string>{"", "a"}},
      {"", std::vector<std::string>{}},                 {";", std::vector<std::string>{""}},
      {"a;b;;", std::vector<std::string>{"a", "b", ""}}, {"a\\;b;c", std::vector<std::string>{"a;b", "c"}},
      {"a\\sb;c\\\\d;", std::vector<std::string>{"a b", "c\\d"}}, {"a\\xb;", std::nullopt},
  };
  for (const Case& c : lists) EXPECT_EQ(string_list(c.value), c.list) << c.value;
  EXPECT_EQ(unescaped("A\\sB\\\\C"), "A B\\C");
  EXPECT_EQ(unescaped("a\\;b"), std::nullopt);
  EXPECT_EQ(unescaped("a\\"), std::nullopt);

  auto entry = read_key_file_group("# c\n[Desktop Entry]\r\nName = A\\sB\nExec=x\nName=C\n[Desktop Action new]\n"
                                   "Name=other\n[Desktop Entry]\n  Icon=i\nBad=\\x\n",
                                   "Desktop Entry");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (std::map<std::string, std::string>{{"Name", "C"}, {"Exec", "x"}, {"Icon", "i"}, {"Bad", "\\x"}}));
  EXPECT_FALSE(read_key_file_group("Name=a\n", "Desktop Entry"));
  EXPECT_FALSE(read_key_file_group("[Desktop Entry]\nName=\xc3\n", "Desktop Entry"));
}

// Every text made of up to four of these pieces (line endings, a bare CR, headers,
// lines, a value without an application) comes back byte for byte once our lines are
// added and taken out again: pins in either place, and the entry in a cache.
TEST(KeyFile, EveryShortTextComesBackByteForByte) {
  const std::vector<std::string> pieces = {"\n", "\r", "\r\n", "[Default Applications]", "[Added Associations]",
                                           "[MIME Cache]", "image/png=a.desktop;", "video/mp4=b", "image/png=",
                                           "x", "#c", " ", ";"};
  const std::vector<Pin> pins = {{"image/png", "viewer.desktop", "a.desktop;"}, {"video/mp4", "player.desktop"}};
  const std::vector<std::string_view> types = {"image/png", "video/mp4", "audio/ogg"};
  std::vector<std::string> texts = {""};
  for (std::size_t length = 0; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      for (PinPlace place : {PinPlace::after_line_read, PinPlace::first_group}) {
        KeyFileEdit list = with_pins(text, pins, "Added Associations", place);
        ASSERT_EQ(without_pins(list.text, pins, "Added Associations", list.made, place), text)
            << ::testing::PrintToString(list.text);
      }
      KeyFileEdit cache = with_cache_entry(text, "ours.desktop", types);
      ASSERT_EQ(without_cache_entry(cache.text, "ours.desktop", cache.made), text)
          << ::testing::PrintToString(cache.text);
      for (const std::string& piece : pieces) longer.push_back(text + piece);
    }
    texts = std::move(longer);
  }
}

}  // namespace
}  // namespace corvale
