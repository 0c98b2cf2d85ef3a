// Compiled URL and label patterns for the command access table.
//
// A URL pattern is written as a URL whose components may hold "*" (any run of
// characters). As in the URL Pattern standard, an empty or "/" path, an empty query and
// an empty fragment mean "any"; user name and password are not part of the pattern text
// and match anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace corvale {

// "*" matches any run of characters, "?" any one character; everything else is literal.
class GlobPattern {
 public:
  static Result<GlobPattern> compile(std::string_view text);
  bool matches(std::string_view subject) const;
  const std::string& text() const { return text_; }

 private:
  friend class UrlPattern;
  explicit GlobPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

class UrlPattern {
 public:
  static Result<UrlPattern> compile(std::string_view text);
  bool matches(const Url& url) const;
  bool matches(std::string_view url_text) const;
  const std::string& text() const { return text_; }

 private:
  UrlPattern() = default;
  std::string text_;
  std::string protocol_;
  GlobPattern hostname_{""};
  std::string port_;  // "" = the scheme's default port
  GlobPattern pathname_{""};
  GlobPattern search_{""};
  GlobPattern hash_{""};
};

}  // namespace corvale
