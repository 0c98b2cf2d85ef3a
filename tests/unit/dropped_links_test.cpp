#include <gtest/gtest.h>

#include "platform/dropped_links.h"

namespace corvale {
namespace {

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
  const char* given;
  const char* kept;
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
};

TEST(DroppedLinks, AUriListKeepsEveryLineButTheRefusedAddresses) {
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
};

TEST(DroppedLinks, ANetscapeUrlIsBlankedWholeWhenItsAddressIsRefused) {
  for (const auto& c : kNetscapeUrls) {
    EXPECT_EQ(blank_refused_netscape_url(c.given), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace corvale
