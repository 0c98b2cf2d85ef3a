/*
 * Implements the main window's shell commands and hooks: caller checks, link handling, status
 * reporting, the close protocol and the resets after page loads and web-process crashes. Command
 * bodies build a Caller from the call, most pass require_main_window_action, and each locks the
 * shared Shell state in app.states before touching it, skipping or refusing when the lock yields
 * nothing. A close request is held by setting close_pending and sending the page an event;
 * desktop_confirm_close clears the hold and, when told to close, sets close_allowed and asks the
 * window to close again, so the next pass of confirm_close_if_busy lets it through. Page loads and
 * crashes interrupt saves in progress and clear busy and dirty.
 */
#include "desktop_shell.h"

#include <chrono>
#include <filesystem>

#include "app.h"
#include "app_config.h"
#include "dispatch.h"
#include "files.h"
#include "mini_tools.h"
#include "tasks.h"
#include "window_placement.h"
#include "workbench.h"
#include "url_policy.h"

namespace corvale {

// A call without a window gets an empty label, which no label check below accepts.
Caller caller_of(const CommandCall& call) {
  return Caller{call.window ? call.window->label() : std::string(), call.page_url};
}

// An address that does not parse, the empty one included, fails with its own sentence before the
// window is looked at.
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
  // A mail link reaches the mail client with its address and text fields only: no field
  // that names a file to attach.
  const Url handed = url.scheme == "mailto" ? mail_link_without_files(url) : url;
  // A launch the platform reports as failed becomes a refusal; a refused link never reaches the
  // launcher.
  if (!platform.launch_default_for_uri(handed.href())) return fail("Could not open your browser.");
  return {};
}

Status open_in_browser_blocking(App& app, const Url& url) {
  // The address is copied into the lambda, so the work owns it whatever happens to the caller's
  // copy.
  return app.runtime.run_blocking([&app, url] { return open_in_browser(app.platform, url); });
}

bool on_main_navigation(App& app, std::string_view url_text, const LaunchPermit& may_launch) {
  auto url = parse_url(url_text);
  if (!url) return false;
  // An external link is never loaded in the main window: it returns false even when the browser
  // was given it.
  switch (decide_main_navigation(*url)) {
    case NavigationDecision::allow:
      return true;
    case NavigationDecision::open_in_browser:
      if (may_launch()) (void)open_in_browser(app.platform, *url);  // denied all the same when it fails
      return false;
    case NavigationDecision::deny:
      return false;
  }
  // Any value outside the three cases is denied.
  return false;
}

void on_main_new_window(App& app, std::string_view url_text, const LaunchPermit& may_launch) {
  auto url = parse_url(url_text);
  if (!url) return;
  // Service pages open in the main window instead of a new one; the desktop sync path is left out
  // and falls through to the external-link check.
  if (is_maker_site_url(*url) && url->path != kDesktopSyncPath) {
    if (auto main = app.platform.find_window(kMainWindowLabel)) (void)main->navigate(url->href());
    return;
  }
  if (is_external_link_allowed(*url) && may_launch()) (void)open_in_browser(app.platform, *url);
}

// Stricter than require_main_window_action: app pages are not admitted, only a service page in the
// main window. Checks run in order, so an empty page address is refused before parsing.
Reply open_external(App& app, const Caller& caller, const std::string& url_text) {
  if (caller.window_label != kMainWindowLabel) return Rejection{"This link cannot be opened here."};
  if (caller.page_url.empty()) return Rejection{"Could not check this window."};
  auto page = parse_url(caller.page_url);
  if (!page) return Rejection{"Could not check this window."};
  if (!is_maker_site_url(*page)) return Rejection{"This link cannot be opened here."};
  auto url = parse_url(url_text);
  if (!url) return Rejection{"This link is invalid."};
  auto opened = open_in_browser(app.platform, *url);
  // The refusal carries open_in_browser's own sentence.
  if (!opened) return Rejection{opened.error()};
  return Json(nullptr);
}

// ---------------------------------------------------------------------------------------
// Status, activity and the close protocol

namespace {

// The script the page receives when a close is held; desktop_confirm_close is what clears that
// hold.
constexpr const char* kConfirmCloseEvent = "window.dispatchEvent(new Event('corvale:confirm-close'))";

// Chosen at compile time from the target architecture.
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
  // A bare name such as "a.txt" has an empty parent and "/" is its own parent, so both give null;
  // "/home/u/a.txt" gives "/home/u".
  if (!path) return nullptr;
  std::filesystem::path parent = std::filesystem::path(*path).parent_path();
  if (parent.empty() || parent == std::filesystem::path(*path)) return nullptr;
  return parent.string();
}

