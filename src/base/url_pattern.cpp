/*
 * Compiles URL pattern strings into per-component glob matchers and tests URLs against them.
 * compile parses the pattern as a URL, rejects it if it has no host, an opaque path or user info,
 * and builds GlobPatterns for host, path, query and fragment. Scheme and port must match exactly.
 * matches requires every component to match.
 */
#include "base/url_pattern.h"

#include <vector>

namespace corvale {

namespace {

bool glob_match(std::string_view pattern, std::string_view subject) {
  // Iterative matcher with one backtrack point per "*": linear in practice.
  std::size_t p = 0, s = 0, star = std::string_view::npos, resume = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == subject[s])) {
      ++p;
      ++s;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = s;
    } else if (star != std::string_view::npos) {
      // After a mismatch, the last '*' swallows one more subject character and the rest of the
      // pattern is retried from there.
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Result<GlobPattern> GlobPattern::compile(std::string_view text) {
  for (char c : text) {
    // Only '*' and '?' are wildcards, so class, brace and escape syntax is refused rather than
    // matched literally.
    if (c == '[' || c == ']' || c == '{' || c == '}' || c == '\\') {
      return fail("unsupported pattern character in \"" + std::string(text) + "\"");
    }
  }
  return GlobPattern(std::string(text));
}

bool GlobPattern::matches(std::string_view subject) const { return glob_match(text_, subject); }

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
  auto parsed = parse_url(text);
  if (!parsed || !parsed->host || parsed->opaque_path) {
    return fail("invalid URL pattern \"" + std::string(text) + "\"");
  }
  if (!parsed->username.empty() || !parsed->password.empty()) {
    return fail("URL pattern with user info \"" + std::string(text) + "\"");
  }
  UrlPattern pattern;
  pattern.text_ = std::string(text);
  pattern.protocol_ = parsed->scheme;
  // "" stands for no port or the scheme default, so a pattern without a port matches only
  // default-port URLs.
  pattern.port_ = parsed->port ? std::to_string(*parsed->port) : "";
  auto complete = [](const std::optional<std::string>& part) {
    return part && !part->empty() ? *part : std::string("*");
  };
  std::string path = parsed->path.empty() || parsed->path == "/" ? "*" : parsed->path;
  auto hostname = GlobPattern::compile(*parsed->host);
  auto pathname = GlobPattern::compile(path);
  auto search = GlobPattern::compile(complete(parsed->query));
  auto hash = GlobPattern::compile(complete(parsed->fragment));
  for (const auto* part : {&hostname, &pathname, &search, &hash}) {
    if (!part->ok()) return fail(part->error());
  }
  pattern.hostname_ = hostname.value();
  pattern.pathname_ = pathname.value();
  pattern.search_ = search.value();
  pattern.hash_ = hash.value();
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.opaque_path || !url.host) return false;
  std::string port = url.port ? std::to_string(*url.port) : "";
  return url.scheme == protocol_ && hostname_.matches(*url.host) && port == port_ &&
         pathname_.matches(url.path) && search_.matches(url.query.value_or("")) &&
         hash_.matches(url.fragment.value_or(""));
}

bool UrlPattern::matches(std::string_view url_text) const {
  auto url = parse_url(url_text);
  return url && matches(*url);
}

}  // namespace corvale
