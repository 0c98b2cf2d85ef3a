// The command access table: which window, on which page origin, may call which command.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/url_pattern.h"

namespace corvale {

// One admission rule: an origin (the app-local origin, or a compiled service pattern)
// and the window labels it admits.
struct AccessEntry {
  bool local = false;
  std::optional<UrlPattern> remote;
  std::vector<GlobPattern> window_labels;
  std::vector<GlobPattern> webview_labels;
};

// One row of the application's table, as data.
struct CommandRule {
  std::string_view command;
  std::string_view window;
  bool app_local;
  bool service;
};

const std::vector<CommandRule>& command_rules();

// A permission of the application's own permission set.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

std::vector<Permission> app_permissions();

class CommandAccessTable {
 public:
  // Compiles every pattern once; fails on a pattern that does not compile.
  static Result<CommandAccessTable> build();

  // True when an allowed entry for `command` matches the calling window and page.
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, std::string_view page_url) const;

  const std::map<std::string, std::vector<AccessEntry>, std::less<>>& allowed() const {
    return allowed_;
  }

 private:
  std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed_;
  std::map<std::string, std::vector<AccessEntry>, std::less<>> denied_;  // empty by design
};

// The text a page receives for a command that the table refuses.
std::string access_refusal(std::string_view command);

// Whether a page URL is on the app-local origin.
bool is_app_local_origin(std::string_view page_url);

}  // namespace corvale
