/*
 * Tests how the shell holds or lets through a window close, gates an update, reports status and
 * recovers from a web-process crash. It works on the shell, downloads and tasks state that
 * AppFixture keeps behind Guarded locks. The fixture points the JSON store into a temporary
 * folder, so a test can see whether a step wrote it, and opens a main window on a service page.
 * Its shell() accessor keeps the shell locked across several field writes until unlock(), which
 * each test calls before running a command that takes the lock itself. A close is held while a
 * recent save, the busy flag or unsaved changes could be lost, unless the user already allowed it;
 * a close that goes ahead marks saves in progress interrupted and writes the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "app_fixture.h"
#include "files/save_state.h"
#include "shell/desktop_shell.h"
#include "temp_folder.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::TempFolder;

constexpr const char* kServicePage = "https://www.corvale.app/tools/image/resize";
// The script the main window is asked to run when a close is held, so the page can ask the user to
// confirm.
constexpr const char* kConfirmEvent = "eval window.dispatchEvent(new Event('corvale:confirm-close'))";

// Builds a stored download row: only a complete one counts all 10 bytes as written, others stop at
// 4, and the creation time is fixed.
SavedDownload download(std::string id, DownloadStatus status, std::optional<std::string> path = std::nullopt) {
  SavedDownload d;
  d.id = std::move(id);
  d.name = "report.pdf";
  d.bytes = 10;
  d.written = status == DownloadStatus::complete ? 10 : 4;
  d.status = status;
  d.created = 1700000000;
  d.path = std::move(path);
  return d;
}

class ShellStatusTest : public AppFixture {
 protected:
  ShellStatusTest() {
    // The store path is set under a lock held only for this statement, pointing it into the test's
    // own folder.
    auto shell = states_.shell.lock();
    (*shell)->store_file = folder_.path() / "desktop-state.json";
    main_ = platform_.add_window("main", kServicePage);
  }

  // The shell, locked until unlock(): commands under test take the lock themselves.
  Shell& shell() {
    // The first call takes the lock and keeps it in shell_lock_, so later calls write under that
    // same lock until unlock() drops it.
    if (!shell_lock_) shell_lock_.emplace(states_.shell.lock().value());
    return **shell_lock_;
  }
  void unlock() { shell_lock_.reset(); }
  // Only the file's existence matters: the close cases remove it first, so a true result means
  // that step wrote the store.
  bool store_written() const { return std::filesystem::exists(folder_.path() / "desktop-state.json"); }
  // A save still live however slowly the test runs: the product reads the clock itself.
  // The idle limit's edge (299 s live, 300 s not) is SaveStateTest's, on a clock it sets.
  static constexpr std::chrono::seconds kLiveAge = kSaveIdleLimit / 2;
  // An active save whose last activity lies `age` back; returns its temporary file's path.
  std::string active_save(std::chrono::seconds age, bool with_temp_file = false) {
    ActiveSave save;
    save.token = "token";
    save.owner = kServicePage;
    // Measured on steady_clock, the clock the product reads, so the age holds whatever the wall
    // clock does.
    save.last_activity = std::chrono::steady_clock::now() - age;
    if (with_temp_file) save.temp_file = TempSaveFile::create_in(folder_.path().string());
    // Read before the save is moved into the downloads state, where it replaces any earlier active
    // save; empty when no temporary file was asked for.
    std::string path = save.temp_file ? save.temp_file->path() : std::string();
    (*states_.downloads.lock())->active = std::move(save);
    return path;
  }
  Caller main_caller() const { return Caller{"main", kServicePage}; }
  // The main window's close button, as the shell's event publishes it.
  bool close_requested() { return app_.events().close_requested.held(*main_); }
  // A new document starts loading in the main window.
  void page_load_started() { app_.events().page_load_started.publish(*main_); }
  ShellCore& core() { return app_.shell_core(); }

  TempFolder folder_;
  std::shared_ptr<testing::FakeWindow> main_;
  std::optional<Guarded<Shell>::Lock> shell_lock_;
};

TEST_F(ShellStatusTest, CloseIsHeldWhileWorkMayBeLost) {
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> save_age;
    bool busy, dirty, allowed;
    bool held;
  };
  // Each row sets the active save and three flags; a 300 s save counts as no save, and with
  // close_allowed set the close goes ahead even though every other reason to hold it is present.
  const Case cases[] = {
      {"idle", std::nullopt, false, false, false, false},
      {"save 150 s ago", kLiveAge, false, false, false, true},
      {"save 300 s ago", 300s, false, false, false, false},
      {"busy", std::nullopt, true, false, false, true},
      {"dirty", std::nullopt, false, true, false, true},
      {"confirmed before", 10s, true, true, true, false},
  };
  for (const auto& c : cases) {
    // Each iteration resets the state it depends on, so no row inherits the previous row's save,
    // flags or pending close.
    if (c.save_age) {
      active_save(*c.save_age);
    } else {
      (*states_.downloads.lock())->active.reset();
    }
    shell().busy = c.busy;
    shell().dirty = c.dirty;
    shell().close_allowed = c.allowed;
    shell().close_pending = false;
    shell().store.downloads = {download("a", DownloadStatus::saving)};
    unlock();
    // Removing the store file makes store_written report only what this row's close did.
    std::filesystem::remove(folder_.path() / "desktop-state.json");
    std::size_t events_before = main_->requests().size();

    EXPECT_EQ(close_requested(), c.held) << c.what;
    // True only if the close added a request and that request is the confirm script.
    bool raised = main_->requests().size() > events_before && main_->requests().back() == kConfirmEvent;
    EXPECT_EQ(raised, c.held) << c.what;
    EXPECT_EQ(shell().close_pending, c.held) << c.what;
    // A close that goes ahead ends the saves in progress and writes the store.
    EXPECT_EQ(shell().store.downloads[0].status, c.held ? DownloadStatus::saving : DownloadStatus::interrupted)
        << c.what;
    // A close that goes ahead clears busy, while a held close leaves it as the row set it.
    EXPECT_EQ(shell().busy, c.held && c.busy) << c.what;
    unlock();
    EXPECT_EQ(store_written(), !c.held) << c.what;
  }
}

TEST_F(ShellStatusTest, AnEndSignalClosesAsACloseThatGoesAhead) {
  // Even while the page would hold a close: the system does not wait for its answer.
  active_save(1s);
  shell().busy = true;
  shell().store.downloads = {download("a", DownloadStatus::saving), download("b", DownloadStatus::complete)};
  unlock();
  // The end signal destroys the main window without raising the confirm script, even with a live
  // save and busy set.
  EXPECT_TRUE(app_.end_for_signal());
  EXPECT_EQ(main_->requests().back(), "destroy");
  // Only the saving row is interrupted; the complete one stays complete.
  EXPECT_EQ(shell().store.downloads[0].status, DownloadStatus::interrupted);
  EXPECT_EQ(shell().store.downloads[1].status, DownloadStatus::complete);
  EXPECT_FALSE(shell().busy);
  unlock();
  EXPECT_TRUE(store_written());
  const auto requests = main_->requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kConfirmEvent), 0);

  platform_.remove_window("main");
  EXPECT_FALSE(app_.end_for_signal());  // nothing left to close: the loop ends at once
}

TEST_F(ShellStatusTest, PoisonedLocksNeverKeepTheWindowOpen) {
  shell().dirty = true;
  unlock();
  states_.shell.poison();
  // With the shell lock poisoned the flags cannot be read, and the close goes ahead instead of
  // keeping the window open.
  EXPECT_FALSE(close_requested());
}

TEST_F(ShellStatusTest, APoisonedDownloadsLockCountsAsNoRecentSave) {
  active_save(1s);
  states_.downloads.poison();
  // A live save behind a poisoned downloads lock is likewise not counted.
  EXPECT_FALSE(close_requested());
}

TEST_F(ShellStatusTest, ConfirmCloseOnlyActsOnAPendingClose) {
  // With no close pending, confirming does nothing and still replies null.
  EXPECT_EQ(std::get<Json>(desktop_confirm_close(states_.shell, true, *main_)), Json(nullptr));
  EXPECT_TRUE(main_->requests().empty());  // nothing pending: the window stays

  shell().close_pending = true;
  unlock();
  // Declining a pending close clears both flags and leaves the window open.
  EXPECT_EQ(std::get<Json>(desktop_confirm_close(states_.shell, false, *main_)), Json(nullptr));
  EXPECT_FALSE(shell().close_pending);
  EXPECT_FALSE(shell().close_allowed);
  unlock();
  EXPECT_TRUE(main_->requests().empty());

  shell().close_pending = true;
  unlock();
  // Confirming sets close_allowed before asking the window to close, so the close that follows is
  // not held again.
  EXPECT_EQ(std::get<Json>(desktop_confirm_close(states_.shell, true, *main_)), Json(nullptr));
  EXPECT_TRUE(shell().close_allowed);
  unlock();
  EXPECT_EQ(main_->requests(), std::vector<std::string>{"close"});

  shell().close_pending = true;
  unlock();
  main_->fail_requests = true;
  // A window that fails the close request yields the command's sentence.
  EXPECT_EQ(rejection(desktop_confirm_close(states_.shell, true, *main_)), "Could not close this window.");
}

TEST_F(ShellStatusTest, CommandsAnswerTheirSentenceOnAPoisonedShell) {
  states_.shell.poison();
  // Each command answers a poisoned shell with its own sentence.
  EXPECT_EQ(rejection(desktop_state(core())), "Could not load app details.");
  EXPECT_EQ(rejection(desktop_activity(core(), true, false, std::nullopt)),
            "Could not update app status.");
  EXPECT_EQ(rejection(desktop_confirm_close(states_.shell, true, *main_)), "Could not close this window.");
  EXPECT_EQ(rejection(desktop_clear_downloads(states_.shell)), "Could not clear this list.");
  // For mini-tools the window gate answers first, before the poisoned shell is reached.
  EXPECT_EQ(rejection(call_admitted("desktop_state", Json::object(), "mini-tools", kServicePage)),
            "This action is unavailable here.");
}

TEST_F(ShellStatusTest, UpdateGateRefusesRunningWorkButNotUnsavedChanges) {
  // work_in_progress blocks an update only for running work; unsaved changes alone pass.
  EXPECT_TRUE(work_in_progress(core()).ok());
  shell().dirty = true;
  unlock();
  EXPECT_TRUE(work_in_progress(core()).ok());

  const std::string busy_text = "Finish your current task or file save before closing Corvale for an update.";
  active_save(kLiveAge);
  // A live save blocks, while one 300 s old no longer counts.
  EXPECT_EQ(work_in_progress(core()).error(), busy_text);
  active_save(300s);
  EXPECT_TRUE(work_in_progress(core()).ok());

  shell().busy = true;
  unlock();
  EXPECT_EQ(work_in_progress(core()).error(), busy_text);
  shell().busy = false;
  shell().dirty = false;
  unlock();

  (*states_.tasks.lock())->list.push_back(TaskRecord{});
  (*states_.tasks.lock())->list.back().status = TaskStatus::running;
  // A running task blocks the update too.
  EXPECT_EQ(work_in_progress(core()).error(), busy_text);
  EXPECT_FALSE(close_requested());  // a running task does not hold a close

  states_.tasks.poison();
  // A poisoned tasks lock gives a sentence of its own, distinct from the busy one.
  EXPECT_EQ(work_in_progress(core()).error(), "Could not check your work. Please try again.");
}

TEST_F(ShellStatusTest, StatusListsDownloadRowsInStoreOrder) {
  TempFolder files;
  auto saved = files.path() / "photo.png";
  testing::write_file(saved, "png");
  shell().store.last_tool = "/tools/image/resize";
  shell().store.downloads = {download("a", DownloadStatus::complete, saved.string()),
                             download("b", DownloadStatus::complete, (files.path() / "moved.png").string()),
                             download("c", DownloadStatus::saving, (files.path() / "saving.png").string()),
                             download("d", DownloadStatus::cancelled)};
  shell().store.downloads[0].tool = "/tools/image/resize";
  shell().storage_ok = true;
  unlock();
  // With no engine version, the status reports the web view as "Unavailable".
  platform_.engine_version.reset();

  auto state = std::get<Json>(desktop_state(core()));
  EXPECT_EQ(state["webview"], "Unavailable");
  EXPECT_EQ(state["lastTool"], "/tools/image/resize");
  EXPECT_EQ(state["storageOk"], true);
  const Json& rows = state["downloads"];
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : rows[0].items()) keys.push_back(key);
  // Rows keep this key order, with folder, hasTool and canOpen derived from the stored row.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "bytes", "written", "status", "created", "folder",
                                            "hasTool", "canOpen"}));
  // folder is the directory that holds the saved file.
  EXPECT_EQ(rows[0]["folder"], files.path().string());
  // canOpen needs a complete row whose file still exists; row b points at a file never written,
  // and row c is still saving.
  EXPECT_EQ(rows[0]["canOpen"], true);
  EXPECT_EQ(rows[0]["hasTool"], true);
  EXPECT_EQ(rows[1]["canOpen"], false);  // moved away
  EXPECT_EQ(rows[2]["canOpen"], false);  // still saving
  EXPECT_EQ(rows[2]["status"], "saving");
  EXPECT_EQ(rows[3]["folder"], nullptr);  // no path
  // A row without a path has a null folder, and one without a tool reports hasTool false.
  EXPECT_EQ(rows[3]["hasTool"], false);
}

TEST_F(ShellStatusTest, ActivityKeepsTheLastToolUnlessANewValidOneArrives) {
  shell().store.last_tool = "/tools/a";
  unlock();
  for (const std::optional<std::string>& tool : {std::optional<std::string>(), std::optional<std::string>("/settings"),
                                                 std::optional<std::string>("/tools/a b")}) {
    // No tool, a path outside /tools and a tool path with a space all leave last_tool unchanged,
    // while the flags are still applied.
    EXPECT_EQ(std::get<Json>(desktop_activity(core(), true, true, tool)), Json(nullptr));
    EXPECT_EQ(shell().store.last_tool, "/tools/a");
    EXPECT_TRUE(shell().busy);
    unlock();
  }
  // None of those three calls wrote the store.
  EXPECT_FALSE(store_written());
  (void)desktop_activity(core(), false, false, "/tools/b?x=1");
  // A new valid tool is stored without its query string, and this call writes the store.
  EXPECT_EQ(shell().store.last_tool, "/tools/b");
  EXPECT_FALSE(shell().busy);
  unlock();
  EXPECT_TRUE(store_written());
}

TEST_F(ShellStatusTest, ClearingTheListKeepsSavesInProgress) {
  shell().store.downloads = {download("a", DownloadStatus::complete), download("b", DownloadStatus::saving),
                             download("c", DownloadStatus::cancelled), download("d", DownloadStatus::interrupted),
                             download("e", DownloadStatus::failed)};
  unlock();
  EXPECT_EQ(std::get<Json>(desktop_clear_downloads(states_.shell)), Json(nullptr));
  // Clearing removes every complete, cancelled, interrupted and failed row and keeps only the
  // saving one.
  ASSERT_EQ(shell().store.downloads.size(), 1u);
  EXPECT_EQ(shell().store.downloads[0].id, "b");
  unlock();
  // The shortened list is written to the store.
  EXPECT_TRUE(store_written());
}

TEST_F(ShellStatusTest, APageLoadEndsTheActiveSaveAndTheSavesInProgress) {
  std::filesystem::path temp = active_save(1s, true);
  ASSERT_TRUE(std::filesystem::exists(temp));
  shell().store.downloads = {download("token", DownloadStatus::saving), download("x", DownloadStatus::complete)};
  shell().busy = shell().dirty = shell().close_pending = shell().close_allowed = true;
  unlock();
  (*states_.tasks.lock())->list.push_back(TaskRecord{});
  (*states_.tasks.lock())->list.back().status = TaskStatus::running;

  // Starting a new document in the main window ends everything the old page was doing.
  page_load_started();
  // The active save's temporary file is deleted and the save itself cleared.
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_FALSE((*states_.downloads.lock())->active);
  // Saving rows become interrupted, while complete ones stay complete.
  EXPECT_EQ(shell().store.downloads[0].status, DownloadStatus::interrupted);
  EXPECT_EQ(shell().store.downloads[1].status, DownloadStatus::complete);
  EXPECT_FALSE(shell().busy || shell().dirty);
  EXPECT_TRUE(shell().close_pending && shell().close_allowed);  // left as they were
  unlock();
  EXPECT_TRUE(store_written());
  // Running tasks are interrupted as well.
  EXPECT_EQ((*states_.tasks.lock())->list.back().status, TaskStatus::interrupted);
}

TEST_F(ShellStatusTest, APageLoadWithNothingSavingWritesNothing) {
  shell().store.downloads = {download("x", DownloadStatus::complete)};
  unlock();
  page_load_started();
  // With no saving row to change, the page load leaves the store unwritten.
  EXPECT_FALSE(store_written());
}

TEST_F(ShellStatusTest, OnlyACrashOrAMemoryKillLeadsToTheRecoveryPage) {
  shell().store.downloads = {download("token", DownloadStatus::saving)};
  shell().busy = true;
  unlock();
  recover_from_webview_crash(core(), WebProcessExit::terminated_by_app);
  // An exit the app caused itself triggers no recovery: no navigation, and busy stays set.
  EXPECT_TRUE(main_->requests().empty());
  EXPECT_TRUE(shell().busy);
  unlock();

  recover_from_webview_crash(core(), WebProcessExit::crashed);
  // A crash sends the main window to the recovery page, clears busy and interrupts the save in
  // progress.
  EXPECT_EQ(main_->requests(), std::vector<std::string>{"navigate corvale://localhost/recovery.html"});
  EXPECT_FALSE(shell().busy);
  EXPECT_EQ(shell().store.downloads[0].status, DownloadStatus::interrupted);
  unlock();

  recover_from_webview_crash(core(), WebProcessExit::exceeded_memory);
  // Running out of memory also leads to the recovery page, a second navigation.
  EXPECT_EQ(main_->requests().size(), 2u);
  platform_.remove_window("main");
  recover_from_webview_crash(core(), WebProcessExit::crashed);  // no main window: nothing
}

}  // namespace
}  // namespace corvale
