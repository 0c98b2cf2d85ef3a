// Which URLs the main window may show and which links may leave for the system browser.
//
// Pure functions of a parsed URL: shared by the UI process and the web extension.
#pragma once

#include <string_view>

#include "base/url.h"

namespace corvale {

// On the hosted service: https, one of its four hosts, port 443 or none, no user info.
bool is_maker_site_url(const Url& url);
// One of the application's own pages ("/", "/index.html", "/recovery.html") on the
// app-local origin, without a query.
bool is_app_page_url(const Url& url);
// The mini tools window's one page ("/mini-tools.html") on the app-local origin, without
// a query or user info; its fragment is not looked at.
bool is_mini_tools_url(const Url& url);
// May be handed to the system: http(s) to a non-loopback-name host, or mailto with a
// path; never with user info.
bool is_external_link_allowed(const Url& url);

// The sign-in hand-over page, which always opens in the system browser.
inline constexpr std::string_view kDesktopSyncPath = "/auth/desktop-sync";

// A mailto link keeping only the fields a mail client reads as text: the addresses,
// "subject" and "body" (and "in-reply-to"). Others, such as "attach", which some clients
// take as a file to attach, are dropped; names compare without regard to case.
Url mail_link_without_files(const Url& mailto);

enum class NavigationDecision {
  allow,            // the main window shows the page
  open_in_browser,  // denied here, handed to the system browser
  deny,             // denied, nothing else happens
};

// The main window's navigation rules, first match wins.
NavigationDecision decide_main_navigation(const Url& url);
NavigationDecision decide_main_navigation(std::string_view url_text);

}  // namespace corvale
