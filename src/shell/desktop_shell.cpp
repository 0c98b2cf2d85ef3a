/*
 * Routes main-window navigations and new-window requests to the window, a browser or refusal,
 * answers the page's status, activity, close and download-list commands, and carries out the close
 * protocol. Shell state sits behind a guarded lock: each handler locks it, changes busy, dirty,
 * close_pending, close_allowed or the saved downloads, and some write the store. A close is held
 * by setting close_pending while work may be lost, and the page is asked through a confirm-close
 * event. desktop_confirm_close then sets close_allowed and requests the close again, and
 * confirm_close_if_busy lets that one through.
 */
#include "shell/desktop_shell.h"

#include <filesystem>

#include "shell/page_events.h"
#include "shell/taskbar.h"
#include "shell/tasks.h"
#include "shell/url_policy.h"
#include "shell/window_placement.h"

namespace corvale {

// Only the main window qualifies, and only while its current address parses as a service page; a
// window with no current address is refused.
bool may_capture_display(const AppWindow& window) {
  if (window.label() != kMainWindowLabel) return false;
  auto address = window.current_url();
  if (!address) return false;
  auto url = parse_url(*address);
  return url && is_maker_site_url(*url);
}

Status open_in_browser(DesktopServices& services, const Url& url) {
  // The policy check comes first, so a link that is not allowed never reaches the launcher.
  if (!is_external_link_allowed(url)) return fail("This link cannot be opened.");
  // A mail link reaches the mail client with its address and text fields only: no field
  // that names a file to attach.
  const Url handed = url.scheme == "mailto" ? mail_link_without_files(url) : url;
  if (!services.launch_default_for_uri(handed.href())) return fail("Could not open your browser.");
  return {};
}

// Returns whether the main window may load the address; an address that does not parse is blocked.
// Links meant for the browser are always blocked in the window and launched only when may_launch
// agrees.
bool on_main_navigation(DesktopServices& services, std::string_view url_text, const LaunchPermit& may_launch) {
  auto url = parse_url(url_text);
  if (!url) return false;
  switch (decide_main_navigation(*url)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::open_in_browser:
      if (may_launch()) (void)open_in_browser(services, *url);  // denied all the same when it fails
      return false;
    case NavigationDecision::deny:
      return false;
  }
  // Reached only by a decision value outside the listed cases; the navigation is blocked.
  return false;
}

void on_main_new_window(Windows& windows, DesktopServices& services, std::string_view url_text,
                        const LaunchPermit& may_launch) {
  auto url = parse_url(url_text);
  if (!url) return;
  // A service page other than the desktop sync path loads in the main window instead of a new one,
  // and with no main window the request is dropped; the sync path and every other link go on to
  // the browser check.
  if (is_maker_site_url(*url) && url->path != kDesktopSyncPath) {
    if (auto main = windows.find_window(kMainWindowLabel)) (void)main->navigate(url->href());
    return;
  }
  if (is_external_link_allowed(*url) && may_launch()) (void)open_in_browser(services, *url);
}

// Registered for any caller, so these checks stand in for the row's: the main window, a readable
// page address, and a page on the service site. App pages pass require_main_window_action but fail
// here.
Reply open_external(DesktopServices& services, const Caller& caller, const std::string& url_text) {
  if (caller.window_label != kMainWindowLabel) return refuse("This link cannot be opened here.");
  if (caller.page_url.empty()) return refuse("Could not check this window.");
  auto page = parse_url(caller.page_url);
  if (!page) return refuse("Could not check this window.");
  if (!is_maker_site_url(*page)) return refuse("This link cannot be opened here.");
  auto url = parse_url(url_text);
  if (!url) return refuse("This link is invalid.");
  auto opened = open_in_browser(services, *url);
  if (!opened) return refuse(opened);
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// Status, activity and the close protocol

namespace {

std::string platform_name() {
#if defined(__x86_64__)
  return "Linux x86_64";
#elif defined(__aarch64__)
  return "Linux aarch64";
#else
  return "Linux";
#endif
}

// The parent folder of a saved path, as text; nothing without one.
Json folder_of(const std::optional<std::string>& path) {
  // "/home/u/Downloads/a.zip" gives "/home/u/Downloads"; "a.zip" has an empty parent and "/" is
  // its own parent, so both give null.
  if (!path) return nullptr;
  std::filesystem::path parent = std::filesystem::path(*path).parent_path();
  if (parent.empty() || parent == std::filesystem::path(*path)) return nullptr;
  return parent.string();
}

// A close that goes ahead: saves in progress become "interrupted", the page's work flags
// are dropped and the store is written.
void end_work_for_close(Shell& state) {
  for (auto& download : state.store.downloads) {
    if (download.status == DownloadStatus::saving) download.status = DownloadStatus::interrupted;
  }
  state.busy = false;
  state.dirty = false;
  // Saved even when no status changed, unlike interrupt_saving.
  save_shell_store(state);
}

void interrupt_saving(Shell& shell) {
  bool changed = false;
  for (auto& download : shell.store.downloads) {
    if (download.status == DownloadStatus::saving) {
      download.status = DownloadStatus::interrupted;
      changed = true;
    }
  }
  // The store is written only when some save was marked interrupted.
  if (changed) save_shell_store(shell);
}

}  // namespace

void load_shell_state(Guarded<Shell>& shell, std::string_view identifier) {
  auto file = shell_store_file_path(identifier);
  if (!file) return;
  // The loaded store replaces the whole state, flags included; with no file path or no lock the
  // state is left as it was.
  if (auto held = shell.lock()) **held = load_shell_store(*file);
}

Json build_download_rows(const std::vector<SavedDownload>& downloads) {
  Json rows = Json::array();
  for (const auto& download : downloads) {
    bool complete = download.status == DownloadStatus::complete;
    rows.push_back(Json{{"id", download.id},
                        {"name", download.name},
                        {"bytes", download.bytes},
                        {"written", download.written},
                        {"status", download_status_text(download.status)},
                        {"created", download.created},
                        {"folder", folder_of(download.path)},
                        {"hasTool", download.tool.has_value()},
                        {"canOpen", complete && download.path && can_open_saved_file(*download.path)}});
  }
  return rows;
}

Reply desktop_state(ShellCore& core) {
  // The lock is held while the reply is built, so every value comes from one snapshot of the
  // state.
  auto shell = core.shell.lock();
  if (!shell) return refuse("Could not load app details.");
  const Shell& state = **shell;
  return Json{{"version", core.config.version},
              {"platform", platform_name()},
              {"webview", core.services.web_engine_version().value_or("Unavailable")},
              {"packaged", core.services.is_packaged()},
              {"lastTool", state.store.last_tool ? Json(*state.store.last_tool) : Json(nullptr)},
              {"busy", state.busy},
              {"dirty", state.dirty},
              {"downloads", build_download_rows(state.store.downloads)},
              {"storageOk", state.storage_ok}};
}

Reply desktop_activity(ShellCore& core, bool busy, bool dirty,
                       const std::optional<std::string>& tool) {
  {
    auto shell = core.shell.lock();
    if (!shell) return refuse("Could not update app status.");
    (*shell)->busy = busy;
    (*shell)->dirty = dirty;
    if (tool) set_last_tool(**shell, *tool);
  }
  core.taskbar.refresh();
  return Json(nullptr);
}

Reply desktop_confirm_close(Guarded<Shell>& shell_state, bool close, AppWindow& calling) {
  {
    auto shell = shell_state.lock();
    if (!shell) return refuse("Could not close this window.");
    // With no close pending the answer is ignored, so a stray or repeated answer does nothing.
    if (!(*shell)->close_pending) return Json(nullptr);
    (*shell)->close_pending = false;
    // Declining only clears the pending flag, and the window stays open.
    if (!close) return Json(nullptr);
    (*shell)->close_allowed = true;
  }
  // No lock is held during request_close; with close_allowed set, confirm_close_if_busy no longer
  // holds the close.
  if (!calling.request_close()) return refuse("Could not close this window.");
  return Json(nullptr);
}

Reply desktop_clear_downloads(Guarded<Shell>& shell_state) {
  auto shell = shell_state.lock();
  if (!shell) return refuse("Could not clear this list.");
  keep_saving_downloads((*shell)->store);
  save_shell_store(**shell);  // a failed write shows as storageOk in the next status
  return Json(nullptr);
}

Status work_in_progress(ShellCore& core) {
  // Without an activity callback, saving counts as none. An unknown activity or a lock that cannot
  // be taken turns the answer into a failure rather than a guess that nothing is running.
  SaveActivity activity = core.saves.activity ? core.saves.activity() : SaveActivity::none;
  bool poisoned = activity == SaveActivity::unknown;
  bool save = activity == SaveActivity::recent;
  bool busy = false;
  if (auto shell = core.shell.lock()) {
    busy = (*shell)->busy;
  } else {
    poisoned = true;
  }
  bool task = false;
  if (auto tasks = core.tasks.lock()) {
    task = has_running_task(**tasks);
  } else {
    poisoned = true;
  }
  if (poisoned) return fail("Could not check your work. Please try again.");
  // A recent save, a busy page or a running task, any one of them, refuses.
  if (save || busy || task) return fail("Finish your current task or file save before closing Corvale for an update.");
  return {};
}

// Holds the close while the page may still lose work, until the page answers; otherwise
// ends the saves in progress and writes the store before the window goes.
bool confirm_close_if_busy(ShellCore& core, AppWindow& main) {
  // Placement is captured before the decision, so it is kept whether the close is held or goes
  // ahead.
  capture_window_placement(core.shell, main);
  // A poisoned downloads state counts as no recent save here.
  bool save = core.saves.activity && core.saves.activity() == SaveActivity::recent;
  bool held = false;
  if (auto shell = core.shell.lock()) {
    Shell& state = **shell;
    // Example: dirty true, nothing else set, close not yet allowed, so the close is held and the
    // page asked; once the page confirms, close_allowed is true and this call ends the work and
    // lets the close go.
    held = !state.close_allowed && (save || state.busy || state.dirty);
    if (held) {
      state.close_pending = true;
    } else {
      end_work_for_close(state);
    }
  }
  // A close that goes ahead destroys the window: the downloads feature, listening for
  // that, deletes the temporary file of a save cut short.
  if (!held) return false;
  (void)main.evaluate_script(page_event_script(page_events::kConfirmClose));
  return true;
}

// The page is not asked: the work is ended and the store written even without a main window, and
// the result is false when no main window exists or destroy fails.
bool end_app_for_signal(ShellCore& core) {
  auto main = core.windows.find_window(kMainWindowLabel);
  if (main) capture_window_placement(core.shell, *main);
  if (auto shell = core.shell.lock()) end_work_for_close(**shell);
  return main && main->destroy();
}

// ---------------------------------------------------------------------------------------
// Page loads and web-process failures

void on_main_page_load_started(ShellCore& core) {
  // A new page starts with no busy or dirty flags, and saves begun under the old page are marked
  // interrupted.
  if (auto shell = core.shell.lock()) {
    interrupt_saving(**shell);
    (*shell)->busy = false;
    (*shell)->dirty = false;
  }
  core.taskbar.refresh();
}

void recover_from_webview_crash(ShellCore& core, WebProcessExit exit) {
  // Only a crash or a memory kill: a web process that the app ended itself is not a failure.
  if (exit == WebProcessExit::terminated_by_app) return;
  auto main = core.windows.find_window(kMainWindowLabel);
  if (!main) return;
  if (auto shell = core.shell.lock()) {
    interrupt_saving(**shell);
    (*shell)->busy = false;
    (*shell)->dirty = false;
  }
  (void)main->navigate(std::string(kAppOrigin) + "/recovery.html");
}

// Each row's caller check and argument checks run before its body; the bodies capture core by
// reference, so core must outlive the rows.
std::vector<CommandRow> shell_commands(ShellCore& core) {
  const bool optional = true;
  return {
      {.name = "open_external", .runs = RunsOn::main, .callers = any_caller, .args = {{"url", check_string}},
       .failure = "Could not open your browser.",
       .body = [&core](const CommandCall& call, const Json& args) {
         return open_external(core.services, caller_of(call), args.at("url").get<std::string>());
       }},
      {.name = "desktop_state", .runs = RunsOn::main, .callers = main_window_page,
       .failure = "Could not load app details.",
       .body = [&core](const CommandCall&, const Json&) { return desktop_state(core); }},
      {.name = "desktop_activity", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"busy", check_bool}, {"dirty", check_bool}, {"tool", check_string, optional}},
       .failure = "Could not update app status.",
       .body = [&core](const CommandCall&, const Json& args) {
         std::optional<std::string> tool;
         // tool is read only when present, and the row's check has already made it a string.
         if (args.contains("tool")) tool = args["tool"].get<std::string>();
         return desktop_activity(core, args["busy"].get<bool>(), args["dirty"].get<bool>(), tool);
       }},
      {.name = "desktop_confirm_close", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"close", check_bool}}, .failure = "Could not close this window.",
       .body = [&core](const CommandCall& call, const Json& args) {
         return desktop_confirm_close(core.shell, args["close"].get<bool>(), *call.window);
       }},
      {.name = "desktop_clear_downloads", .runs = RunsOn::main, .callers = main_window_page,
       .failure = "Could not clear this list.",
       .body = [&core](const CommandCall&, const Json&) { return desktop_clear_downloads(core.shell); }},
  };
}

}  // namespace corvale
