#include <gtest/gtest.h>

#include <string_view>

#include "platform/dropped_links.h"

namespace corvale {
namespace {

using namespace std::string_view_literals;

struct AddressCase {
  const char* address;
  bool droppable;
};

// The engine reads an address as the URL standard says: what reads as a `javascript:` or
// `data:` address there, however it is written, never passes.
const AddressCase kAddresses[] = {
    {"https://www.corvale.app/tools/image", true},
    {"https://elsewhere.test/page", true},
    {"file:///home/user/Pictures/cat.png", true},
    {"mailto:someone@example.com", true},
    {"about:blank", true},
    {"javascript:alert(1)", false},
    {"JavaScript:alert(1)", false},
    {"  \x01javascript:alert(1)", false},
    {"java\tscr\nipt:alert(1)", false},
    {"javascript:alert(1)\r\n", false},
    {"data:text/html,<script>alert(1)</script>", false},
    {"DATA:text/html;base64,PHNjcmlwdD4=", false},
    {"d\na\tta:text/html,hi", false},
    // Not a URL at all: the engine could not load it either.
    {"", false},
    {"not a url", false},
    {"\xe2\x80\x83javascript:alert(1)", false},  // a space the engine trims but the URL standard does not
    {"\xff\xfe", false},
    // Only the scheme counts.
    {"https://elsewhere.test/javascript:alert(1)", true},
    {"javascripts:alert(1)", true},
};

TEST(DroppedLinks, OnlyAddressesThatNeitherRunNorBecomeADocumentMayBeDropped) {
  for (const auto& c : kAddresses) {
    EXPECT_EQ(may_drop_address(c.address), c.droppable) << c.address;
  }
}

struct DataCase {
  const char* name;
  std::string_view given;
  std::string_view kept;
};

const DataCase kUriLists[] = {
    {"a file, as the app's own drag offers it", "file:///tmp/a%20b.png\r\n", "file:///tmp/a%20b.png\r\n"},
    {"only a script", "javascript:alert(1)\r\n", "                    \n"},
    {"a script between links", "https://a.test/\r\njavascript:x\r\nhttps://b.test/\r\n",
     "https://a.test/\r\n             \nhttps://b.test/\r\n"},
    {"a document without a final newline", "https://a.test/\ndata:,hi", "https://a.test/\n        "},
    {"comments and blank lines stay", "# from a browser\r\n\r\n  javascript:x\r\n",
     "# from a browser\r\n\r\n               \n"},
    {"a comment after spaces", "  # javascript:x\n", "  # javascript:x\n"},
    {"a line the engine reads as one address", "https://a.test/\rjavascript:x\n", "https://a.test/\rjavascript:x\n"},
    {"a script after a NUL byte", "\0javascript:x\n"sv, "             \n"},
    // The engine reads nothing of a list that is not UTF-8; only those lines go.
    {"a UTF-8 address", "https://a.test/caf\xc3\xa9\r\n", "https://a.test/caf\xc3\xa9\r\n"},
    {"a Latin-1 address", "https://a.test/caf\xe9\r\n", "                    \n"},
    {"a Latin-1 address between links", "https://a.test/\r\nhttps://b.test/\xfc\r\nhttps://c.test/\r\n",
     "https://a.test/\r\n                 \nhttps://c.test/\r\n"},
    {"a Latin-1 comment", "# caf\xe9\r\nhttps://a.test/\r\n", "       \nhttps://a.test/\r\n"},
    {"an overlong form", "https://a.test/\xc0\xaf\n", "                 \n"},
    {"a UTF-16 surrogate", "https://a.test/\xed\xa0\x80\n", "                  \n"},
    {"a sequence cut short at the end", "https://a.test/\nhttps://b.test/\xe2\x82", "https://a.test/\n                 "},
    {"a lone continuation byte in a comment", "  # \x80\nhttps://a.test/\n", "     \nhttps://a.test/\n"},
};

TEST(DroppedLinks, AUriListKeepsEveryLineButTheRefusedAddressesAndThoseThatAreNotUtf8) {
  for (const auto& c : kUriLists) {
    EXPECT_EQ(blank_refused_uri_list(c.given), c.kept) << c.name;
  }
}

const DataCase kNetscapeUrls[] = {
    {"a link and its title", "https://a.test/page\nA page", "https://a.test/page\nA page"},
    {"a link without a title", "https://a.test/page", "https://a.test/page"},
    {"a script", "javascript:x\ntitle", "                  "},
    {"a document", "data:,hi\n", "         "},
    // The engine skips empty lines and would take the script as the address.
    {"a script after an empty line", "\njavascript:x", "             "},
    {"a link whose title is a script", "https://a.test/\njavascript:x", "https://a.test/\njavascript:x"},
    {"a script after a NUL byte", "\0javascript:x"sv, "             "},
    {"a link with a UTF-8 title", "https://a.test/\ncaf\xc3\xa9", "https://a.test/\ncaf\xc3\xa9"},
    // Data the engine cannot decode, or in which it finds no line, would end the app: it
    // takes the first line without checking that there is one. Spaces are a line it reads
    // as no URL.
    {"a link with a Latin-1 title", "https://www.corvale.app/?app=desktop\ncaf\xe9",
     "                                         "},
    {"the shortest link with a Latin-1 title", "t:\n\xfc", "    "},
    {"a Latin-1 address", "https://a.test/caf\xe9\nA page", "                          "},
    {"an overlong form", "https://a.test/\xc0\xaf", "                 "},
    {"a sequence cut short at the end", "https://a.test/\nA caf\xc3", "                      "},
    {"a lone continuation byte", "https://a.test/\n\x80", "                 "},
    {"only newlines", "\n\n", "  "},
    {"only spaces", "   ", "   "},
    {"only a NUL byte", "\0"sv, " "},
};

TEST(DroppedLinks, ANetscapeUrlIsBlankedWholeWhenItsAddressIsRefusedOrAnyOfItIsNotUtf8) {
  for (const auto& c : kNetscapeUrls) {
    EXPECT_EQ(blank_refused_netscape_url(c.given), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace corvale
