/*
 * Carries out the shell's support and download actions that pages ask for.
 * register_support_commands adds two dispatcher bodies that turn the action name into an enum.
 * Each public entry checks the caller with require_main_window_action before routing to a helper.
 * Blocking work goes through await_blocking, which turns a job that throws into the action's own
 * sentence, and window changes are posted to the main thread. Shell and Downloads state are read
 * under their own locks in short scopes; a reply is JSON null on success or a Rejection carrying a
 * user-facing sentence.
 */
#include "support_actions.h"

#include <array>
#include <functional>
#include <string_view>
#include <utility>

#include "app.h"
#include "app_config.h"
#include "desktop_shell.h"
#include "dispatch.h"
#include "json_args.h"
#include "files.h"
#include "shell_store.h"
#include "url.h"

namespace corvale {

namespace {

// Ids are save tokens (UUID text); anything much longer is no id of ours.
constexpr std::size_t kMaxDownloadIdBytes = 80;

// These are user-facing refusal sentences; several helpers pass the same one both for an address
// that does not parse and for an abnormal job.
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

template <typename E, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, E>, N>;

// The spellings accepted from JSON; their order is the index order that enum_from_json maps back
// through.
constexpr NameTable<SupportAction, 7> kSupportActionNames = {{
    {"downloads_page", SupportAction::downloads_page},
    {"help", SupportAction::help},
    {"changelog", SupportAction::changelog},
    {"reopen_tool", SupportAction::reopen_tool},
    {"store", SupportAction::store},
    {"store_close", SupportAction::store_close},
    {"store_web", SupportAction::store_web},
}};

constexpr NameTable<DownloadAction, 4> kDownloadActionNames = {{
    {"reveal", DownloadAction::reveal},
    {"open_file", DownloadAction::open_file},
    {"cancel", DownloadAction::cancel},
    {"open_tool", DownloadAction::open_tool},
}};

template <typename E, std::size_t N>
std::optional<E> enum_from_json(const Json& value, const NameTable<E, N>& names) {
  // Texts are copied out in table order, so the index from json_enum_index selects the pair at the
  // same position: "store_web" gives 6, the last entry.
  std::array<std::string_view, N> texts;
  for (std::size_t i = 0; i < N; ++i) texts[i] = names[i].first;
  auto index = json_enum_index(value, texts);
  if (!index) return std::nullopt;
  return names[index.value()].second;
}

Reply to_reply(const Status& status) {
  // Success carries no data: the reply is JSON null.
  if (status) return Json(nullptr);
  return Rejection{status.error()};
}

Reply refuse(std::string_view sentence) { return Rejection{std::string(sentence)}; }

// Waits for work handed to the blocking pool. A job that does not complete normally
// (it threw, or the pool dropped it) becomes the caller's own sentence.
Status await_blocking(const std::function<Status()>& wait, std::string_view abnormal) {
  try {
    return wait();
  } catch (...) {
    return fail(std::string(abnormal));
  }
}

// Window work belongs to the main thread: the request is posted there and finds the main
// window when it runs. It fails only when the event loop has ended.
bool request_on_main_window(App& app, std::function<void(AppWindow&)> request) {
  Platform& platform = app.platform;
  return platform.post_to_main([&platform, request = std::move(request)] {
    // The request runs only if the main window exists when the posted work is handled; otherwise
    // it is dropped, and the caller has still been told true.
    if (auto main = platform.find_window(kMainWindowLabel)) request(*main);
  });
}

bool request_navigation(App& app, const std::string& address) {
  // The navigate result is ignored, so true here means only that the request was posted.
  return request_on_main_window(app, [address](AppWindow& main) { (void)main.navigate(address); });
}

// ---------------------------------------------------------------------------------------
// Support actions

Reply open_support_page(App& app, std::string_view path) {
  auto url = parse_url(site_page_url(path));
  // An address that does not parse is reported as a browser failure, without trying to open it.
  if (!url) return refuse(kBrowserFailed);
  return to_reply(await_blocking([&] { return open_in_browser_blocking(app, *url); }, kBrowserFailed));
}

Reply reopen_tool(App& app) {
  std::string path = "/";
  // A poisoned lock only costs the last tool: the service's home page is shown instead.
  if (auto shell = app.states.shell.lock()) {
    // The stored last tool is used as a path on the service site; without one the path stays "/".
    if ((*shell)->store.last_tool) path = *(*shell)->store.last_tool;
  }
  auto url = parse_url(site_page_url(path));
  if (!url || !request_navigation(app, url->href())) return refuse(kReopenFailed);
  return Json(nullptr);
}

Status open_store(App& app) {
  // The store page is opened on the blocking pool; its own failure sentence passes through
  // unchanged, and only an abnormal job becomes kStoreTaskFailed.
  return await_blocking([&] { return app.runtime.run_blocking([&app] { return open_store_product_page(app); }); },
                        kStoreTaskFailed);
}

// The update hand-off: nothing opens while work is in progress, and nothing closes when
// work started while the app store was opening.
Reply open_store_and_close(App& app) {
  // A failing check refuses with the check's own error sentence.
  if (auto idle = work_in_progress(app); !idle) return refuse(idle.error());
  if (auto opened = open_store(app); !opened) return refuse(opened.error());
  if (auto idle = work_in_progress(app); !idle) return refuse(idle.error());
  // Goes through the close protocol, as the window's close button does.
  bool sent = request_on_main_window(app, [](AppWindow& main) { (void)main.request_close(); });
  if (!sent) return refuse(kStoreOpenedNotClosed);
  return Json(nullptr);
}

Reply open_store_website(App& app) {
  auto url = parse_url(app.context.config.store_web_address);
  if (!url) return refuse(kStoreWebsiteFailed);
  return to_reply(await_blocking([&] { return open_in_browser_blocking(app, *url); }, kStoreWebsiteFailed));
}

// ---------------------------------------------------------------------------------------
// Download actions

Reply show_saved_file(App& app, const std::string& id, DownloadAction action) {
  std::optional<std::string> path;
  {
    auto shell = app.states.shell.lock();
    // A poisoned shell lock is reported as a missing file.
    if (!shell) return refuse(kFileNotFound);
    path = completed_download_path((*shell)->store, id);
  }
  if (!path) return refuse(kNotFinished);
  bool reveal = action == DownloadAction::reveal;
  // The path is copied into the job, so the shell lock is not needed while the job runs.
  auto work = [&app, path = *path, reveal] {
    return reveal ? reveal_saved_download(app.platform, path) : open_saved_download(app.platform, path);
  };
  return to_reply(await_blocking([&] { return app.runtime.run_blocking(work); }, reveal ? kFolderFailed : kFileFailed));
}

// The save is dropped under the Downloads lock; only then is the record updated, under
// the Shell lock, so the two locks are never held together.
Reply cancel_save(App& app, const std::string& id) {
  bool dropped = false;
  {
    auto downloads = app.states.downloads.lock();
    if (!downloads) return refuse(kCancelFailed);
    dropped = abort_active_save(**downloads, id);
  }
  // With no active save under this id, the call succeeds and the record is left unchanged.
  if (!dropped) return Json(nullptr);
  auto shell = app.states.shell.lock();
  // The save is already dropped at this point, so a poisoned Shell lock leaves it cancelled while
  // the record keeps its old status.
  if (!shell) return refuse(kDownloadsNotUpdated);
  set_download_status(**shell, id, DownloadStatus::cancelled);
  return Json(nullptr);
}

Reply open_download_tool(App& app, const std::string& id) {
  std::optional<std::string> tool;
  {
    auto shell = app.states.shell.lock();
    if (!shell) return refuse(kToolFailed);
    if (auto record = find_saved_download((*shell)->store, id)) tool = record->tool;
  }
  // An unknown id and a record without a tool both end here.
  if (!tool) return refuse(kToolUnavailable);
  auto url = parse_url(site_page_url(*tool));
  if (!url || !request_navigation(app, url->href())) return refuse(kToolFailed);
  return Json(nullptr);
}

}  // namespace

std::optional<SupportAction> support_action_from_json(const Json& value) {
  return enum_from_json(value, kSupportActionNames);
}

std::optional<DownloadAction> download_action_from_json(const Json& value) {
  return enum_from_json(value, kDownloadActionNames);
}

// The URI is the fixed scheme prefix followed by the configured identifier exactly as it is, with
// no escaping.
std::string store_product_uri(const App& app) { return "appstream://" + app.context.config.identifier; }

Status open_store_product_page(App& app) {
  // Only the launch result is checked; whether the store then shows the page is not known here.
  if (!app.platform.launch_default_for_uri(store_product_uri(app))) return fail(std::string(kStoreUnavailable));
  return {};
}

Reply desktop_support_action(App& app, const Caller& caller, SupportAction action) {
  if (auto allowed = require_main_window_action(caller); !allowed) return refuse(allowed.error());
  // Three actions open fixed service paths in the browser; the rest go to the helpers above.
  switch (action) {
    case SupportAction::downloads_page: return open_support_page(app, "/desktop");
    case SupportAction::help: return open_support_page(app, "/help");
    case SupportAction::changelog: return open_support_page(app, "/changelog");
    case SupportAction::reopen_tool: return reopen_tool(app);
    case SupportAction::store: return to_reply(open_store(app));
    case SupportAction::store_close: return open_store_and_close(app);
    case SupportAction::store_web: return open_store_website(app);
  }
  // Reached only by a value outside the enumerators.
  return refuse(kBrowserFailed);
}

Reply desktop_download_action(App& app, const Caller& caller, const std::string& id, DownloadAction action) {
  if (auto allowed = require_main_window_action(caller); !allowed) return refuse(allowed.error());
  // Ids over 80 bytes are refused before any lock is taken or any record searched.
  if (id.size() > kMaxDownloadIdBytes) return refuse(kDownloadUnavailable);
  switch (action) {
    case DownloadAction::reveal:
    // Both actions share one helper, which chooses to reveal or to open from the action.
    case DownloadAction::open_file: return show_saved_file(app, id, action);
    case DownloadAction::cancel: return cancel_save(app, id);
    case DownloadAction::open_tool: return open_download_tool(app, id);
  }
  return refuse(kDownloadUnavailable);
}

void register_support_commands(Dispatcher& dispatcher) {
  // The dispatcher has checked the action's spelling: the lookups below always succeed.
  dispatcher.add_body("desktop_support_action", [](App& app, const CommandCall& call, const Json& args) -> Reply {
    auto action = support_action_from_json(args.at("action"));
    // A refusal still covers a missing action rather than dereferencing it.
    if (!action) return refuse("This action is unavailable here.");
    return desktop_support_action(app, caller_of(call), *action);
  });
  dispatcher.add_body("desktop_download_action", [](App& app, const CommandCall& call, const Json& args) -> Reply {
    auto action = download_action_from_json(args.at("action"));
    if (!action) return refuse(kDownloadUnavailable);
    // The id is read as a string here; its length is checked in desktop_download_action.
    return desktop_download_action(app, caller_of(call), args.at("id").get<std::string>(), *action);
  });
}

}  // namespace corvale
