// The web platform's shared URL parsing cases (tests/data/urltestdata.json, the URL
// test table of the Web Platform Tests), run against our parser, component by component.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "base/json_args.h"
#include "base/url.h"
#include "shell/url_policy.h"
#include "access/app_config.h"

namespace corvale {
namespace {

// Where we knowingly answer otherwise than this revision of the table:
// - the host mapping (libidn2: IDNA2008 with the UTS #46 mapping) refuses symbols such as
//   U+2603 that the URL Standard's UTS #46 processing lets through as Punycode;
// - the URL Standard has since added "^" to the path percent-encode set, which the parser
//   follows; this revision of the table still expects it unencoded.
// None of them touches a host of the hosted service (ServiceHostsAreNeverRemapped).
const std::set<std::string> kKnownDifferences = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
    "foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
    "wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
};

Json load_cases() {
  std::ifstream file(CORVALE_URL_TEST_DATA);
  std::stringstream text;
  text << file.rdbuf();
  // The table holds lone surrogates as escapes; a browser turns them into U+FFFD before
  // parsing, and so does the call reader.
  return parse_call_json(text.str());
}

std::string with_prefix(const char* prefix, const std::optional<std::string>& part) {
  return part && !part->empty() ? prefix + *part : std::string();
}

std::string hostname_of(const Url& url) { return url.host.value_or(""); }
std::string port_of(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }

TEST(UrlPlatformCases, EveryCaseParsesAsBrowsersDo) {
  const Json cases = load_cases();
  ASSERT_TRUE(cases.is_array()) << "cannot read " << CORVALE_URL_TEST_DATA;
  int checked = 0;
  int known = 0;
  for (const Json& c : cases) {
    if (!c.is_object()) continue;  // section comments
    const std::string input = c.at("input").get<std::string>();
    SCOPED_TRACE("input: " + input);
    std::optional<Url> base;
    const bool has_base = c.contains("base") && c.at("base").is_string();
    if (has_base) base = parse_url(c.at("base").get<std::string>());
    std::optional<Url> url;
    if (!has_base || base) url = parse_url(input, base ? &*base : nullptr);
    ++checked;

    const bool expect_failure = c.value("failure", false);
    if (kKnownDifferences.count(input) != 0) {
      ++known;
      continue;
    }
    if (expect_failure) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->scheme + ":", c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username, c.at("username").get<std::string>());
    EXPECT_EQ(url->password, c.at("password").get<std::string>());
    EXPECT_EQ(hostname_of(*url), c.at("hostname").get<std::string>());
    EXPECT_EQ(port_of(*url), c.at("port").get<std::string>());
    std::string host = hostname_of(*url);
    if (url->port) host.append(":").append(port_of(*url));
    EXPECT_EQ(host, c.at("host").get<std::string>());
    EXPECT_EQ(url->path, c.at("pathname").get<std::string>());
    EXPECT_EQ(with_prefix("?", url->query), c.at("search").get<std::string>());
    EXPECT_EQ(with_prefix("#", url->fragment), c.at("hash").get<std::string>());
  }
  EXPECT_GT(checked, 500);
  EXPECT_EQ(known, static_cast<int>(kKnownDifferences.size()));
}

// Whatever the mapping library does with other names, the service's own hosts, however
// a link writes them, come out as themselves.
TEST(UrlPlatformCases, ServiceHostsAreNeverRemapped) {
  for (auto host : service_hosts()) {
    const std::string name(host);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::string ideographic_stops = name;  // U+3002 is a full stop in host names
    for (std::size_t at = ideographic_stops.find('.'); at != std::string::npos;
         at = ideographic_stops.find('.', at + 3)) {
      ideographic_stops.replace(at, 1, "\xE3\x80\x82");
    }
    for (const std::string& written : {name, upper, ideographic_stops, name + "."}) {
      SCOPED_TRACE(written);
      auto url = parse_url("https://" + written + "/tools");
      ASSERT_TRUE(url.has_value());
      // A trailing dot keeps its own host name, which the service test does not list.
      const bool trailing_dot = written.back() == '.';
      EXPECT_EQ(url->host, trailing_dot ? name + "." : name);
      EXPECT_EQ(is_maker_site_url(*url), !trailing_dot);
    }
  }
}

}  // namespace
}  // namespace corvale
