// The shell's shared state, the window guard, links, the main window's policies, the
// status and close protocol, and what the shell does at page loads and web-process
// failures.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/app_config.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/url.h"
#include "bridge/dispatch.h"
#include "platform/desktop_services.h"
#include "platform/window.h"
#include "shell/callers.h"
#include "shell/shell_store.h"

namespace corvale {

struct Tasks;
class Taskbar;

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

// What the shell core asks of the downloads feature, which lies above it; lib.cpp wires
// it. `unknown` means the feature could not tell (its state is poisoned).
enum class SaveActivity { none, recent, unknown };

struct SaveLink {
  // Whether a save has had activity within the last 300 seconds.
  std::function<SaveActivity()> activity;
  // Drops the active save whose token is `id`: true when it did, false when none
  // matched, nothing when it could not tell.
  std::function<std::optional<bool>(const std::string& id)> abort;
};

// What the shell core works with. Built once by lib.cpp; lives as long as the process.
struct ShellCore {
  const AppConfig& config;
  Windows& windows;
  DesktopServices& services;
  Runtime& runtime;
  Guarded<Shell>& shell;
  Guarded<Tasks>& tasks;
  Taskbar& taskbar;
  SaveLink saves;
};

// A page asks to capture a screen or window (getDisplayMedia): granted only to the main
// window while it shows a page of the hosted service. Main thread.
bool may_capture_display(const AppWindow& window);

// Hands a link to the system's URL handler.
Status open_in_browser(DesktopServices& services, const Url& url);

// The main window's navigation policy. Returns whether the navigation may go ahead;
// a link for the browser is handed over as a side effect, when `may_launch` allows it.
bool on_main_navigation(DesktopServices& services, std::string_view url, const LaunchPermit& may_launch);
// A page's request for a new window: never creates one.
void on_main_new_window(Windows& windows, DesktopServices& services, std::string_view url,
                        const LaunchPermit& may_launch);

// Command body: a service page opens a link in the system browser.
Reply open_external(DesktopServices& services, const Caller& caller, const std::string& url);

// ---------------------------------------------------------------------------------------
// Start-up

// Reads desktop-state.json into the shell (the default record on any failure); from now
// on the record is written back on every change.
void load_shell_state(Guarded<Shell>& shell, std::string_view identifier);

// ---------------------------------------------------------------------------------------
// Application status, activity and the close protocol of the main window.

// The status rows of the remembered downloads, in the store's order.
Json build_download_rows(const std::vector<SavedDownload>& downloads);

Reply desktop_state(ShellCore& core);
Reply desktop_activity(ShellCore& core, bool busy, bool dirty,
                       const std::optional<std::string>& tool);
Reply desktop_confirm_close(Guarded<Shell>& shell, bool close, AppWindow& calling);
Reply desktop_clear_downloads(Guarded<Shell>& shell);

// The update gate: fails while a save is recent, the page is busy or a task runs.
Status work_in_progress(ShellCore& core);

// The shell's own answer to a close request of the main window, after the features'
// (the mini tools window's) answers: holds the close while the page may lose work, else
// ends the saves in progress and writes the store. True when the close is held back.
bool confirm_close_if_busy(ShellCore& core, AppWindow& main);

// The system asks the application to end (a logout, `kill`, Ctrl+C in a terminal): the main
// window closes as a close that goes ahead, without asking the page. False when there is
// no main window to close.
bool end_app_for_signal(ShellCore& core);

// ---------------------------------------------------------------------------------------
// Page loads and web-process failures of the main window.

// A new document starts loading in the main window: saves in progress are interrupted,
// busy and dirty cleared, the taskbar progress refreshed.
void on_main_page_load_started(ShellCore& core);
// The main window's web process went away; a crash leads to the recovery page.
void recover_from_webview_crash(ShellCore& core, WebProcessExit exit);

// The shell core's command rows.
std::vector<CommandRow> shell_commands(ShellCore& core);

}  // namespace corvale
