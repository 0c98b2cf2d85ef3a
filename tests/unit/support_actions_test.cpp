/*
 * Exercises the two shell commands that open support links and act on download records. Some cases
 * go through the dispatcher with a calling window and page (support, download, call_admitted),
 * which adds argument parsing and the window guard. Others call desktop_support_action and
 * desktop_download_action directly and settle them on a runtime. FakePlatform records browser
 * launches and system calls and can fail or throw on demand. Window requests reach the main window
 * only when the main loop runs, so main_requests runs posted work before reading them. Cases that
 * poison a lock or end the main loop build a FreshApp, so the shared fixture stays usable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/app_config.h"
#include "app_fixture.h"
#include "shell/support_actions.h"
#include "temp_folder.h"

namespace corvale {
namespace {

using testing::settle;
using testing::AppFixture;
using testing::FakePlatform;
using testing::FakeWindow;
using testing::TempFolder;

// The page every dispatcher call comes from unless a case names another; the fixture's main window
// starts on it too.
constexpr const char* kServicePage = "https://www.corvale.app/tools/convert";
constexpr const char* kStoreUri = "appstream://app.corvale.studio";
// The gate's refusal, shared by every kind of unfinished work in the store_close cases.
constexpr const char* kGateRefusal = "Finish your current task or file save before closing Corvale for an update.";

// Anything other than a JSON null counts as not null, including a reply that holds no Json at all.
bool is_null_reply(const Reply& reply) {
  auto* json = std::get_if<Json>(&reply);
  return json != nullptr && json->is_null();
}

// Begins a save and creates its temporary file; returns that file's path.
std::filesystem::path start_active_save(Guarded<Downloads>& guarded, const std::string& token,
                                        const std::filesystem::path& folder) {
  // Both steps run under one hold of the downloads lock, which is released on return.
  auto held = guarded.lock();
  Downloads& downloads = **held;
  // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
  // value; on failure an empty path comes back.
  EXPECT_TRUE(begin_active_save(downloads, token, kServicePage, 4).ok());
  EXPECT_TRUE(create_temp_save_file(downloads, token, kServicePage, (folder / (token + ".png")).string()).ok());
  return downloads.active && downloads.active->temp_file ? downloads.active->temp_file->path() : std::string();
}

// A store record named photo.png of 4 bytes, the size of the "data" written to saved_file_; path
// and tool stay unset unless given.
SavedDownload saved(const std::string& id, DownloadStatus status, std::optional<std::string> path = std::nullopt,
                    std::optional<std::string> tool = std::nullopt) {
  SavedDownload d;
  d.id = id;
  d.name = "photo.png";
  d.bytes = 4;
  d.status = status;
  d.path = std::move(path);
  d.tool = std::move(tool);
  return d;
}

class SupportActionsTest : public AppFixture {
 protected:
  SupportActionsTest() {
    // Every dispatcher call here names the main window, so one must exist at the service page.
    main_ = platform_.add_window("main", kServicePage);
    saved_file_ = (folder_.path() / "photo.png").string();
    // A file that really exists, so reveal and open_file have a present path to hand to the
    // system.
    testing::write_file(saved_file_, "data");
  }

  Reply support(const Json& action, const std::string& page = kServicePage) {
    // The action goes under the one key the command reads, either as a name or as a one-key
    // object.
    return call("desktop_support_action", Json{{"action", action}}, "main", page);
  }
  Reply download(const std::string& id, const std::string& action, const std::string& page = kServicePage) {
    return call("desktop_download_action", Json{{"id", id}, {"action", action}}, "main", page);
  }
  // The body itself, on the calling thread.
  Reply hooked_support(SupportAction action) {
    // Reaches the body with a typed action, past argument parsing and the window guard, so a
    // throwing platform can be tried directly.
    return settle(desktop_support_action(app_.shell_core(), action), runtime_);
  }

  // What the main window was asked to do, once the main loop ran what was posted to it.
  std::vector<std::string> main_requests() {
    // Requests are posted to the main loop and are recorded only once it runs them.
    run_posted();
    return main_->requests();
  }

  void remember(const SavedDownload& download) { (*states_.shell.lock())->store.downloads.push_back(download); }
  std::optional<DownloadStatus> status_of(const std::string& id) {
    // nullopt when no record has this id.
    auto found = find_saved_download((*states_.shell.lock())->store, id);
    return found ? std::optional<DownloadStatus>(found->status) : std::nullopt;
  }
  void set_busy(bool busy) { (*states_.shell.lock())->busy = busy; }

  // An active save whose temporary file exists, with a "saving" record under its token.
  std::filesystem::path start_save(const std::string& token) {
    // The record comes first so that cancel has something to mark; the active save itself lives in
    // the separate downloads state.
    remember(saved(token, DownloadStatus::saving));
    return start_active_save(states_.downloads, token, folder_.path());
  }

  std::shared_ptr<FakeWindow> main_;
  TempFolder folder_;
  std::string saved_file_;
};

// Each case needs states of its own, since a poisoned lock stays poisoned (and a main
// loop of its own, since an ended loop stays ended).
struct FreshApp {
  // Members are built in declaration order, so platform and runtime exist before app takes them,
  // and states and core refer into app.
  explicit FreshApp(const AppContext& context)
      : app(context, platform.platform(), runtime), states(app.states()), core(app.shell_core()) {
    main = platform.add_window("main", kServicePage);
  }
  // Shuts the runtime down before any member is destroyed.
  ~FreshApp() { runtime.shutdown(); }
  std::vector<std::string> main_requests() {
    runtime.main().run_pending();
    return main->requests();
  }
  // Closes the main loop, so later posts to the main window fail.
  void end_loop() { runtime.main().close(); }
  FakePlatform platform;
  Runtime runtime;
  Application app;
  AppStates& states;
  ShellCore& core;
  std::shared_ptr<FakeWindow> main;
};

// ---------------------------------------------------------------------------------------
// desktop_support_action

TEST_F(SupportActionsTest, SupportPagesOpenInTheBrowser) {
  EXPECT_TRUE(is_null_reply(support("downloads_page")));
  EXPECT_TRUE(is_null_reply(support("help")));
  EXPECT_TRUE(is_null_reply(support(Json{{"changelog", nullptr}})));  // the object form names the value too
  // Launches follow call order, and none of the pages asks the main window for anything.
  EXPECT_EQ(platform_.launched(), (std::vector<std::string>{site_page_url("/desktop"), site_page_url("/help"),
                                                            site_page_url("/changelog")}));
  EXPECT_TRUE(main_requests().empty());
}

TEST_F(SupportActionsTest, SupportPageFailures) {
  // A launch the platform reports as failed and a blocking job that throws end in the same
  // sentence; launch_fails is cleared first so only the throw is in play.
  platform_.launch_fails = true;
  EXPECT_EQ(rejection(support("help")), "Could not open your browser.");
  platform_.launch_fails = false;
  platform_.blocking_calls_throw = true;
  EXPECT_EQ(rejection(hooked_support(SupportAction::changelog)), "Could not open your browser.");
}

TEST_F(SupportActionsTest, MisspelledActionsNeverRun) {
  for (const char* action : {"Help", "store-close", "STORE", " help"}) {
    // Names match exactly, so a different letter case, a hyphen for the underscore or a leading
    // space all fail parsing, which the dispatcher reports under the action argument.
    EXPECT_NE(rejection(support(action)).find("invalid args `action`"), std::string::npos) << action;
  }
  EXPECT_TRUE(platform_.launched().empty());
  EXPECT_TRUE(main_requests().empty());
}

TEST_F(SupportActionsTest, BothCommandsRefuseWhatTheWindowGuardRefuses) {
  // Admitted by the access table (app-local origin) but not an app page: the guard refuses.
  const std::string odd_page = "corvale://localhost/index.html?from=x";
  // Both commands give the same refusal, and the support command gives it for a mini-tools window
  // at the service page as well.
  EXPECT_EQ(rejection(support("store_close", odd_page)), "This action is unavailable here.");
  EXPECT_EQ(rejection(download("id-1", "open_tool", odd_page)), "This action is unavailable here.");
  EXPECT_EQ(rejection(call_admitted("desktop_support_action", Json{{"action", "help"}}, "mini-tools", kServicePage)),
            "This action is unavailable here.");
  // An 81-byte id alone would get the download's own sentence; the empty page makes the guard
  // answer first, with its sentence.
  EXPECT_EQ(rejection(call_admitted("desktop_download_action", Json{{"id", std::string(81, 'a')}, {"action", "cancel"}},
                                    "main", "")),
            "Could not open this app action.");  // the guard comes before the id check
  EXPECT_TRUE(platform_.launched().empty());
  EXPECT_TRUE(main_requests().empty());
}

TEST_F(SupportActionsTest, ReopenToolGoesToTheLastToolOrTheServiceHome) {
  struct Case {
    std::optional<std::string> last_tool;
    bool poisoned;
    const char* page;
    std::string expected;
  };
  // Each case runs on its own FreshApp, so a poisoned shell lock never carries into the next case;
  // the page only labels a failing case.
  const Case cases[] = {
      {"/tools/resize", false, kServicePage, site_page_url("/tools/resize")},
      {std::nullopt, false, kServicePage, site_page_url("/")},
      {"/tools/resize", true, kServicePage, site_page_url("/")},  // a poisoned lock is no failure
      {std::nullopt, false, "corvale://localhost/recovery.html", site_page_url("/")},
  };
  for (const auto& c : cases) {
    FreshApp fresh(context_);
    (*fresh.states.shell.lock())->store.last_tool = c.last_tool;
    // With the shell lock poisoned, the stored last tool cannot be read and the site home is used
    // instead.
    if (c.poisoned) fresh.states.shell.poison();
    auto reply = settle(desktop_support_action(fresh.core, SupportAction::reopen_tool), fresh.runtime);
    EXPECT_TRUE(is_null_reply(reply)) << rejection(reply);
    EXPECT_EQ(fresh.main_requests(), std::vector<std::string>{"navigate " + c.expected}) << c.page;
  }
}

TEST_F(SupportActionsTest, ReopenToolFailsOnlyWhenTheEventLoopHasEnded) {
  {
    FreshApp fresh(context_);
    // With the loop ended, the navigation cannot be posted, which is the one failure this action
    // reports.
    fresh.end_loop();
    EXPECT_EQ(rejection(settle(desktop_support_action(fresh.core, SupportAction::reopen_tool), fresh.runtime)),
              "Could not reopen Corvale.");
  }
  // A navigation the window itself turns down is still a request that was sent.
  main_->fail_requests = true;
  EXPECT_TRUE(is_null_reply(support("reopen_tool")));
}

TEST_F(SupportActionsTest, StoreOpensTheSoftwareCentre) {
  // The store URI derived from the app config is pinned here.
  EXPECT_EQ(store_product_uri(context_.config), kStoreUri);
  EXPECT_TRUE(is_null_reply(support("store")));
  EXPECT_EQ(platform_.launched(), std::vector<std::string>{kStoreUri});
  EXPECT_TRUE(main_requests().empty());  // "store" never closes anything

  // A failed launch points to the store website, while a throwing job asks to try again.
  platform_.launch_fails = true;
  EXPECT_EQ(rejection(support("store")), "Could not open your app store. Try the Store website instead.");
  platform_.launch_fails = false;
  platform_.blocking_calls_throw = true;
  EXPECT_EQ(rejection(hooked_support(SupportAction::store)), "Could not open your app store. Please try again.");
}

TEST_F(SupportActionsTest, StoreCloseWhenIdleOpensTheStoreThenAsksTheMainWindowToClose) {
  // The store launch comes first, then the close request posted to the main window.
  EXPECT_TRUE(is_null_reply(support("store_close")));
  EXPECT_EQ(platform_.launched(), std::vector<std::string>{kStoreUri});
  EXPECT_EQ(main_requests(), std::vector<std::string>{"close"});
}

TEST_F(SupportActionsTest, StoreCloseGateRefusesBeforeAnythingOpens) {
  struct Case {
    const char* name;
    std::function<void(AppStates&)> arrange;
    const char* sentence;
  };
  // Any single kind of work refuses the close: a busy page, an active save, or any record in the
  // task list. A poisoned downloads lock cannot be checked and gets a sentence of its own.
  const Case cases[] = {
      {"page busy", [](AppStates& s) { (*s.shell.lock())->busy = true; }, kGateRefusal},
      {"recent save",
       [](AppStates& s) { EXPECT_TRUE(begin_active_save(**s.downloads.lock(), "t", kServicePage, 4).ok()); },
       kGateRefusal},
      {"running task",
       [](AppStates& s) {
         TaskRecord task;
         task.id = "task-1";
         (*s.tasks.lock())->list.push_back(task);
       },
       kGateRefusal},
      {"downloads poisoned", [](AppStates& s) { s.downloads.poison(); },
       "Could not check your work. Please try again."},
  };
  for (const auto& c : cases) {
    FreshApp fresh(context_);
    c.arrange(fresh.states);
    EXPECT_EQ(rejection(settle(desktop_support_action(fresh.core, SupportAction::store_close), fresh.runtime)),
              c.sentence)
        << c.name;
    // Nothing launched shows that the gate runs before the store opens.
    EXPECT_TRUE(fresh.platform.launched().empty()) << c.name;
    EXPECT_TRUE(fresh.main_requests().empty()) << c.name;
  }
}

TEST_F(SupportActionsTest, StoreCloseGateRefusesAfterWorkStartedWhileTheStoreOpened) {
  // The page turns busy while the store launches; the gate is checked again afterwards and refuses
  // the close.
  platform_.on_launch = [this] { set_busy(true); };
  EXPECT_EQ(rejection(hooked_support(SupportAction::store_close)), kGateRefusal);
  EXPECT_EQ(platform_.launched(), std::vector<std::string>{kStoreUri});  // the store stays open
  EXPECT_TRUE(main_requests().empty());                                // and so does the app
}

TEST_F(SupportActionsTest, StoreCloseClosesNothingWhenTheStoreFails) {
  // With the store failing, no close request follows.
  platform_.launch_fails = true;
  EXPECT_EQ(rejection(support("store_close")), "Could not open your app store. Try the Store website instead.");
  platform_.launch_fails = false;
  platform_.blocking_calls_throw = true;
  EXPECT_EQ(rejection(hooked_support(SupportAction::store_close)), "Could not open your app store. Please try again.");
  EXPECT_TRUE(main_requests().empty());
}

TEST_F(SupportActionsTest, StoreCloseReportsACloseThatCannotBeSent) {
  FreshApp fresh(context_);
  // The store still launched; only posting the close failed.
  fresh.end_loop();
  EXPECT_EQ(rejection(settle(desktop_support_action(fresh.core, SupportAction::store_close), fresh.runtime)),
            "Your app store opened, but Corvale could not close.");
  EXPECT_EQ(fresh.platform.launched(), std::vector<std::string>{kStoreUri});
}

TEST_F(SupportActionsTest, StoreWebOpensTheConfiguredPageInTheBrowser) {
  EXPECT_TRUE(is_null_reply(support("store_web")));
  EXPECT_EQ(platform_.launched(), std::vector<std::string>{context_.config.store_web_address});
  EXPECT_EQ(context_.config.store_web_address.rfind("https://", 0), 0u);
}

TEST_F(SupportActionsTest, StoreWebFailures) {
  platform_.launch_fails = true;
  EXPECT_EQ(rejection(support("store_web")), "Could not open your browser.");  // open_in_browser's own sentence
  platform_.launch_fails = false;

  platform_.blocking_calls_throw = true;
  EXPECT_EQ(rejection(hooked_support(SupportAction::store_web)), "Could not open the Store website.");
  platform_.blocking_calls_throw = false;

  // An unparsable address and a plain http address are refused before any launch, each with its
  // own sentence.
  context_.config.store_web_address = "not an address";
  EXPECT_EQ(rejection(support("store_web")), "Could not open the Store website.");
  context_.config.store_web_address = "http://localhost/store";
  EXPECT_EQ(rejection(support("store_web")), "This link cannot be opened.");
  // Four attempts but one launch recorded: the throwing job and both refused addresses never
  // reached the launcher.
  EXPECT_EQ(platform_.launched().size(), 1u);  // only the first, failed launch reached the handler
}

// ---------------------------------------------------------------------------------------
// desktop_download_action

TEST_F(SupportActionsTest, DownloadIdsLongerThan80BytesAreRefusedForEveryAction) {
  const std::string id80(80, 'a');
  const std::string id81(81, 'a');
  remember(saved(id80, DownloadStatus::complete, saved_file_, "/tools/convert"));
  remember(saved(id81, DownloadStatus::complete, saved_file_, "/tools/convert"));
  // Every action applies the same length limit. At 80 bytes, reveal and open_file reach the
  // system, cancel finds no active save and answers null, and open_tool navigates.
  for (const char* action : {"reveal", "open_file", "cancel", "open_tool"}) {
    EXPECT_EQ(rejection(download(id81, action)), "This download is unavailable.") << action;
    auto reply = download(id80, action);
    EXPECT_TRUE(is_null_reply(reply)) << action << ": " << rejection(reply);
  }
  // Cancel and open_tool add no system calls.
  EXPECT_EQ(platform_.system_calls(), (std::vector<std::string>{"reveal " + saved_file_, "open " + saved_file_}));
  EXPECT_EQ(main_requests(), std::vector<std::string>{"navigate " + site_page_url("/tools/convert")});
}

TEST_F(SupportActionsTest, RevealAndOpenHandTheSavedPathToTheSystem) {
  remember(saved("done", DownloadStatus::complete, saved_file_));
  EXPECT_TRUE(is_null_reply(download("done", "reveal")));
  EXPECT_TRUE(is_null_reply(download("done", "open_file")));
  EXPECT_EQ(platform_.system_calls(), (std::vector<std::string>{"reveal " + saved_file_, "open " + saved_file_}));
}

TEST_F(SupportActionsTest, RevealAndOpenRefuseDownloadsThatAreNotComplete) {
  remember(saved("saving", DownloadStatus::saving, saved_file_));
  remember(saved("cancelled", DownloadStatus::cancelled, saved_file_));
  remember(saved("interrupted", DownloadStatus::interrupted, saved_file_));
  remember(saved("failed", DownloadStatus::failed, saved_file_));
  remember(saved("no-path", DownloadStatus::complete));
  // An unknown id and a complete record without a path get the same sentence as unfinished saves.
  for (const char* id : {"saving", "cancelled", "interrupted", "failed", "no-path", "unknown"}) {
    for (const char* action : {"reveal", "open_file"}) {
      EXPECT_EQ(rejection(download(id, action)), "This file has not finished saving.") << id << " " << action;
    }
  }
  EXPECT_TRUE(platform_.system_calls().empty());
}

TEST_F(SupportActionsTest, RevealAndOpenPassTheOperationsSentencesThrough) {
  // Never written, so this saved path points at nothing.
  const std::string gone = (folder_.path() / "gone.png").string();
  remember(saved("gone", DownloadStatus::complete, gone));
  EXPECT_EQ(rejection(download("gone", "reveal")),
            "This file was moved or removed. Check the folder where you saved it.");
  EXPECT_EQ(rejection(download("gone", "open_file")), "Use Show in folder to open this file from its saved location.");

  remember(saved("done", DownloadStatus::complete, saved_file_));
  // The system itself refuses here, on a file that exists.
  platform_.system_calls_fail = true;
  EXPECT_EQ(rejection(download("done", "reveal")), "Could not open this folder.");
  EXPECT_EQ(rejection(download("done", "open_file")), "Could not open this file. Use Show in folder to find it.");
}

TEST_F(SupportActionsTest, RevealAndOpenReportABlockingJobThatFails) {
  remember(saved("done", DownloadStatus::complete, saved_file_));
  platform_.blocking_calls_throw = true;
  // For a throwing blocking job, open_file's sentence lacks the Show in folder hint that a failed
  // system call gives.
  EXPECT_EQ(rejection(settle(desktop_download_action(app_.shell_core(), "done", DownloadAction::reveal), runtime_)),
            "Could not open this folder.");
  EXPECT_EQ(rejection(settle(desktop_download_action(app_.shell_core(), "done", DownloadAction::open_file), runtime_)),
            "Could not open this file.");
}

TEST_F(SupportActionsTest, RevealAndOpenWithAPoisonedShell) {
  FreshApp fresh(context_);
  (*fresh.states.shell.lock())->store.downloads.push_back(saved("done", DownloadStatus::complete, saved_file_));
  // The poisoned shell lock hides the record, so nothing reaches the system.
  fresh.states.shell.poison();
  EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "done", DownloadAction::reveal), fresh.runtime)),
            "Could not find this file.");
  EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "done", DownloadAction::open_file), fresh.runtime)),
            "Could not find this file.");
  EXPECT_TRUE(fresh.platform.system_calls().empty());
}

TEST_F(SupportActionsTest, CancelDropsTheActiveSaveAndMarksItCancelled) {
  auto temp = start_save("token-1");
  // Cancel drops the active save, deletes its temporary file and marks the record cancelled.
  EXPECT_TRUE(is_null_reply(download("token-1", "cancel")));
  EXPECT_FALSE((*states_.downloads.lock())->active.has_value());
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(status_of("token-1"), DownloadStatus::cancelled);
}

TEST_F(SupportActionsTest, CancelOfAnotherIdChangesNothing) {
  auto temp = start_save("token-1");
  remember(saved("older", DownloadStatus::saving));
  // Neither a saving record that is not the active save nor an id that merely starts with the
  // active token is cancelled; both still answer null.
  EXPECT_TRUE(is_null_reply(download("older", "cancel")));
  EXPECT_TRUE(is_null_reply(download("token-1x", "cancel")));
  EXPECT_EQ((*states_.downloads.lock())->active->token, "token-1");
  EXPECT_TRUE(std::filesystem::exists(temp));
  EXPECT_EQ(status_of("token-1"), DownloadStatus::saving);
  EXPECT_EQ(status_of("older"), DownloadStatus::saving);
}

TEST_F(SupportActionsTest, CancelWithPoisonedLocks) {
  {
    FreshApp fresh(context_);
    // The downloads lock is poisoned after the save starts, so the cancel cannot drop it and its
    // temporary file stays.
    auto temp = start_active_save(fresh.states.downloads, "t", folder_.path());
    fresh.states.downloads.poison();
    EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "t", DownloadAction::cancel), fresh.runtime)),
              "Could not cancel this save.");
    EXPECT_TRUE(std::filesystem::exists(temp));
  }
  {
    // The save is dropped first; only the record cannot be updated.
    FreshApp fresh(context_);
    auto temp = start_active_save(fresh.states.downloads, "t", folder_.path());
    fresh.states.shell.poison();
    EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "t", DownloadAction::cancel), fresh.runtime)),
              "Could not update downloads.");
    EXPECT_FALSE((*fresh.states.downloads.lock())->active.has_value());
    EXPECT_FALSE(std::filesystem::exists(temp));
  }
  {
    // Nothing dropped: the Shell lock is never needed.
    FreshApp fresh(context_);
    fresh.states.shell.poison();
    EXPECT_TRUE(is_null_reply(settle(desktop_download_action(fresh.core, "t", DownloadAction::cancel), fresh.runtime)));
  }
}

TEST_F(SupportActionsTest, OpenToolNavigatesToTheDownloadsTool) {
  // No path is needed, only the stored tool, whatever the status.
  remember(saved("with-tool", DownloadStatus::cancelled, std::nullopt, "/tools/resize"));
  EXPECT_TRUE(is_null_reply(download("with-tool", "open_tool")));  // any status will do
  EXPECT_EQ(main_requests(), std::vector<std::string>{"navigate " + site_page_url("/tools/resize")});
}

TEST_F(SupportActionsTest, OpenToolFailures) {
  remember(saved("no-tool", DownloadStatus::complete, saved_file_));
  remember(saved("with-tool", DownloadStatus::complete, saved_file_, "/tools/resize"));
  // A record without a tool and an unknown id share one sentence.
  EXPECT_EQ(rejection(download("no-tool", "open_tool")), "This tool is unavailable.");
  EXPECT_EQ(rejection(download("unknown", "open_tool")), "This tool is unavailable.");
  EXPECT_TRUE(main_requests().empty());
  {
    FreshApp fresh(context_);
    (*fresh.states.shell.lock())->store.downloads.push_back(saved("with-tool", DownloadStatus::complete, saved_file_,
                                                                  "/tools/resize"));
    // With the loop ended, the navigation to the tool cannot be posted.
    fresh.end_loop();
    EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "with-tool",
                                                DownloadAction::open_tool), fresh.runtime)),
              "Could not open this tool.");
  }

  FreshApp fresh(context_);
  (*fresh.states.shell.lock())->store.downloads.push_back(saved("with-tool", DownloadStatus::complete, saved_file_,
                                                                "/tools/resize"));
  // With the shell poisoned, the record cannot be read: same sentence, and nothing is posted.
  fresh.states.shell.poison();
  EXPECT_EQ(rejection(settle(desktop_download_action(fresh.core, "with-tool",
                                              DownloadAction::open_tool), fresh.runtime)),
            "Could not open this tool.");
  EXPECT_TRUE(fresh.main_requests().empty());
}

TEST(SupportActionNames, ReadTheStringAndTheObjectForm) {
  // Each name reads as a string or as a one-key object with a null value; a non-null value, an
  // array or another letter case is refused.
  EXPECT_EQ(kSupportActionNames.from_json("store_close").value(), SupportAction::store_close);
  EXPECT_EQ(kSupportActionNames.from_json(Json{{"store_web", nullptr}}).value(), SupportAction::store_web);
  EXPECT_EQ(kDownloadActionNames.from_json("open_file").value(), DownloadAction::open_file);
  EXPECT_EQ(kDownloadActionNames.from_json(Json{{"cancel", nullptr}}).value(), DownloadAction::cancel);
  EXPECT_FALSE(kSupportActionNames.from_json("Store").ok());
  EXPECT_FALSE(kDownloadActionNames.from_json(Json{{"cancel", 1}}).ok());
  EXPECT_FALSE(kDownloadActionNames.from_json(Json::array({"cancel"})).ok());
}

}  // namespace
}  // namespace corvale