void interrupt_saving(Shell& shell) {
  bool changed = false;
  for (auto& download : shell.store.downloads) {
    if (download.status == DownloadStatus::saving) {
      download.status = DownloadStatus::interrupted;
      changed = true;
    }
  }
  // The store is written only when at least one download changed.
  if (changed) save_shell_store(shell);
}

bool recent_save(App& app) {
  auto downloads = app.states.downloads.lock();
  // A lock that yields nothing counts as no recent save.
  return downloads && has_recent_save(**downloads, std::chrono::steady_clock::now());
}

}  // namespace

// canOpen needs all three: a complete download, a saved path, and can_open_saved_file agreeing.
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

Reply desktop_state(App& app, const Caller& caller) {
  if (auto guard = require_main_window_action(caller); !guard) return Rejection{guard.error()};
  auto shell = app.states.shell.lock();
  if (!shell) return Rejection{"Could not load app details."};
  const Shell& state = **shell;
  // The shell lock is held while the reply is built, so the rows and flags come from one state.
  return Json{{"version", app.context.config.version},
              {"platform", platform_name()},
              {"webview", app.platform.web_engine_version().value_or("Unavailable")},
              {"packaged", app.platform.is_packaged()},
              {"lastTool", state.store.last_tool ? Json(*state.store.last_tool) : Json(nullptr)},
              {"busy", state.busy},
              {"dirty", state.dirty},
              {"downloads", build_download_rows(state.store.downloads)},
              {"storageOk", state.storage_ok}};
}

Reply desktop_activity(App& app, const Caller& caller, bool busy, bool dirty, const std::optional<std::string>& tool,
                       AppWindow& calling) {
  if (auto guard = require_main_window_action(caller); !guard) return Rejection{guard.error()};
  {
    auto shell = app.states.shell.lock();
    if (!shell) return Rejection{"Could not update app status."};
    (*shell)->busy = busy;
    (*shell)->dirty = dirty;
    // The last tool changes only when the call named one; busy and dirty are always overwritten.
    if (tool) set_last_tool(**shell, *tool);
  }
  // Runs after the block has released the shell lock.
  refresh_taskbar_progress(app, calling);
  return Json(nullptr);
}

Reply desktop_confirm_close(App& app, const Caller& caller, bool close, AppWindow& calling) {
  if (auto guard = require_main_window_action(caller); !guard) return Rejection{guard.error()};
  {
    auto shell = app.states.shell.lock();
    if (!shell) return Rejection{"Could not close this window."};
    // Without a pending close the answer is ignored, so a repeated or late answer does nothing.
    if (!(*shell)->close_pending) return Json(nullptr);
    (*shell)->close_pending = false;
    // A "keep open" answer only clears the hold; the window stays and a later close request is
    // judged afresh.
    if (!close) return Json(nullptr);
    (*shell)->close_allowed = true;
  }
  // close_allowed is set before this request, so confirm_close_if_busy no longer holds it back.
  if (!calling.request_close()) return Rejection{"Could not close this window."};
  return Json(nullptr);
}

Reply desktop_clear_downloads(App& app, const Caller& caller) {
  if (auto guard = require_main_window_action(caller); !guard) return Rejection{guard.error()};
  auto shell = app.states.shell.lock();
  if (!shell) return Rejection{"Could not clear this list."};
  keep_saving_downloads((*shell)->store);
  // The shell lock is held through the write.
  save_shell_store(**shell);  // a failed write shows as storageOk in the next status
  return Json(nullptr);
}

Status work_in_progress(App& app) {
  // Each lock is taken and released on its own; any one that fails makes the whole check fail,
  // before busy, saves or tasks are looked at, even if they would also block.
  bool poisoned = false;
  bool save = false;
  if (auto downloads = app.states.downloads.lock()) {
    save = has_recent_save(**downloads, std::chrono::steady_clock::now());
  } else {
    poisoned = true;
  }
  bool busy = false;
  if (auto shell = app.states.shell.lock()) {
    busy = (*shell)->busy;
  } else {
    poisoned = true;
  }
  bool task = false;
  if (auto tasks = app.states.tasks.lock()) {
    task = has_running_task(**tasks);
  } else {
    poisoned = true;
  }
  if (poisoned) return fail("Could not check your work. Please try again.");
  // Unlike the close check, an unsaved page (dirty) does not block the update.
  if (save || busy || task) return fail("Finish your current task or file save before closing Corvale for an update.");
  return {};
}

