// The shell's shared state, the window guard, links and the main window's policies.
#pragma once

#include <string>
#include <optional>
#include <functional>
#include <string_view>
#include <vector>

#include "command.h"
#include "result.h"
#include "shell_store.h"
#include "url.h"

namespace corvale {

struct App;

struct Shell {
  ShellStore store;
  // Where the record is kept: absent until the load has run, and while absent nothing
  // is ever written.
  std::optional<std::filesystem::path> store_file;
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

// Asked right before a program would be started for a page's request; true lets it start.
// The platform answers true at most once per user gesture (a click or a key press).
using LaunchPermit = std::function<bool()>;

// The main window's navigation policy. Returns whether the navigation may go ahead;
// a link for the browser is handed over as a side effect, when `may_launch` allows it.
bool on_main_navigation(App& app, std::string_view url, const LaunchPermit& may_launch);
// A page's request for a new window: never creates one.
void on_main_new_window(App& app, std::string_view url, const LaunchPermit& may_launch);

// Command body: a service page opens a link in the system browser.
Reply open_external(App& app, const Caller& caller, const std::string& url);

// ---------------------------------------------------------------------------------------
// Application status, activity and the close protocol of the main window.

// The status rows of the remembered downloads, in the store's order.
Json build_download_rows(const std::vector<SavedDownload>& downloads);

Reply desktop_state(App& app, const Caller& caller);
Reply desktop_activity(App& app, const Caller& caller, bool busy, bool dirty, const std::optional<std::string>& tool,
                       AppWindow& calling);
Reply desktop_confirm_close(App& app, const Caller& caller, bool close, AppWindow& calling);
Reply desktop_clear_downloads(App& app, const Caller& caller);

// The update gate: fails while a save is recent, the page is busy or a task runs.
Status work_in_progress(App& app);

// The main window was asked to close. Returns true when the close is held back.
bool on_main_close_requested(App& app, AppWindow& main);

// ---------------------------------------------------------------------------------------
// Page loads and web-process failures of the main window.

// A new document starts loading in the main window (reloads included).
void on_main_page_load_started(App& app);
// The main window's navigation completed, whatever its outcome.
void on_main_page_load_finished(App& app, AppWindow& main);
// What a page-load start cancels: the active save, saves in progress, busy and dirty.
void reset_shell_on_reload(App& app);
// The main window's web process went away; a crash leads to the recovery page.
void recover_from_webview_crash(App& app, WebProcessExit exit);

class Dispatcher;
// Adds this module's command bodies to the dispatcher.
void register_shell_commands(Dispatcher& dispatcher);

}  // namespace corvale
