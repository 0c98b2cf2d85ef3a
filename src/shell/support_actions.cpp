#include "shell/support_actions.h"

#include <sys/stat.h>

#include <functional>
#include <string_view>
#include <utility>

#include "access/app_config.h"
#include "base/url.h"
#include "shell/desktop_shell.h"
#include "shell/shell_store.h"

namespace corvale {

namespace {

// Ids are save tokens (UUID text); anything much longer is no id of ours.
constexpr std::size_t kMaxDownloadIdBytes = 80;

constexpr std::string_view kBrowserFailed = "Could not open your browser.";
constexpr std::string_view kReopenFailed = "Could not reopen Corvale.";
constexpr std::string_view kStoreTaskFailed = "Could not open your app store. Please try again.";
constexpr std::string_view kStoreUnavailable = "Could not open your app store. Try the Store website instead.";
constexpr std::string_view kStoreOpenedNotClosed = "Your app store opened, but Corvale could not close.";
constexpr std::string_view kStoreWebsiteFailed = "Could not open the Store website.";
constexpr std::string_view kDownloadUnavailable = "This download is unavailable.";
constexpr std::string_view kFileNotFound = "Could not find this file.";
constexpr std::string_view kNotFinished = "This file has not finished saving.";
constexpr std::string_view kFolderFailed = "Could not open this folder.";
constexpr std::string_view kFileFailed = "Could not open this file.";
constexpr std::string_view kCancelFailed = "Could not cancel this save.";
constexpr std::string_view kDownloadsNotUpdated = "Could not update downloads.";
constexpr std::string_view kToolFailed = "Could not open this tool.";
constexpr std::string_view kToolUnavailable = "This tool is unavailable.";

Reply to_reply(const Status& status) {
  if (status) return Json(nullptr);
  return refuse(status);
}


// Work handed to the blocking pool, answered when it is done; a job that throws becomes
// the caller's own sentence. The worker is not held meanwhile.
template <typename F>
Answer after_blocking_status(std::string_view abnormal, F work) {
  return Answer::after_blocking(Status(fail(std::string(abnormal))), std::move(work), to_reply);
}

// Window work belongs to the main thread: the request is posted there and finds the main
// window when it runs. It fails only when the event loop has ended.
bool request_on_main_window(ShellCore& core, std::function<void(AppWindow&)> request) {
  Windows& windows = core.windows;
  return core.runtime.post_to_main([&windows, request = std::move(request)] {
    if (auto main = windows.find_window(kMainWindowLabel)) request(*main);
  });
}

bool request_navigation(ShellCore& core, const std::string& address) {
  return request_on_main_window(core, [address](AppWindow& main) { (void)main.navigate(address); });
}

// ---------------------------------------------------------------------------------------
// Support actions

Answer open_link(ShellCore& core, const std::string& address, std::string_view failed) {
  auto url = parse_url(address);
  if (!url) return refuse(failed);
  DesktopServices& services = core.services;
  return after_blocking_status(failed, [&services, url = *url] { return open_in_browser(services, url); });
}

Reply reopen_tool(ShellCore& core) {
  std::string path = "/";
  // A poisoned lock only costs the last tool: the service's home page is shown instead.
  if (auto shell = core.shell.lock()) {
    if ((*shell)->store.last_tool) path = *(*shell)->store.last_tool;
  }
  auto url = parse_url(site_page_url(path));
  if (!url || !request_navigation(core, url->href())) return refuse(kReopenFailed);
  return Json(nullptr);
}

// Opens the store on the blocking pool; `then` answers from its outcome.
template <typename Then>
Answer open_store(ShellCore& core, Then then) {
  return Answer::after_blocking(
      Status(fail(std::string(kStoreTaskFailed))), [&core] { return open_store_product_page(core.config, core.services); },
      std::move(then));
}

// The update hand-off: nothing opens while work is in progress, and nothing closes when
// work started while the app store was opening.
Answer open_store_and_close(ShellCore& core) {
  if (auto idle = work_in_progress(core); !idle) return refuse(idle);
  return open_store(core, [&core](const Status& opened) -> Reply {
    if (!opened) return refuse(opened);
    if (auto idle = work_in_progress(core); !idle) return refuse(idle);
    // Goes through the close protocol, as the window's close button does.
    bool sent = request_on_main_window(core, [](AppWindow& main) { (void)main.request_close(); });
    if (!sent) return refuse(kStoreOpenedNotClosed);
    return Json(nullptr);
  });
}

// ---------------------------------------------------------------------------------------
// Download actions

Answer show_saved_file(ShellCore& core, const std::string& id, DownloadAction action) {
  std::optional<std::string> path;
  {
    auto shell = core.shell.lock();
    if (!shell) return refuse(kFileNotFound);
    path = completed_download_path((*shell)->store, id);
  }
  if (!path) return refuse(kNotFinished);
  bool reveal = action == DownloadAction::reveal;
  DesktopServices& services = core.services;
  auto work = [&services, path = *path, reveal] {
    return reveal ? reveal_saved_download(services, path) : open_saved_download(services, path);
  };
  return after_blocking_status(reveal ? kFolderFailed : kFileFailed, work);
}

// The save is dropped under the Downloads lock; only then is the record updated, under
// the Shell lock, so the two locks are never held together.
Reply cancel_save(ShellCore& core, const std::string& id) {
  std::optional<bool> dropped = core.saves.abort ? core.saves.abort(id) : std::optional<bool>(false);
  if (!dropped) return refuse(kCancelFailed);
  if (!*dropped) return Json(nullptr);
  auto shell = core.shell.lock();
  if (!shell) return refuse(kDownloadsNotUpdated);
  set_download_status(**shell, id, DownloadStatus::cancelled);
  return Json(nullptr);
}

Reply open_download_tool(ShellCore& core, const std::string& id) {
  std::optional<std::string> tool;
  {
    auto shell = core.shell.lock();
    if (!shell) return refuse(kToolFailed);
    if (auto record = find_saved_download((*shell)->store, id)) tool = record->tool;
  }
  if (!tool) return refuse(kToolUnavailable);
  auto url = parse_url(site_page_url(*tool));
  if (!url || !request_navigation(core, url->href())) return refuse(kToolFailed);
  return Json(nullptr);
}

}  // namespace

std::string store_product_uri(const AppConfig& config) { return "appstream://" + config.identifier; }

Status open_store_product_page(const AppConfig& config, DesktopServices& services) {
  if (!services.launch_default_for_uri(store_product_uri(config))) return fail(std::string(kStoreUnavailable));
  return {};
}

Status reveal_saved_download(DesktopServices& services, const std::string& path) {
  // Only a regular file was saved there: a folder, a FIFO, a socket or a device now at
  // that path is not the saved file.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return fail("This file was moved or removed. Check the folder where you saved it.");
  }
  if (!services.reveal_in_file_manager(path)) return fail("Could not open this folder.");
  return {};
}