// Holds the close while the page may still lose work, until the page answers; otherwise
// ends the saves in progress and writes the store before the window goes.
bool confirm_close_if_busy(App& app, AppWindow& main) {
  // Placement is captured first, whether the close goes ahead or not.
  capture_window_placement(app, main);
  // Read before the shell lock is taken, so the two locks are never held together.
  bool save = recent_save(app);
  bool held = false;
  if (auto shell = app.states.shell.lock()) {
    Shell& state = **shell;
    // Example: dirty true and close_allowed false holds the close; after the page answers close,
    // close_allowed is true and the same state passes. A failed shell lock leaves held false, so
    // the close goes ahead.
    held = !state.close_allowed && (save || state.busy || state.dirty);
    if (held) {
      state.close_pending = true;
    } else {
      for (auto& download : state.store.downloads) {
        if (download.status == DownloadStatus::saving) download.status = DownloadStatus::interrupted;
      }
      state.busy = false;
      state.dirty = false;
      // Saves in progress are marked interrupted and the cleared flags are written before the
      // window goes.
      save_shell_store(state);
    }
  }
  // Runs after the shell lock is released.
  if (!held) {
    // The close goes ahead: a save cut short leaves no temporary file behind.
    discard_active_save_on_exit(app);
    return false;
  }
  (void)main.evaluate_script(kConfirmCloseEvent);
  return true;
}

bool on_main_close_requested(App& app, AppWindow& main) {
  // When the mini tools hold the close, the busy check is not run at all.
  if (confirm_main_close_with_mini_tools(app, main)) return true;
  return confirm_close_if_busy(app, main);
}

// ---------------------------------------------------------------------------------------
// Page loads and web-process failures

void reset_shell_on_reload(App& app) {
  // Each step is skipped when its lock yields nothing; the others still run.
  if (auto downloads = app.states.downloads.lock()) drop_active_save(**downloads);
  if (auto shell = app.states.shell.lock()) {
    interrupt_saving(**shell);
    (*shell)->busy = false;
    (*shell)->dirty = false;
  }
  if (auto main = app.platform.find_window(kMainWindowLabel)) refresh_taskbar_progress(app, *main);
}

void on_main_page_load_started(App& app) {
  reset_shell_on_reload(app);
  // On top of the shell reset, running tasks are interrupted too.
  interrupt_running_tasks(app.states.tasks);
}

void on_main_page_load_finished(App& /*app*/, AppWindow& /*main*/) {
  // The comfort zoom and the incoming-files notice hook in here when those features land.
}

void recover_from_webview_crash(App& app, WebProcessExit exit) {
  // Only a crash or a memory kill: a web process that the app ended itself is not a failure.
  if (exit == WebProcessExit::terminated_by_app) return;
  // Without a main window nothing is reset.
  auto main = app.platform.find_window(kMainWindowLabel);
  if (!main) return;
  // The same shell reset as a reload, but the active save is not dropped and the taskbar is not
  // refreshed.
  if (auto shell = app.states.shell.lock()) {
    interrupt_saving(**shell);
    (*shell)->busy = false;
    (*shell)->dirty = false;
  }
  (void)main->navigate(std::string(kAppOrigin) + "/recovery.html");
}

void register_shell_commands(Dispatcher& dispatcher) {
  // Arguments reach these bodies already checked by take_arguments against command_specs, which is
  // why the typed gets are made without checks of their own.
  dispatcher.add_body("open_external", [](App& app, const CommandCall& call, const Json& args) {
    return open_external(app, caller_of(call), args.at("url").get<std::string>());
  });
  dispatcher.add_body("desktop_state", [](App& app, const CommandCall& call, const Json&) {
    return desktop_state(app, caller_of(call));
  });
  dispatcher.add_body("desktop_activity", [](App& app, const CommandCall& call, const Json& args) {
    std::optional<std::string> tool;
    // An optional key that was absent or null is left out by take_arguments, so contains is false
    // for both.
    if (args.contains("tool")) tool = args["tool"].get<std::string>();
    return desktop_activity(app, caller_of(call), args["busy"].get<bool>(), args["dirty"].get<bool>(), tool,
                            *call.window);
  });
  dispatcher.add_body("desktop_confirm_close", [](App& app, const CommandCall& call, const Json& args) {
    return desktop_confirm_close(app, caller_of(call), args["close"].get<bool>(), *call.window);
  });
  dispatcher.add_body("desktop_clear_downloads", [](App& app, const CommandCall& call, const Json&) {
    return desktop_clear_downloads(app, caller_of(call));
  });
}

}  // namespace corvale
