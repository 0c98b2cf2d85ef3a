#include "desktop_shell.h"

#include "app.h"
#include "app_config.h"
#include "url_policy.h"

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

Status open_in_browser(Platform& platform, const Url& url) {
  if (!is_external_link_allowed(url)) return fail("This link cannot be opened.");
  if (!platform.launch_default_for_uri(url.href())) return fail("Could not open your browser.");
  return {};
}

Status open_in_browser_blocking(App& app, const Url& url) {
  return app.runtime.run_blocking([&app, url] { return open_in_browser(app.platform, url); });
}

bool on_main_navigation(App& app, std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return false;
  switch (decide_main_navigation(*url)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::open_in_browser:
      (void)open_in_browser(app.platform, *url);  // denied all the same when it fails
      return false;
    case NavigationDecision::deny:
      return false;
  }
  return false;
}

void on_main_new_window(App& app, std::string_view url_text) {
  auto url = parse_url(url_text);
  if (!url) return;
  if (is_maker_site_url(*url) && url->path != kDesktopSyncPath) {
    if (auto main = app.platform.find_window(kMainWindowLabel)) (void)main->navigate(url->href());
    return;
  }
  if (is_external_link_allowed(*url)) (void)open_in_browser(app.platform, *url);
}

Reply open_external(App& app, const Caller& caller, const std::string& url_text) {
  if (caller.window_label != kMainWindowLabel) return Rejection{"This link cannot be opened here."};
  if (caller.page_url.empty()) return Rejection{"Could not check this window."};
  auto page = parse_url(caller.page_url);
  if (!page) return Rejection{"Could not check this window."};
  if (!is_maker_site_url(*page)) return Rejection{"This link cannot be opened here."};
  auto url = parse_url(url_text);
  if (!url) return Rejection{"This link is invalid."};
  auto opened = open_in_browser(app.platform, *url);
  if (!opened) return Rejection{opened.error()};
  return Json(nullptr);
}

}  // namespace corvale
