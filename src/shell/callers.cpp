/*
 * Derives a command's caller from its window label and page address, and admits only calls from
 * the main window whose page parses as a service page or an app page; main_window_page applies the
 * same check straight to a call.
 */
#include "shell/callers.h"

#include "access/app_config.h"
#include "base/url.h"
#include "shell/url_policy.h"

namespace corvale {

Caller caller_of(const CommandCall& call) {
  return Caller{call.window ? call.window->label() : std::string(), call.page_url};
}

Status require_main_window_action(const Caller& caller) {
  auto url = parse_url(caller.page_url);
  if (!url) return fail("Could not open this app action.");
  if (caller.window_label == kMainWindowLabel && (is_maker_site_url(*url) || is_app_page_url(*url))) {
    return {};
  }
  return fail("This action is unavailable here.");
}

Status main_window_page(const CommandCall& call) { return require_main_window_action(caller_of(call)); }

}  // namespace corvale
