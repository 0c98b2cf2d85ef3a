/*
 * Provides the desktop_quick_drop command, which reports or switches the Vozez Ired shortcut. Its
 * row lets any caller through, so quick_drop itself first requires the main window and a
 * hosted-service address. With no enabled argument it answers whether the listener runs; otherwise
 * it passes the value to set_quick_drop_enabled and answers the value now set.
 */
#include "tools/quick_drop.h"

#include <string>

#include "base/url.h"
#include "shell/url_policy.h"
#include "tools/shortcuts.h"

namespace corvale {

namespace {

constexpr std::string_view kNotHere = "Vozez Ired isn't available here.";
constexpr std::string_view kNoAddress = "Couldn't open Vozez Ired.";
constexpr std::string_view kReadFailed = "Couldn't read the shortcut.";

// Asks whether Vozez Ired is active, or switches it; only for the hosted service's pages
// in the main window (not the app's own pages).
Reply quick_drop(WorkbenchDeps& deps, const CommandCall& call, const Json& args) {
  if (!call.window || call.window->label() != kMainWindowLabel) return refuse(kNotHere);
  auto address = call.window->current_url();
  if (!address) return refuse(kNoAddress);
  auto url = parse_url(*address);
  if (!url || !is_maker_site_url(*url)) return refuse(kNotHere);
  auto enabled = args.find("enabled");
  if (enabled == args.end()) {
    auto active = quick_drop_active(deps.quick_drop);
    if (!active) return refuse(kReadFailed);
    return Json(*active);
  }
  // The row checks enabled with check_bool, so reading it here as a bool relies on that check
  // having passed.
  auto set = set_quick_drop_enabled(deps, enabled->get<bool>());
  if (!set) return refuse(set);
  return Json(set.value());
}

}  // namespace

std::vector<CommandRow> quick_drop_commands(QuickDropDeps& deps) {
  const bool optional = true;
  return {
      {.name = "desktop_quick_drop", .runs = RunsOn::main, .callers = any_caller,
       .args = {{"enabled", check_bool, optional}}, .failure = kReadFailed,
       .body = [&deps](const CommandCall& call, const Json& args) { return quick_drop(deps.workbench, call, args); }},
  };
}

}  // namespace corvale
