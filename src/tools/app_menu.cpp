/*
 * Carries out the app menu's native actions for pages in the main window. The command row checks
 * the caller with menu_page, turns the "action" argument into a MenuAction and hands it to
 * desktop_menu_action. Every action except last_download becomes a WindowRequest: a closure posted
 * to the main thread and not awaited, so the reply only says whether it was handed over.
 * last_download instead finds a file path from the Downloads and Shell states and asks the desktop
 * services, through the runtime's blocking runner, to reveal it.
 */
#include "tools/app_menu.h"

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "access/app_config.h"
#include "base/url.h"
#include "files/files.h"
#include "files/save_state.h"
#include "shell/desktop_shell.h"
#include "shell/page_events.h"
#include "shell/shell_store.h"
#include "shell/url_policy.h"

namespace corvale {

namespace {

constexpr std::string_view kMenuUnavailable = "Could not open the app menu.";
constexpr std::string_view kUnavailableHere = "This action is unavailable here.";
constexpr std::string_view kNoLastDownload = "Could not find your last download.";
constexpr std::string_view kFolderFailed = "Could not open this folder.";


// What one action asks of the main window, and the sentence when the request cannot be
// handed to the main thread.
struct WindowRequest {
  // Runs later on the main thread against the main window; `failed` is shown only when posting
  // this closure fails, never when the window call itself fails.
  std::function<void(AppWindow&)> request;
  std::string_view failed;
};

WindowRequest navigation_to(std::string path, std::string_view failed) {
  // The address is built once, when the request is made, so the closure carries only the finished
  // URL; the navigate result is dropped because no one waits for it.
  return {[address = site_page_url(path)](AppWindow& main) { (void)main.navigate(address); }, failed};
}

WindowRequest script_of(std::string script, std::string_view failed) {
  return {[script = std::move(script)](AppWindow& main) { (void)main.evaluate_script(script); }, failed};
}

// last_download has no window request and yields an empty WindowRequest with an empty function, so
// callers must divert it first, as desktop_menu_action does.
WindowRequest window_request_for(MenuAction action) {
  switch (action) {
    case MenuAction::home: return navigation_to("/", "Could not open Corvale.");
    case MenuAction::help: return navigation_to("/help", "Could not open Help.");
    case MenuAction::reload: return script_of("window.location.reload()", "Could not reload this page.");
    case MenuAction::updates: return script_of(page_event_script(page_events::kOpenUpdates), "Could not open updates.");
    case MenuAction::privacy:
      return script_of(page_event_script(page_events::kOpenCookiePreferences), "Could not open preferences.");
    case MenuAction::downloads:
      return script_of(page_event_script(page_events::kOpenDownloads), "Could not open downloads.");
    case MenuAction::about: return script_of(page_event_script(page_events::kOpenAbout), "Could not open app details.");
    // The close protocol runs as for the window's own close button.
    case MenuAction::exit: return {[](AppWindow& main) { (void)main.request_close(); }, "Could not close Corvale."};
    case MenuAction::last_download: break;
  }
  return {};
}

// Window requests are carried out on the main thread and not awaited.
Reply post_window_request(AppMenuDeps& deps, std::shared_ptr<AppWindow> main, WindowRequest request) {
  // The shared_ptr moved into the closure keeps the window object alive until the closure runs,
  // even if the command has replied by then.
  bool posted = deps.runtime.post_to_main(
      [main = std::move(main), request = std::move(request.request)] { request(*main); });
  if (!posted) return refuse(request.failed);
  // A null reply means "handed to the main thread", not "done".
  return Json(nullptr);
}

// Takes Downloads, then Shell, one after the other; neither is held while the file
// manager is asked.
Reply reveal_last_download(AppMenuDeps& deps) {
  // A save finished in this run wins; only when there is none is the Shell store searched, and
  // that error replaces the first.
  auto path = newest_complete_download_path(deps.shell, last_finished_save_path(deps.downloads));
  if (!path) return refuse(path);
  DesktopServices& services = deps.services;
  // The path is moved into the blocking work; kFolderFailed is given as the status to use when
  // that work yields none.
  Status revealed = deps.runtime.run_blocking_or(
      Status(fail(std::string(kFolderFailed))),
      [&services, path = std::move(path).value()] { return reveal_last_save(services, path); });
  if (!revealed) return refuse(revealed);
  return Json(nullptr);
}

}  // namespace

// Checks run in order: an unreadable page address gives the menu-unavailable sentence, while a
// wrong window or a page outside both allowed kinds gives "unavailable here". For example, a
// service page in any window other than the main one is refused.
Status require_menu_caller(const Caller& caller) {
  auto url = parse_url(caller.page_url);
  if (!url) return fail(std::string(kMenuUnavailable));
  if (caller.window_label != kMainWindowLabel) return fail(std::string(kUnavailableHere));
  if (!is_maker_site_url(*url) && !is_app_page_url(*url)) return fail(std::string(kUnavailableHere));
  return {};
}

Status menu_page(const CommandCall& call) { return require_menu_caller(caller_of(call)); }

Result<std::string> newest_complete_download_path(Guarded<Shell>& shell, const Result<std::string>& last_finished) {
  // The store is not consulted at all when a path from this run exists.
  if (last_finished) return last_finished.value();
  auto held = shell.lock();
  // A Shell state that cannot be locked gives kNoLastDownload, while a store with no complete
  // entry gives kNoSaveYet.
  if (!held) return fail(std::string(kNoLastDownload));
  // Only the first complete entry in store order is considered; incomplete entries before it are
  // skipped.
  for (const SavedDownload& download : (*held)->store.downloads) {
    if (download.status != DownloadStatus::complete) continue;
    // Only the newest complete entry counts, also when it has no path.
    if (!download.path) break;
    return *download.path;
  }
  return fail(std::string(kNoSaveYet));
}

Reply desktop_menu_action(AppMenuDeps& deps, const CommandCall& call, MenuAction action) {
  if (action == MenuAction::last_download) return reveal_last_download(deps);
  return post_window_request(deps, call.window, window_request_for(action));
}

// The argument is checked against the menu names before the body runs, and the row's failure text
// is kMenuUnavailable.
std::vector<CommandRow> app_menu_commands(AppMenuDeps& deps) {
  return {
      {.name = "desktop_menu_action", .runs = RunsOn::task, .callers = menu_page,
       .args = {{"action", kMenuActionNames.check()}}, .failure = kMenuUnavailable,
       .body = [&deps](const CommandCall& call, const Json& args) -> Reply {
         auto action = kMenuActionNames.from_json(args.at("action"));
         // A name that passed the check but does not convert is answered with "unavailable here".
         if (!action) return refuse(kUnavailableHere);
         return desktop_menu_action(deps, call, action.value());
       }},
  };
}

}  // namespace corvale
