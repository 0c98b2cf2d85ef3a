/*
 * Classifies parsed URLs for the main window. Each predicate tests the scheme, host, path, port,
 * query or user info that one kind of address must have. decide_main_navigation tries them in a
 * fixed order: the hosted service first, then the app's own pages, then links the system may open,
 * and it denies the rest. The text overload parses first and denies anything that does not parse.
 */
#include "shell/url_policy.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "access/app_config.h"

namespace corvale {

namespace {

// Either part counts on its own, so both "user@host" and ":pw@host" fail every predicate that
// calls this.
bool has_user_info(const Url& url) { return !url.username.empty() || !url.password.empty(); }

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_maker_site_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  const auto& hosts = service_hosts();
  if (std::find(hosts.begin(), hosts.end(), *url.host) == hosts.end()) return false;
  // The parser drops a port equal to the scheme's default, so 443 never survives here.
  if (url.port && *url.port != 443) return false;
  return !has_user_info(url);
}

bool is_app_page_url(const Url& url) {
  if (url.scheme != kAppScheme || !url.host || *url.host != kAppHost) return false;
  if (url.path != "/" && url.path != "/index.html" && url.path != "/recovery.html") return false;
  return !url.query.has_value();
}

bool is_mini_tools_url(const Url& url) {
  if (url.scheme != kAppScheme || !url.host || *url.host != kAppHost) return false;
  return url.path == "/mini-tools.html" && !url.query.has_value() && !has_user_info(url);
}

bool is_external_link_allowed(const Url& url) {
  if (url.host) {
    const std::string& host = *url.host;
    // Hosts are compared as the parser wrote them; only these loopback spellings and the
    // ".localhost" suffix are refused, whatever the scheme.
    if (host == "localhost" || host == "127.0.0.1" || host == "[::1]" || ends_with(host, ".localhost")) {
      return false;
    }
  }
  if (has_user_info(url)) return false;
  if (url.scheme == "http" || url.scheme == "https") return true;
  // A mailto link with no path, such as "mailto:?subject=x", is refused.
  return url.scheme == "mailto" && !url.path.empty();
}

Url mail_link_without_files(const Url& mailto) {
  Url kept = mailto;
  if (!mailto.query) return kept;
  static constexpr std::string_view kTextFields[] = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};
  std::string query;
  std::string_view rest = *mailto.query;
  // Walks the query one '&'-separated field at a time, comparing only the decoded, lowercased name
  // but copying a kept field as written, so "Subject=Hi&attach=a.txt" becomes "Subject=Hi".
  for (;;) {
    const std::size_t end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    std::string name = percent_decode(field.substr(0, field.find('=')));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (std::find(std::begin(kTextFields), std::end(kTextFields), name) != std::end(kTextFields)) {
      if (!query.empty()) query.push_back('&');
      query.append(field);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // When no field survives, the query is removed rather than left empty.
  if (query.empty()) {
    kept.query.reset();
  } else {
    kept.query = std::move(query);
  }
  return kept;
}

NavigationDecision decide_main_navigation(const Url& url) {
  // The service check comes first, so its https pages stay in the window instead of matching the
  // external-link rule; only the hand-over path leaves for the browser.
  if (is_maker_site_url(url)) {
    return url.path == kDesktopSyncPath ? NavigationDecision::open_in_browser : NavigationDecision::allow;
  }
  if (is_app_page_url(url)) return NavigationDecision::allow;
  if (is_external_link_allowed(url)) return NavigationDecision::open_in_browser;
  return NavigationDecision::deny;
}

NavigationDecision decide_main_navigation(std::string_view url_text) {
  auto url = parse_url(url_text);
  return url ? decide_main_navigation(*url) : NavigationDecision::deny;
}

}  // namespace corvale