Status open_saved_download(DesktopServices& services, const std::string& path) {
  if (!can_open_saved_file(path)) return fail("Use Show in folder to open this file from its saved location.");
  const Failure refused = fail("Could not open this file. Use Show in folder to find it.");
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return refused;
  if (!services.open_with_default_app(path)) return refused;
  return {};
}

Answer desktop_support_action(ShellCore& core, SupportAction action) {
  switch (action) {
    case SupportAction::downloads_page: return open_link(core, site_page_url("/desktop"), kBrowserFailed);
    case SupportAction::help: return open_link(core, site_page_url("/help"), kBrowserFailed);
    case SupportAction::changelog: return open_link(core, site_page_url("/changelog"), kBrowserFailed);
    case SupportAction::reopen_tool: return reopen_tool(core);
    case SupportAction::store: return open_store(core, to_reply);
    case SupportAction::store_close: return open_store_and_close(core);
    case SupportAction::store_web: return open_link(core, core.config.store_web_address, kStoreWebsiteFailed);
  }
  return refuse(kBrowserFailed);
}

Answer desktop_download_action(ShellCore& core, const std::string& id, DownloadAction action) {
  if (id.size() > kMaxDownloadIdBytes) return refuse(kDownloadUnavailable);
  switch (action) {
    case DownloadAction::reveal:
    case DownloadAction::open_file: return show_saved_file(core, id, action);
    case DownloadAction::cancel: return cancel_save(core, id);
    case DownloadAction::open_tool: return open_download_tool(core, id);
  }
  return refuse(kDownloadUnavailable);
}

std::vector<CommandRow> support_commands(ShellCore& core) {
  return {
      {.name = "desktop_support_action", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"action", kSupportActionNames.check()}}, .failure = kBrowserFailed,
       .body = [&core](const CommandCall&, const Json& args) -> Answer {
         auto action = kSupportActionNames.from_json(args.at("action"));
         if (!action) return refuse("This action is unavailable here.");
         return desktop_support_action(core, action.value());
       }},
      {.name = "desktop_download_action", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"id", check_string}, {"action", kDownloadActionNames.check()}}, .failure = kDownloadUnavailable,
       .body = [&core](const CommandCall&, const Json& args) -> Answer {
         auto action = kDownloadActionNames.from_json(args.at("action"));
         if (!action) return refuse(kDownloadUnavailable);
         return desktop_download_action(core, args.at("id").get<std::string>(), action.value());
       }},
  };
}

}  // namespace corvale
