// The shell's shared state, the window guard, links and the main window's policies.
#pragma once

#include <string>
#include <string_view>

#include "command.h"
#include "result.h"
#include "shell_store.h"
#include "url.h"

namespace corvale {

struct App;

struct Shell {
  ShellStore store;
  bool busy = false;
  bool dirty = false;
  bool close_pending = false;
  bool close_allowed = false;
  bool storage_ok = false;
};

// Who called a command: the calling window's label and the page address the call
// carries (empty when it could not be read).
struct Caller {
  std::string window_label;
  std::string page_url;
};

Caller caller_of(const CommandCall& call);

// Most commands' first check: the main window, on a service page or an app page.
Status require_main_window_action(const Caller& caller);

// Hands a link to the system's URL handler.
Status open_in_browser(Platform& platform, const Url& url);
// The same from an asynchronous command: runs on the blocking pool and waits.
Status open_in_browser_blocking(App& app, const Url& url);

// The main window's navigation policy. Returns whether the navigation may go ahead;
// a link for the browser is handed over as a side effect.
bool on_main_navigation(App& app, std::string_view url);
// A page's request for a new window: never creates one.
void on_main_new_window(App& app, std::string_view url);

// Command body: a service page opens a link in the system browser.
Reply open_external(App& app, const Caller& caller, const std::string& url);

}  // namespace corvale
