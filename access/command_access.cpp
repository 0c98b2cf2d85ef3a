/*
 * Turns the fixed rule rows into a permission list and a table that maps each command to compiled
 * access entries. admits parses the calling page's URL and decides whether it is on the app-local
 * origin. It then checks deny entries before allow entries, matching the origin and then the
 * window or webview label. Only build fills a table, and an unfilled table admits nothing.
 */
#include "access/command_access.h"

#include <algorithm>

#include "access/app_config.h"

namespace corvale {

// Built once on first call and shared. Rows with app-local false (the download commands,
// open_external, desktop_quick_drop) are reachable only from service pages. The mini-tools rows
// are reachable only from the app-local origin.
const std::vector<CommandRule>& command_rules() {
  // command, window, app-local origin, service origins
  static const std::vector<CommandRule> rules = {
      {"begin_download", "main", false, true},
      {"cancel_download", "main", false, true},
      {"desktop_activity", "main", true, true},
      {"desktop_choose_folder", "main", true, true},
      {"desktop_clear_downloads", "main", true, true},
      {"desktop_comfort_state", "main", true, true},
      {"desktop_confirm_close", "main", true, true},
      {"desktop_download_action", "main", true, true},
      {"desktop_drag_file", "main", true, true},
      {"desktop_explorer_integration", "main", true, true},
      {"desktop_incoming_chunk", "main", true, true},
      {"desktop_incoming_dismiss", "main", true, true},
      {"desktop_incoming_files", "main", true, true},
      {"desktop_menu_action", "main", true, true},
      {"desktop_mini_action", "mini-tools", true, false},
      {"desktop_mini_data", "mini-tools", true, false},
      {"desktop_mini_save_note", "mini-tools", true, false},
      {"desktop_open_mini", "main", true, true},
      {"desktop_quick_drop", "main", false, true},
      {"desktop_set_comfort", "main", true, true},
      {"desktop_state", "main", true, true},
      {"desktop_support_action", "main", true, true},
      {"desktop_task_event", "main", true, true},
      {"desktop_task_open_tool", "main", true, true},
      {"desktop_tasks", "main", true, true},
      {"desktop_workbench_shortcuts", "main", true, true},
      {"desktop_workbench_state", "main", true, true},
      {"finish_download", "main", false, true},
      {"open_external", "main", false, true},
      {"reveal_download", "main", false, true},
      {"write_download", "main", false, true},
  };
  return rules;
}

namespace {

// Prefix plus the command with underscores turned to hyphens: for example, ("allow-",
// "begin_download") gives "allow-begin-download".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

Result<AccessEntry> make_entry(std::string_view window, std::optional<std::string_view> origin) {
  auto label = GlobPattern::compile(window);
  if (!label) return fail(label.error());
  AccessEntry entry;
  entry.window_labels.push_back(label.value());
  if (!origin) {
    entry.local = true;
    return entry;
  }
  auto pattern = UrlPattern::compile(std::string(*origin) + "/*");
  if (!pattern) return fail(pattern.error());
  entry.remote = pattern.value();
  return entry;
}

// App-local means scheme "corvale" and host "localhost"; a URL with no host is not app-local.
bool is_app_local(const Url& url) { return url.scheme == kAppScheme && url.host && *url.host == kAppHost; }

// The origin must fit first: a local entry admits only app-local pages, and a remote entry admits
// only a parsed, non-local page its pattern matches. Then either label may match. make_entry fills
// only window_labels, so in this table the window label decides.
bool entry_matches(const AccessEntry& entry, bool local_page, const std::optional<Url>& page,
                   std::string_view window_label, std::string_view webview_label) {
  bool origin_ok = entry.local ? local_page
                               : (!local_page && page && entry.remote && entry.remote->matches(*page));
  if (!origin_ok) return false;
  auto label_matches = [](const std::vector<GlobPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const GlobPattern& p) { return p.matches(label); });
  };
  return label_matches(entry.window_labels, window_label) ||
         label_matches(entry.webview_labels, webview_label);
}

}  // namespace

// Adds allow-<name> and deny-<name> for each rule, in rule order, then two grouped allow lists for
// the main workbench and the mini-tools window. The 31 rules give 64 permissions.
std::vector<Permission> app_permissions() {
  std::vector<Permission> permissions;
  for (const auto& rule : command_rules()) {
    permissions.push_back({permission_name("allow-", rule.command), {std::string(rule.command)}, {}});
    permissions.push_back({permission_name("deny-", rule.command), {}, {std::string(rule.command)}});
  }
  permissions.push_back({"desktop-workbench-main",
                         {"desktop_open_mini", "desktop_comfort_state", "desktop_set_comfort",
                          "desktop_workbench_state", "desktop_workbench_shortcuts",
                          "desktop_choose_folder", "desktop_explorer_integration",
                          "desktop_incoming_files", "desktop_incoming_chunk",
                          "desktop_incoming_dismiss", "desktop_task_event", "desktop_tasks",
                          "desktop_task_open_tool"},
                         {}});
  permissions.push_back(
      {"desktop-workbench-mini", {"desktop_mini_data", "desktop_mini_save_note", "desktop_mini_action"}, {}});
  return permissions;
}

// Adds the local entry first, then one entry per service origin in fixed order. A main-window rule
// with both flags therefore holds five entries. The first compile failure aborts the whole build.
Result<CommandAccessTable> CommandAccessTable::build() {
  CommandAccessTable table;
  for (const auto& rule : command_rules()) {
    auto& entries = table.allowed_[std::string(rule.command)];
    if (rule.app_local) {
      auto entry = make_entry(rule.window, std::nullopt);
      if (!entry) return fail(entry.error());
      entries.push_back(std::move(entry).value());
    }
    if (rule.service) {
      for (auto origin : service_origins()) {
        auto entry = make_entry(rule.window, origin);
        if (!entry) return fail(entry.error());
        entries.push_back(std::move(entry).value());
      }
    }
  }
  return table;
}

bool CommandAccessTable::admits(std::string_view command, std::string_view window_label,
                                std::string_view webview_label, std::string_view page_url) const {
  // Read once: every page call comes through here, a save's thousands of chunks too.
  std::optional<Url> page = parse_url(page_url);
  // An app-local page is kept only as local_page and its parsed URL is dropped, so no remote entry
  // can match it. An unparsable URL leaves page empty, matches no entry, and the call is refused.
  const bool local_page = page && is_app_local(*page);
  if (local_page) page.reset();
  // Looks up the command by string_view through the std::less<> comparator, without building a
  // string. An unknown command matches nothing.
  auto matches_any = [&](const auto& map) {
    auto found = map.find(command);
    if (found == map.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(), [&](const AccessEntry& e) {
      return entry_matches(e, local_page, page, window_label, webview_label);
    });
  };
  // A deny match refuses the call even when an allow entry would match it.
  if (matches_any(denied_)) return false;
  return matches_any(allowed_);
}

std::string access_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// Uses the same origin test as admits, on its own parse; an unparsable URL is not app-local.
bool is_app_local_origin(std::string_view page_url) {
  auto url = parse_url(page_url);
  return url && is_app_local(*url);
}

}  // namespace corvale
