// Parser behaviour checked against URL Standard expectations: each table row
// is an input, an optional base and the expected href (nullptr = failure).
#include "base/url.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace corvale {
namespace {

// One table row: the text to parse, the base it is resolved against, and the href the parser must
// produce.
struct HrefCase {
  const char* input;
  const char* base;  // nullptr: parsed without a base
  const char* href;  // nullptr: parsing must fail
};

// Googletest prints a failing parameter with this, so a failure names the input and its base
// rather than raw pointer values.
std::ostream& operator<<(std::ostream& os, const HrefCase& c) {
  return os << "<" << c.input << "> base <" << (c.base ? c.base : "none") << ">";
}

// Parses the base first, then the input against it. A base that does not parse is reported as its
// own failure and yields nullopt, so a row that expects failure still fails the test if the cause
// is a broken base.
std::optional<Url> parse_with_base(const HrefCase& c) {
  if (!c.base) return parse_url(c.input);
  const auto base = parse_url(c.base);
  if (!base) ADD_FAILURE() << "base does not parse: " << c.base;
  return base ? parse_url(c.input, &*base) : std::nullopt;
}

// Every kXxx table below is run through this one parameterised fixture.
class HrefTest : public ::testing::TestWithParam<HrefCase> {};

// Each row checks the href, then serialises the result, parses it again without a base and expects
// the same href back.
TEST_P(HrefTest, ParsesToExpectedHrefAndRoundTrips) {
  const HrefCase& c = GetParam();
  const auto url = parse_with_base(c);
  if (!c.href) {
    // The streamed message is built only when the expectation fails, that is, when url holds a
    // value.
    EXPECT_FALSE(url.has_value()) << "unexpectedly parsed as " << url->href();
    return;
  }
  // ASSERT rather than EXPECT ends the test here, so the lines below never reach into an empty
  // optional.
  ASSERT_TRUE(url.has_value()) << "expected " << c.href;
  EXPECT_EQ(url->href(), c.href);

  // Serializing and parsing again must give the same string back.
  const auto reparsed = parse_url(url->href());
  // The reparse takes no base: a serialised href is absolute and must stand on its own.
  ASSERT_TRUE(reparsed.has_value()) << "href does not parse again";
  EXPECT_EQ(reparsed->href(), url->href());
}

// Rows for special and non-special schemes. Special ones get a lower-case scheme, a "/" path when
// empty, and their default port dropped. Extra or missing slashes after "http:" are tolerated, but
// an empty host fails. The non-special "sc" keeps its host as written or escaped: "127.1" is not
// read as an address there.
const HrefCase kSpecialSchemes[] = {
    {"http://example.com", nullptr, "http://example.com/"},
    {"HTTP://Example.COM/Path", nullptr, "http://example.com/Path"},
    {"ws://x", nullptr, "ws://x/"},
    {"wss://x:443/", nullptr, "wss://x/"},
    {"ftp://x:21/f", nullptr, "ftp://x/f"},
    {"http:example.com/", nullptr, "http://example.com/"},
    {"http:///example.com/", nullptr, "http://example.com/"},
    {"http://", nullptr, nullptr},
    {"http:///", nullptr, nullptr},
    {"sc://x/", nullptr, "sc://x/"},
    {"sc:/x", nullptr, "sc:/x"},
    {"sc:///", nullptr, "sc:///"},
    {"sc://\xC3\xB1.com/", nullptr, "sc://%C3%B1.com/"},
    {"sc://127.1/", nullptr, "sc://127.1/"},
    {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
    {"a1+-.b:x", nullptr, "a1+-.b:x"},
    {"1a:x", nullptr, nullptr},  // schemes start with a letter: relative, no base
};
// Each table gets its own instantiation, so the suite name in a test's name says which table a
// failing row came from.
INSTANTIATE_TEST_SUITE_P(SpecialSchemes, HrefTest, ::testing::ValuesIn(kSpecialSchemes));

// "." and "..", written plainly or as %2e in any case, are removed along with the segment before
// them. ".." at the root stays at "/". A segment ending in "." or ".." leaves a trailing slash.
// Names like "..b" are kept.
const HrefCase kDotSegments[] = {
    {"http://x/foo/../bar", nullptr, "http://x/bar"},
    {"http://x/a/./b/%2e/c/%2E%2e/d", nullptr, "http://x/a/b/d"},
    {"http://x/a/.%2E/b", nullptr, "http://x/b"},
    {"http://x/..", nullptr, "http://x/"},
    {"http://x/a/..", nullptr, "http://x/"},
    {"http://x/a/.", nullptr, "http://x/a/"},
    {"http://x/a/..b/.c", nullptr, "http://x/a/..b/.c"},
    {"sc://x/a/../../b", nullptr, "sc://x/b"},
};
INSTANTIATE_TEST_SUITE_P(DotSegments, HrefTest, ::testing::ValuesIn(kDotSegments));

// Which characters are escaped depends on the part. Path, query and fragment each have their own
// set, and ' is escaped only in a special scheme's query. Existing %xx text, valid or not, is
// copied unchanged. Bytes outside ASCII and control bytes are escaped byte by byte.
const HrefCase kPercentEncoding[] = {
    {"http://x/a b\"<>`{}^|", nullptr, "http://x/a%20b%22%3C%3E%60%7B%7D%5E|"},
    {"http://x/\xC3\xBC", nullptr, "http://x/%C3%BC"},
    {"http://x/%zz%41", nullptr, "http://x/%zz%41"},  // existing escapes stay as they are
    {"http://x/?a b'\"<>`", nullptr, "http://x/?a%20b%27%22%3C%3E`"},
    {"sc://x/?a b'", nullptr, "sc://x/?a%20b'"},  // ' is only escaped in special queries
    {"http://x/?\xC3\xBC", nullptr, "http://x/?%C3%BC"},
    {"http://x/#a b\"<>`'", nullptr, "http://x/#a%20b%22%3C%3E%60'"},
    {"http://x/#a#b?c", nullptr, "http://x/#a#b?c"},
    {"http://x/a\x01\x7F", nullptr, "http://x/a%01%7F"},
};
INSTANTIATE_TEST_SUITE_P(PercentEncoding, HrefTest, ::testing::ValuesIn(kPercentEncoding));

// User and password are escaped with their own set, so a second ':' or an earlier '@' ends up as
// %3A or %40. An empty password drops its ':', and both empty drop the '@'. Userinfo with no host
// after it fails for special and non-special schemes alike.
const HrefCase kUserInfo[] = {
    {"http://user:pass@x/", nullptr, "http://user:pass@x/"},
    {"http://a b:c:d@x/", nullptr, "http://a%20b:c%3Ad@x/"},
    {"http://a@b@x/", nullptr, "http://a%40b@x/"},
    {"http://u:p;[]^|@x/", nullptr, "http://u:p%3B%5B%5D%5E%7C@x/"},
    {"http://:@x/", nullptr, "http://x/"},
    {"http://user:@x/", nullptr, "http://user@x/"},
    {"http://:pass@x/", nullptr, "http://:pass@x/"},
    {"http://@x/", nullptr, "http://x/"},
    {"http://a@/", nullptr, nullptr},
    {"http://@/", nullptr, nullptr},
    {"sc://u@/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(UserInfo, HrefTest, ::testing::ValuesIn(kUserInfo));

// Leading zeros are ignored, and the scheme's default port is omitted only for that scheme: https
// keeps ":80". An empty port disappears. Values above 65535, signs, spaces and letters fail. A
// port with an empty host fails, and so does any port on a file URL.
const HrefCase kPorts[] = {
    {"http://x:80/", nullptr, "http://x/"},
    {"http://x:0080/", nullptr, "http://x/"},
    {"https://x:443/", nullptr, "https://x/"},
    {"https://x:80/", nullptr, "https://x:80/"},
    {"ws://x:80/", nullptr, "ws://x/"},
    {"sc://x:80/", nullptr, "sc://x:80/"},
    {"http://x:/", nullptr, "http://x/"},
    {"http://x:0/", nullptr, "http://x:0/"},
    {"http://x:65535/", nullptr, "http://x:65535/"},
    {"http://x:65536/", nullptr, nullptr},
    {"http://x:99999999999999999999/", nullptr, nullptr},
    {"http://x:8a/", nullptr, nullptr},
    {"http://x:-1/", nullptr, nullptr},
    {"http://x: 8/", nullptr, nullptr},
    {"http://:80/", nullptr, nullptr},
    {"file://example:1/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Ports, HrefTest, ::testing::ValuesIn(kPorts));

const HrefCase kIpv4[] = {
    {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"http://127.1/", nullptr, "http://127.0.0.1/"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://1.2.65535/", nullptr, "http://1.2.255.255/"},
    {"http://4294967295/", nullptr, "http://255.255.255.255/"},
    {"http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://%30%78%37%66.1/", nullptr, "http://127.0.0.1/"},
    {"http://1.2.3.foo/", nullptr, "http://1.2.3.foo/"},
    {"http://4294967296/", nullptr, nullptr},
    {"http://0x100000000/", nullptr, nullptr},
    {"http://256.0.0.1/", nullptr, nullptr},
    {"http://1.2.3.256/", nullptr, nullptr},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://09/", nullptr, nullptr},
    {"http://foo.09/", nullptr, nullptr},
    {"http://foo.0x4/", nullptr, nullptr},
    {"http://1..2/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Ipv4, HrefTest, ::testing::ValuesIn(kIpv4));

const HrefCase kIpv6[] = {
    {"http://[::1]/", nullptr, "http://[::1]/"},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"http://[1:0:0:0:0:0:0:0]/", nullptr, "http://[1::]/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
    {"http://[1:2:3:4:5:6:7:0]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
    {"http://[ABCD:0012::]/", nullptr, "http://[abcd:12::]/"},
    {"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
    {"http://[1::2]:8080/", nullptr, "http://[1::2]:8080/"},
    {"sc://[::1]/", nullptr, "sc://[::1]/"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
    {"http://[::1::]/", nullptr, nullptr},
    {"http://[1]/", nullptr, nullptr},
    {"http://[12345::]/", nullptr, nullptr},
    {"http://[::1/", nullptr, nullptr},
    {"http://[::1]x/", nullptr, nullptr},
    {"http://[:1]/", nullptr, nullptr},
    {"http://[1:]/", nullptr, nullptr},
    {"http://[::1.2.3.]/", nullptr, nullptr},
    {"http://[::1.2.3.4.5]/", nullptr, nullptr},
    {"http://[::01.2.3.4]/", nullptr, nullptr},
    {"http://[::256.0.0.1]/", nullptr, nullptr},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", nullptr, nullptr},
    {"http://[]/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Ipv6, HrefTest, ::testing::ValuesIn(kIpv6));

// Backslash acts as '/' only in special schemes. Tab, newline and carriage return are removed
// wherever they occur. Leading and trailing spaces and control bytes are trimmed, while an inner
// space is escaped.
const HrefCase kSlashesAndWhitespace[] = {
    {"http:\\\\x\\a\\b", nullptr, "http://x/a/b"},
    {"http://x/a\\b", nullptr, "http://x/a/b"},
    {"sc:\\x\\y", nullptr, "sc:\\x\\y"},
    {"sc://x/a\\b", nullptr, "sc://x/a\\b"},
    {"ht\ttp://ex\nample.com/p\rath", nullptr, "http://example.com/path"},
    {"http://x/a\tb?c\nd#e\rf", nullptr, "http://x/ab?cd#ef"},
    {"  http://x/  ", nullptr, "http://x/"},
    {"\x01\x1F http://x/?q \x1F", nullptr, "http://x/?q"},
    {"http://x/a b", nullptr, "http://x/a%20b"},
};
INSTANTIATE_TEST_SUITE_P(SlashesAndWhitespace, HrefTest, ::testing::ValuesIn(kSlashesAndWhitespace));

// Hosts are unescaped, mapped to lower case and encoded into "xn--" labels when not ASCII. The
// comments give the expected readings of the full-width forms. Existing xn-- labels are checked
// and lower-cased, and malformed ones fail. Empty labels and '_' pass. A host that maps to
// nothing, or whose unescaped bytes are not valid text or contain a NUL, fails.
const HrefCase kDomains[] = {
    {"https://EXAMPLE.com", nullptr, "https://example.com/"},
    {"https://b\xC3\xBC" "cher.de", nullptr, "https://xn--bcher-kva.de/"},
    {"https://B\xC3\x9C" "CHER.de", nullptr, "https://xn--bcher-kva.de/"},
    {"https://%C3%BC.de/", nullptr, "https://xn--tda.de/"},
    {"https://\xEF\xBD\x85\xEF\xBD\x98\xEF\xBD\x81\xEF\xBD\x8D\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x85.com/",
     nullptr, "https://example.com/"},  // full-width "example"
    {"http://\xEF\xBC\xA7\xEF\xBC\xAF.com", nullptr, "http://go.com/"},
    {"http://a\xE3\x80\x82" "b/", nullptr, "http://a.b/"},  // ideographic full stop
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90"
     "\xEF\xBC\x8E\xEF\xBC\x91/",
     nullptr, "http://127.0.0.1/"},  // full-width digits and dots
    {"https://fa\xC3\x9F.de/", nullptr, "https://xn--fa-hia.de/"},
    {"https://xn--bcher-kva.de/", nullptr, "https://xn--bcher-kva.de/"},
    {"https://XN--BCHER-KVA.de/", nullptr, "https://xn--bcher-kva.de/"},
    {"http://ab--c.b\xC3\xBC" "cher.de/", nullptr, "http://ab--c.xn--bcher-kva.de/"},
    {"http://a..b/", nullptr, "http://a..b/"},
    {"http://x_y.com/", nullptr, "http://x_y.com/"},
    {"http://xn--a/", nullptr, nullptr},
    {"http://a.b.c.xn--pokxncvks/", nullptr, nullptr},
    {"http://\xC2\xAD/", nullptr, nullptr},  // soft hyphen maps to nothing
    {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", nullptr, nullptr},  // full-width "%41"
    {"http://%ff/", nullptr, nullptr},
    {"http://a%2541/", nullptr, nullptr},
    {"http://\xC3\xBC%00.com/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Domains, HrefTest, ::testing::ValuesIn(kDomains));

// Special hosts refuse these characters, even when they arrive escaped (%20) or as a bad escape
// (%b). Opaque hosts of non-special schemes refuse only a smaller set: they keep %20 as written
// and escape DEL instead of failing.
const HrefCase kForbiddenHosts[] = {
    {"https://a b/", nullptr, nullptr},
    {"https://a<b", nullptr, nullptr},
    {"https://a>b/", nullptr, nullptr},
    {"https://a^b/", nullptr, nullptr},
    {"https://a|b/", nullptr, nullptr},
    {"https://a]b/", nullptr, nullptr},
    {"https://a%20b/", nullptr, nullptr},
    {"https://a%b/", nullptr, nullptr},
    {"https://a\x01" "b/", nullptr, nullptr},
    {"https://a\x7F" "b/", nullptr, nullptr},
    {"sc://a b/", nullptr, nullptr},
    {"sc://a^b/", nullptr, nullptr},
    {"sc://a%20b/", nullptr, "sc://a%20b/"},  // opaque hosts keep escapes
    {"sc://a\x7F" "b/", nullptr, "sc://a%7Fb/"},
};
INSTANTIATE_TEST_SUITE_P(ForbiddenHosts, HrefTest, ::testing::ValuesIn(kForbiddenHosts));

// A relative reference replaces what follows the last '/' of the base path "/b/c/d;p", and drops
// the query "q" unless it is empty or only a fragment; "." and ".." then act on "/b/c/".
constexpr const char* kBase = "http://a/b/c/d;p?q";
// A reference with the base's own special scheme and no slashes ("http:g") is still relative,
// while another scheme ("https:g", "sc:g") starts afresh. Under an "sc" base, backslash is an
// ordinary path character. Without a base, or against a base with an opaque path, only a
// fragment-only reference resolves.
const HrefCase kRelative[] = {
    {"g", kBase, "http://a/b/c/g"},
    {"./g", kBase, "http://a/b/c/g"},
    {"g/", kBase, "http://a/b/c/g/"},
    {"/g", kBase, "http://a/g"},
    {"\\g", kBase, "http://a/g"},
    {"//g", kBase, "http://g/"},
    {"\\\\g", kBase, "http://g/"},
    {"//user@h:8080/x", kBase, "http://user@h:8080/x"},
    {"?y", kBase, "http://a/b/c/d;p?y"},
    {"?", kBase, "http://a/b/c/d;p?"},
    {"g?y", kBase, "http://a/b/c/g?y"},
    {"#s", kBase, "http://a/b/c/d;p?q#s"},
    {"#", kBase, "http://a/b/c/d;p?q#"},
    {"", kBase, "http://a/b/c/d;p?q"},
    {".", kBase, "http://a/b/c/"},
    {"..", kBase, "http://a/b/"},
    {"../a", kBase, "http://a/b/a"},
    {"../../../g", kBase, "http://a/g"},
    {"/./g", kBase, "http://a/g"},
    {"g;x=1/../y", kBase, "http://a/b/c/y"},
    {"http:g", kBase, "http://a/b/c/g"},
    {"https:g", kBase, "https://g/"},
    {"sc:g", kBase, "sc:g"},
    {"../c", "sc://h/a/b", "sc://h/c"},
    {"\\c", "sc://h/a/b", "sc://h/a/\\c"},
    {"//h2", "sc://h/a", "sc://h2"},
    {"x", "http://u:p@h:81/a/b", "http://u:p@h:81/a/x"},
    {"g", nullptr, nullptr},
    {"//x", nullptr, nullptr},
    {"x", "mailto:a@b", nullptr},
    {"#f", "mailto:a@b?q", "mailto:a@b?q#f"},
};
INSTANTIATE_TEST_SUITE_P(Relative, HrefTest, ::testing::ValuesIn(kRelative));

// Opaque paths (no '/' after the scheme's colon) are not split into segments or stripped of dots,
// and the scheme is still lower-cased. Controls and bytes outside ASCII are escaped, and so are
// the query and fragment with their usual sets.
const HrefCase kOpaquePaths[] = {
    {"mailto:a@b.c", nullptr, "mailto:a@b.c"},
    {"mailto:", nullptr, "mailto:"},
    {"MAILTO:X@Y?subject=hi there#f g", nullptr, "mailto:X@Y?subject=hi%20there#f%20g"},
    {"data:text/plain,a b", nullptr, "data:text/plain,a b"},
    {"data:a b ?q", nullptr, "data:a b%20?q"},  // a space before '?' is escaped
    {"javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"mailto:\xC3\xBC\x7F", nullptr, "mailto:%C3%BC%7F"},
    {"sc:a/../b", nullptr, "sc:a/../b"},
};
INSTANTIATE_TEST_SUITE_P(OpaquePaths, HrefTest, ::testing::ValuesIn(kOpaquePaths));

// "localhost" in any case becomes an empty host, "C|" becomes "C:", and ".." never climbs above a
// drive letter. A relative path keeps the base's drive, and "C|/y" resolves as a drive path.
const HrefCase kFileUrls[] = {
    {"file:///C:/a/b", nullptr, "file:///C:/a/b"},
    {"file:", nullptr, "file:///"},
    {"file:/x", nullptr, "file:///x"},
    {"file://localhost/etc/x", nullptr, "file:///etc/x"},
    {"file://LOCALHOST/x", nullptr, "file:///x"},
    {"file://host/share/a", nullptr, "file://host/share/a"},
    {"file://example.net/C:/", nullptr, "file://example.net/C:/"},
    {"file://1.2.3.4/C:/", nullptr, "file://1.2.3.4/C:/"},
    {"file://C|/", nullptr, "file:///C:/"},
    {"file:///C|/a", nullptr, "file:///C:/a"},
    {"file:///C:/../..", nullptr, "file:///C:/"},
    {"file:/.//p", nullptr, "file:////p"},
    {"file:\\\\h\\a", nullptr, "file://h/a"},
    {"file:c:\\foo\\bar.html", "file:///tmp/mock/path", "file:///c:/foo/bar.html"},
    {"/x", "file:///C:/a/b", "file:///C:/x"},
    {"../../../x", "file:///C:/a/b", "file:///C:/x"},
    {"y", "file:///tmp/x", "file:///tmp/y"},
    {"C|/y", "file:///tmp/x", "file:///C:/y"},
    {"D:/y", "file:///tmp/x", "d:/y"},  // a drive-like prefix without "file:" is a scheme
    {"?q", "file:///tmp/x", "file:///tmp/x?q"},
    {"//h/z", "file:///tmp/x", "file://h/z"},
    {"file://a b/", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(FileUrls, HrefTest, ::testing::ValuesIn(kFileUrls));

// Any ill-formed byte sequence makes the whole parse fail rather than being escaped; the last row
// shows a well-formed four-byte sequence escaped byte by byte.
const HrefCase kInvalidUtf8[] = {
    {"http://x/\xFF", nullptr, nullptr},
    {"http://x/\xC3", nullptr, nullptr},          // truncated sequence
    {"http://x/\xC0\xAF", nullptr, nullptr},      // overlong '/'
    {"http://x/\xED\xA0\x80", nullptr, nullptr},  // surrogate
    {"http://x/\xF4\x90\x80\x80", nullptr, nullptr},  // above U+10FFFF
    {"http://x/\xF0\x9F\x98\x80", nullptr, "http://x/%F0%9F%98%80"},
};
INSTANTIATE_TEST_SUITE_P(InvalidUtf8, HrefTest, ::testing::ValuesIn(kInvalidUtf8));

// ------------------------------------------------------------------ components

TEST(UrlComponents, SplitsEveryPartOfAFullUrl) {
  // Parts are stored without their delimiters (no ':', '@', '?' or '#'), and the host is stored in
  // its serialised, lower-case form.
  const auto url = parse_url("https://u:p@EXAMPLE.com:8443/a/b?q=1#f");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "f");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->serialize_without_fragment(), "https://u:p@example.com:8443/a/b?q=1");
}

// The default port 80 is stored as absent, not as 80. A bare "?" or "#" stores an empty string,
// distinct from nullopt, and the query's "?" survives serialisation.
TEST(UrlComponents, DistinguishesAbsentFromEmpty) {
  const auto bare = parse_url("http://x:80/");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  const auto empty = parse_url("http://x/?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  EXPECT_EQ(empty->serialize_without_fragment(), "http://x/?");

  // A file URL with nothing between its slashes has an empty host, not an absent one.
  const auto file = parse_url("file:///");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path, "/");
}

// For an opaque path the whole text after the colon is the path, and there is no host at all.
TEST(UrlComponents, OpaquePathsHaveNoHost) {
  const auto mail = parse_url("mailto:a@b.c");
  ASSERT_TRUE(mail.has_value());
  EXPECT_TRUE(mail->opaque_path);
  EXPECT_EQ(mail->host, std::nullopt);
  EXPECT_EQ(mail->path, "a@b.c");
  EXPECT_FALSE(mail->is_special());

  const auto empty = parse_url("mailto:");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->opaque_path);
  EXPECT_EQ(empty->path, "");
}

// The stored path is "//not-a-host/"; the serialiser must put the "/." back (see the
// kSpecialSchemes row) so the path is not read as a host on reparse.
TEST(UrlComponents, HostlessPathKeepsItsLeadingEmptySegment) {
  const auto url = parse_url("web+demo:/.//not-a-host/");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->host, std::nullopt);
  EXPECT_EQ(url->path, "//not-a-host/");
}

// The host field holds the serialised form: dotted IPv4, bracketed and compressed IPv6, xn--
// labels, or an opaque host with its case and escapes untouched.
TEST(UrlComponents, HostsAreSerialized) {
  struct HostCase {
    const char* input;
    const char* host;
  };
  const std::vector<HostCase> cases = {
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://[0:0::1]/", "[::1]"},
      {"https://b\xC3\xBC" "cher.de/", "xn--bcher-kva.de"},
      {"sc://EX%41MPLE/", "EX%41MPLE"},
      {"sc:///x", ""},
  };
  // SCOPED_TRACE tags each failure with its input; an ASSERT failure ends the whole test at that
  // input.
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host, c.host);
  }
}

// The base sets only scheme, host and path; the reference "other" replaces the last segment
// "page", and "?x" becomes the query.
TEST(UrlComponents, ResolvesAgainstAHandBuiltBase) {
  Url base;
  base.scheme = "https";
  base.host = "example.com";
  base.path = "/dir/page";
  const auto url = parse_url("other?x", &base);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->href(), "https://example.com/dir/other?x");
}

}  // namespace
}  // namespace corvale
