/*
 * Tests the app menu command through the fixture: which window and page may call it and the
 * sentence that refuses the others, the one request each action sends to the main window, the
 * sentences when the main thread can no longer be reached, refusal of misspelled actions, and
 * which saved file "last download" reveals. The command asks the main window through the main
 * queue, so `main_requests` runs what was posted before it reads the fake window's requests.
 * `AppMenuRevealTest` adds a real file in a temporary folder so a reveal has a path that exists.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "access/app_config.h"
#include "app_fixture.h"
#include "temp_folder.h"
#include "tools/app_menu.h"

namespace corvale {
namespace {

using testing::AppFixture;
using testing::FakeWindow;
using testing::TempFolder;

constexpr const char* kServicePage = "https://www.corvale.app/tools/convert";
constexpr const char* kStartPage = "corvale://localhost/index.html";

// The command answers JSON null when an action was handed on.
bool is_null_reply(const Reply& reply) {
  auto* json = std::get_if<Json>(&reply);
  return json != nullptr && json->is_null();
}

// A saved-download record with a fixed name; the path is optional so that a complete entry without
// one can be tested.
SavedDownload remembered(const std::string& id, DownloadStatus status, std::optional<std::string> path) {
  SavedDownload d;
  d.id = id;
  d.name = "photo.png";
  d.status = status;
  d.path = std::move(path);
  return d;
}

class AppMenuTest : public AppFixture {
 protected:
  // Added on a service page before any call, so calls from "main" find this window rather than
  // adding one.
  AppMenuTest() { main_ = platform_.add_window("main", kServicePage); }

  // Goes through the access table and the dispatcher, as a page's call would.
  Reply menu(const Json& action, const std::string& window = "main", const std::string& page = kServicePage) {
    return call("desktop_menu_action", Json{{"action", action}}, window, page);
  }
  // What the main window was asked to do, once the main loop ran what was posted to it.
  std::vector<std::string> main_requests() {
    run_posted();
    return main_->requests();
  }

  std::shared_ptr<FakeWindow> main_;
};

// The window and address are checked together: an empty address gets "Could not open the app
// menu." from either window, and any other disallowed caller gets "This action is unavailable
// here.".
TEST_F(AppMenuTest, CallerCheckTable) {
  struct Case {
    std::string window;
    std::string page;
    std::string sentence;  // empty: admitted
  } cases[] = {
      {"main", kServicePage, ""},
      {"main", kStartPage, ""},
      {"main", "corvale://localhost/recovery.html", ""},
      {"main", "", "Could not open the app menu."},
      {"mini-tools", "", "Could not open the app menu."},  // the address is checked first
      {"mini-tools", "corvale://localhost/mini-tools.html", "This action is unavailable here."},
      {"mini-tools", kServicePage, "This action is unavailable here."},
      {"main", "corvale://localhost/mini-tools.html", "This action is unavailable here."},
      {"main", "https://example.com/", "This action is unavailable here."},
      {"main", "http://www.corvale.app/", "This action is unavailable here."},
  };
  for (const auto& c : cases) {
    Status checked = require_menu_caller(Caller{c.window, c.page});
    EXPECT_EQ(checked ? std::string() : checked.error(), c.sentence) << c.window << " " << c.page;
  }
  // The command refuses before it asks anything of any window (the access table admits
  // only the main window; the command checks again).
  auto mini = platform_.add_window("mini-tools", "corvale://localhost/mini-tools.html");
  // These calls skip the access table, so the command's own caller check is what refuses them.
  for (auto [window, page] : {std::pair{"mini-tools", "corvale://localhost/mini-tools.html"},
                              std::pair{"main", "https://example.com/"}}) {
    EXPECT_EQ(rejection(call_admitted("desktop_menu_action", Json{{"action", "exit"}}, window, page)),
              "This action is unavailable here.");
  }
  // Through the access table, the mini-tools window is refused with the table's sentence before
  // the command runs.
  EXPECT_EQ(rejection(menu("home", "mini-tools", "corvale://localhost/mini-tools.html")),
            "Command desktop_menu_action not allowed by ACL");
  // No refused call reached either window.
  EXPECT_TRUE(main_requests().empty());
  EXPECT_TRUE(mini->requests().empty());
}

TEST_F(AppMenuTest, EachActionAsksTheMainWindowOnce) {
  struct Case {
    const char* action;
    std::string request;
  } cases[] = {
      {"home", "navigate " + site_page_url("/")},
      {"help", "navigate " + site_page_url("/help")},
      {"reload", "eval window.location.reload()"},
      {"updates", "eval window.dispatchEvent(new Event('corvale:open-updates'))"},
      {"privacy", "eval window.dispatchEvent(new Event('corvale:open-cookie-preferences'))"},
      {"downloads", "eval window.dispatchEvent(new Event('corvale:open-downloads'))"},
      {"about", "eval window.dispatchEvent(new Event('corvale:open-about'))"},
      {"exit", "close"},  // the close request runs the close protocol, as the close button does
  };
  // Each action runs from both the service page and the start page; afterwards `main_` becomes a
  // newly added main window, so the next case reads its requests from a fresh one.
  for (const auto& c : cases) {
    for (const char* page : {kServicePage, kStartPage}) {
      EXPECT_TRUE(is_null_reply(menu(c.action, "main", page))) << c.action;
      EXPECT_EQ(main_requests(), std::vector<std::string>{c.request}) << c.action << " on " << page;
      main_ = platform_.add_window("main", kServicePage);
    }
  }
  EXPECT_EQ(site_page_url("/help"), "https://www.corvale.app/help");
}

TEST_F(AppMenuTest, RequestsThatCannotReachTheMainThread) {
  // With the main queue closed, every request to the main thread is refused, so each action
  // answers with its own sentence.
  runtime_.main().close();
  struct Case {
    MenuAction action;
    const char* sentence;
  } cases[] = {
      {MenuAction::home, "Could not open Corvale."},
      {MenuAction::help, "Could not open Help."},
      {MenuAction::reload, "Could not reload this page."},
      {MenuAction::updates, "Could not open updates."},
      {MenuAction::privacy, "Could not open preferences."},
      {MenuAction::downloads, "Could not open downloads."},
      {MenuAction::about, "Could not open app details."},
      {MenuAction::exit, "Could not close Corvale."},
  };
  for (const auto& c : cases) {
    // The command is called directly with the parsed action, and its reply is returned rather than
    // sent, so no reply sink is given.
    CommandCall call{"desktop_menu_action", kServicePage, Json::object(), {}, main_, nullptr};
    EXPECT_EQ(rejection(desktop_menu_action(app_.app_menu(), call, c.action)), c.sentence);
  }
}

TEST_F(AppMenuTest, MisspelledActionsNeverRun) {
  // Action names match exactly: "Home" differs from "home" only in case and is still refused as
  // invalid args.
  for (const char* action : {"Home", "settings", "last-download", "mini"}) {
    EXPECT_NE(rejection(menu(action)).find("invalid args `action`"), std::string::npos) << action;
  }
  EXPECT_TRUE(main_requests().empty());
}

// "Show last download": which file is revealed, or which sentence answers.
TEST(AppMenuLastDownload, PathTable) {
  // A save finished in this run wins, even over a poisoned shell or an empty store. Otherwise the
  // first complete entry in store order is used; if that one has no path the answer is the "save a
  // file first" sentence, not an older entry. A poisoned shell with no save this run gives its own
  // sentence.
  const std::string finished = "/home/u/Downloads/finished.png";
  const std::string newest = "/home/u/Downloads/newest.png";
  const std::string older = "/home/u/Downloads/older.png";
  const std::string none = "Save a file first, then you can find it here.";
  struct Case {
    const char* what;
    std::optional<std::string> finished_in_this_run;
    std::vector<SavedDownload> store;
    bool shell_poisoned;
    std::string expected;  // a path or a sentence
  } cases[] = {
      {"finished in this run, list cleared", finished, {}, false, finished},
      {"finished in this run comes first", finished, {remembered("n", DownloadStatus::complete, newest)}, false,
       finished},
      {"finished in this run, store poisoned", finished, {}, true, finished},
      {"an earlier run's newest complete", std::nullopt,
       {remembered("s", DownloadStatus::saving, std::nullopt), remembered("f", DownloadStatus::failed, older),
        remembered("n", DownloadStatus::complete, newest), remembered("o", DownloadStatus::complete, older)},
       false, newest},
      {"the newest complete has no path", std::nullopt,
       {remembered("n", DownloadStatus::complete, std::nullopt), remembered("o", DownloadStatus::complete, older)},
       false, none},
      {"nothing complete", std::nullopt, {remembered("c", DownloadStatus::cancelled, older)}, false, none},
      {"empty store", std::nullopt, {}, false, none},
      {"store poisoned", std::nullopt, {remembered("n", DownloadStatus::complete, newest)}, true,
       "Could not find your last download."},
  };
  for (const auto& c : cases) {
    Guarded<Shell> shell;
    (*shell.lock())->store.downloads = c.store;
    if (c.shell_poisoned) shell.poison();
    // A failed result stands for no save finished in this run; its sentence never appears in the
    // expected answers.
    Result<std::string> last = c.finished_in_this_run ? Result<std::string>(*c.finished_in_this_run)
                                                      : Result<std::string>(fail("Could not save this file."));
    auto path = newest_complete_download_path(shell, last);
    EXPECT_EQ(path ? path.value() : path.error(), c.expected) << c.what;
  }
}

class AppMenuRevealTest : public AppMenuTest {
 protected:
  AppMenuRevealTest() {
    file_ = (folder_.path() / "photo.png").string();
    testing::write_file(file_, "data");
  }
  TempFolder folder_;
  std::string file_;
};

TEST_F(AppMenuRevealTest, RevealsTheLastSaveInTheFileManager) {
  (*states_.shell.lock())->store.downloads.push_back(remembered("n", DownloadStatus::complete, file_));
  // The start page of the main window may reveal too.
  EXPECT_TRUE(is_null_reply(menu("last_download", "main", kStartPage)));
  // A save finished in this run wins, even after the list was cleared; the Downloads
  // lock may be poisoned without its sentence ever showing.
  (*states_.downloads.lock())->finished = FinishedSave{"t", kServicePage, file_ + ".2"};
  (*states_.shell.lock())->store.downloads.clear();
  // The save finished in this run, at file_ + ".2", is revealed though the store list was cleared.
  EXPECT_TRUE(is_null_reply(menu("last_download")));
  // Once the Downloads lock is poisoned the save from this run cannot be read and the store is
  // empty, so the answer is the "save a file first" sentence, not a lock error.
  states_.downloads.poison();
  EXPECT_EQ(rejection(menu("last_download")), "Save a file first, then you can find it here.");
  // Only the first two calls reached the file manager, in their order.
  EXPECT_EQ(platform_.system_calls(), (std::vector<std::string>{"reveal " + file_, "reveal " + file_ + ".2"}));
  // Revealing never asks anything of the main window.
  EXPECT_TRUE(main_requests().empty());
}

TEST_F(AppMenuRevealTest, RevealFailures) {
  (*states_.shell.lock())->store.downloads.push_back(remembered("n", DownloadStatus::complete, file_));
  // A failing system call and a throwing blocking call both answer with the same folder sentence.
  platform_.system_calls_fail = true;
  EXPECT_EQ(rejection(menu("last_download")), "Could not open this folder.");
  platform_.system_calls_fail = false;
  platform_.blocking_calls_throw = true;
  EXPECT_EQ(rejection(menu("last_download")), "Could not open this folder.");
}

}  // namespace
}  // namespace corvale
