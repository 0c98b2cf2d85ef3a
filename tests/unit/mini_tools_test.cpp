/*
 * Tests the mini tools window end to end on the fake platform. It covers which page address counts
 * as the window's own, the settings it is built with, and which commands its page and the main
 * window may send. It also covers reading and saving the note file, and the actions that set the
 * shared flags in states_.mini_tools. Last comes the close protocol, in which a main-window close
 * waits while the mini window has an unsaved note or a running timer. Flags are read and set
 * directly through the fixture to arrange each case.
 */
#include "tools/mini_tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "base/app_paths.h"
#include "shell/url_policy.h"
#include "temp_folder.h"
#include "tools/mini_note.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// The one address the mini window's commands accept, and its start URL.
constexpr const char* kMiniPage = "corvale://localhost/mini-tools.html";
constexpr const char* kNotHere = "Mini tools are unavailable in this window.";
constexpr const char* kNotExamined = "Could not read your saved note. It has not been changed.";
constexpr const char* kNotRead = "Could not read your saved note.";
constexpr const char* kShorten = "Shorten this note before saving it.";
// The request the fake window records when the page is asked to confirm its own close.
const std::string kConfirmScript = "eval window.dispatchEvent(new Event('corvale:mini-confirm-close'))";

TEST(MiniToolsUrl, OnlyItsOwnPageOnTheAppLocalOrigin) {
  struct Case {
    const char* url;
    bool allowed;
  };
  // A query (even a bare "?"), a user or password, or another path, host or scheme is refused;
  // only the fragment and the port are ignored.
  const Case cases[] = {
      {"corvale://localhost/mini-tools.html", true},
      {"corvale://localhost/mini-tools.html#notes", true},  // the fragment is not looked at
      {"corvale://localhost:8080/mini-tools.html", true},   // nor the port of the app scheme
      {"corvale://localhost/mini-tools.html?", false},      // a bare "?" is a query
      {"corvale://localhost/mini-tools.html?tab=notes", false},
      {"corvale://user@localhost/mini-tools.html", false},
      {"corvale://:secret@localhost/mini-tools.html", false},
      {"corvale://localhost/Mini-Tools.html", false},
      {"corvale://localhost/%6Dini-tools.html", false},  // compared byte for byte, as written
      {"corvale://localhost/mini-tools.html/", false},
      {"corvale://localhost/index.html", false},
      {"corvale://localhost/", false},
      {"corvale://example.com/mini-tools.html", false},
      {"http://localhost/mini-tools.html", false},
      {"http://corvale.localhost/mini-tools.html", false},  // no http form of the app origin here
      {"https://www.corvale.app/mini-tools.html", false},
      {"file:///mini-tools.html", false},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.url);
    // Every address here parses, so a refusal below comes from the check, not from parsing.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(is_mini_tools_url(*url), c.allowed) << c.url;
  }
}

TEST(MiniToolsWindow, SettingsAreItsOwnPageWithoutTheMainWindowsScripts) {
  WindowSettings settings = mini_tools_window_settings();
  EXPECT_EQ(settings.label, "mini-tools");
  EXPECT_EQ(settings.role, WindowRole::mini_tools);
  EXPECT_EQ(settings.start_url, kMiniPage);
  EXPECT_EQ(settings.title, "Corvale Mini Tools");
  EXPECT_EQ(std::vector<int>({settings.width, settings.height, settings.min_width, settings.min_height}),
            std::vector<int>({380, 540, 320, 420}));
  EXPECT_TRUE(settings.resizable);
  EXPECT_FALSE(settings.maximizable);
  EXPECT_FALSE(settings.keep_above);
  // Empty script and user agent: the main window's injected scripts never reach this page.
  EXPECT_TRUE(settings.init_script.empty());
  EXPECT_TRUE(settings.user_agent.empty());
}

// ---------------------------------------------------------------------------------------
// The application with a main window (on a service page) and, once opened, the mini tools
// window, on the fake platform.

// What a window was asked, apart from the interface zoom that every main page gets.
std::vector<std::string> asked_besides_zoom(const testing::FakeWindow& window) {
  std::vector<std::string> asked;
  for (const auto& request : window.requests()) {
    // A prefix test: rfind from position 0 matches only at the start.
    if (request.rfind("zoom ", 0) != 0) asked.push_back(request);
  }
  return asked;
}

class MiniToolsTest : public AppFixture {
 protected:
  // Every test starts from a set-up application; a failed setup is reported in each test.
  MiniToolsTest() { EXPECT_TRUE(app_.setup().ok()); }

  Reply from_main(const std::string& command, Json args = Json::object()) {
    // The main window's caller is its label and the studio page it shows.
    return call(command, std::move(args), "main", "https://www.corvale.app/studio");
  }
  Reply from_mini(const std::string& command, Json args = Json::object(), const std::string& page = kMiniPage) {
    return call(command, std::move(args), "mini-tools", page);
  }

  testing::FakeWindow& window(const std::string& label) {
    auto found = platform_.fake_window(label);
    if (!found) throw std::runtime_error("no window " + label);
    return *found;
  }

  // Opens through the main window's command, then fetches the built window; a missing window
  // throws, so the test stops there.
  std::shared_ptr<testing::FakeWindow> open_mini() {
    EXPECT_TRUE(std::holds_alternative<Json>(from_main("desktop_open_mini")));
    auto mini = platform_.fake_window("mini-tools");
    if (!mini) throw std::runtime_error("the mini tools window was not built");
    return mini;
  }

  void set_flags(bool dirty, bool timer, bool confirmed = false, bool waiting = false) {
    flags().note_dirty = dirty;
    flags().timer_running = timer;
    flags().close_confirmed = confirmed;
    flags().main_close_waiting = waiting;
  }
  MiniTools& flags() { return states_.mini_tools; }

  fs::path app_folder() const { return temp_.path() / "config" / "app.corvale.studio"; }
  fs::path note_file() const { return app_folder() / "mini-tools-note.txt"; }

  TempFolder temp_;
  // Declared after temp_, so temp_ is built first and its path can be used here.
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
};

TEST_F(MiniToolsTest, TwoOpensBuildOneWindowAndClearTheFlagsFirst) {
  // Every flag is set before the first open, which must clear them all.
  set_flags(true, true, true, true);
  auto mini = open_mini();
  EXPECT_TRUE(std::holds_alternative<Json>(from_main("desktop_open_mini")));
  // The second open built no window: only main and the first mini-tools window exist.
  EXPECT_EQ(platform_.created, (std::vector<std::string>{"main", "mini-tools"}));
  EXPECT_EQ(mini->settings.start_url, kMiniPage);
  EXPECT_FALSE(flags().opening || flags().note_dirty || flags().timer_running || flags().close_confirmed ||
               flags().main_close_waiting);
  // The second call raised the open window.
  EXPECT_EQ(mini->requests(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(MiniToolsTest, RaisingTheOpenWindowKeepsItsWorkProtected) {
  auto mini = open_mini();
  // Flags set on a window that is already open: raising it must leave them alone.
  set_flags(true, true);
  EXPECT_TRUE(std::holds_alternative<Json>(from_main("desktop_open_mini")));
  EXPECT_TRUE(flags().note_dirty && flags().timer_running);
  // With the window failing every request, raising it is refused with its own sentence.
  mini->fail_requests = true;
  EXPECT_EQ(rejection(from_main("desktop_open_mini")), "Could not show mini tools.");
}

TEST_F(MiniToolsTest, AFailedBuildSaysSoAndLeavesNoBuildUnderWay) {
  platform_.create_fails = true;
  EXPECT_EQ(rejection(from_main("desktop_open_mini")), "Could not open mini tools. Please try again.");
  // The build under way is cleared on failure, so the next open builds again.
  EXPECT_FALSE(flags().opening);
  platform_.create_fails = false;
  EXPECT_NE(open_mini(), nullptr);
}

TEST_F(MiniToolsTest, EachCommandChecksItsCaller) {
  // The mini tools commands: only the mini tools window on its own page.
  for (const char* command : {"desktop_mini_data", "desktop_mini_action", "desktop_mini_save_note"}) {
    // Args that would set the note's dirty flag if any command were let through.
    Json args = {{"action", "dirty"}, {"enabled", true}, {"note", "x"}};
    EXPECT_EQ(rejection(from_mini(command, args, "corvale://localhost/mini-tools.html?x=1")), kNotHere) << command;
    EXPECT_EQ(rejection(from_mini(command, args, "corvale://localhost/index.html")), kNotHere) << command;
  }
  EXPECT_FALSE(flags().note_dirty);
  // Opening is for the main window only.
  EXPECT_EQ(rejection(from_mini("desktop_open_mini")), "Command desktop_open_mini not allowed by ACL");
  // The main window's label on the mini page passes the access table but not the opening command's
  // own check.
  EXPECT_EQ(rejection(call("desktop_open_mini", Json::object(), "main", kMiniPage)),
            "This action is unavailable here.");
}

TEST_F(MiniToolsTest, TheMiniCommandsAreRefusedToTheMainWindow) {
  // The access table refuses them before the guard runs.
  EXPECT_EQ(rejection(from_main("desktop_mini_data")), "Command desktop_mini_data not allowed by ACL");
  // The guard itself, as a caller from another window would meet it.
  EXPECT_EQ(require_mini_tools_window(Caller{"main", kMiniPage}).error(), kNotHere);
  // A caller with an empty address is refused even from the right window.
  EXPECT_EQ(require_mini_tools_window(Caller{"mini-tools", ""}).error(), kNotHere);  // no address to be had
  // A fragment on its own page is accepted.
  EXPECT_TRUE(require_mini_tools_window(Caller{"mini-tools", std::string(kMiniPage) + "#timer"}).ok());
}

// ---------------------------------------------------------------------------------------
// The note file

TEST_F(MiniToolsTest, ReadingTheNoteTable) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<std::string> note;  // nothing: refused with `sentence`
    std::string sentence;
  };
  // 64,000 bytes is the largest note read; one more is refused.
  const std::string valid(64000, 'a');
  // A folder, a link (even to a valid note) and a FIFO are refused like an oversized file, with
  // kNotExamined; only bad UTF-8 in a regular file gets kNotRead.
  const Case cases[] = {
      {"no file yet", [] {}, "", ""},
      {"an empty file", [&] { write_file(note_file(), ""); }, "", ""},
      {"64,000 bytes", [&] { write_file(note_file(), valid); }, valid, ""},
      {"a byte-order mark stays", [&] { write_file(note_file(), "\xEF\xBB\xBFhi"); }, "\xEF\xBB\xBFhi", ""},
      {"64,001 bytes", [&] { write_file(note_file(), valid + "a"); }, std::nullopt, kNotExamined},
      {"a folder", [&] { fs::create_directory(note_file()); }, std::nullopt, kNotExamined},
      {"a link to a valid note",
       [&] {
         write_file(app_folder() / "elsewhere.txt", "hi");
         fs::create_symlink(app_folder() / "elsewhere.txt", note_file());
       },
       std::nullopt, kNotExamined},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(note_file().c_str(), 0600), 0); }, std::nullopt, kNotExamined},
      {"not UTF-8", [&] { write_file(note_file(), "caf\xE9"); }, std::nullopt, kNotRead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty application folder.
    fs::remove_all(app_folder());
    fs::create_directories(app_folder());
    c.arrange();
    Reply reply = from_mini("desktop_mini_data");
    if (c.note) {
      ASSERT_TRUE(std::holds_alternative<Json>(reply)) << rejection(reply);
      // pinned comes back false in every case here.
      EXPECT_EQ(std::get<Json>(reply), (Json{{"note", *c.note}, {"pinned", false}}));
    } else {
      EXPECT_EQ(rejection(reply), c.sentence);
    }
  }
  // Nothing read was ever changed.
  EXPECT_EQ(read_file(note_file()), "caf\xE9");
}

TEST_F(MiniToolsTest, TheEmptyNoteInAnUnpinnedWindowIsTwentySixCharacters) {
  Reply reply = from_mini("desktop_mini_data");
  ASSERT_TRUE(std::holds_alternative<Json>(reply));
  // {"note":"","pinned":false} is 26 characters: compact, with note before pinned.
  EXPECT_EQ(dump_json(std::get<Json>(reply)), R"({"note":"","pinned":false})");
}

TEST_F(MiniToolsTest, SavingTheNoteTable) {
  struct Case {
    const char* what;
    std::string note;
    std::string sentence;  // empty: saved
  };
  // One byte over 64,000, or a NUL anywhere, is refused with kShorten; line breaks are saved as
  // sent.
  const Case cases[] = {
      {"64,000 bytes", std::string(64000, 'n'), ""},
      {"64,001 bytes", std::string(64001, 'n'), kShorten},
      {"a NUL in a short note", std::string("a\0b", 3), kShorten},
      {"the empty note", "", ""},
      {"line breaks as they came", "one\r\ntwo\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a saved "before" and a dirty note: a save clears the flag, and a
    // refusal keeps both.
    write_file(note_file(), "before");
    flags().note_dirty = true;
    Reply reply = from_mini("desktop_mini_save_note", {{"note", c.note}});
    if (c.sentence.empty()) {
      EXPECT_TRUE(std::holds_alternative<Json>(reply)) << rejection(reply);
      EXPECT_EQ(read_file(note_file()), c.note);
      EXPECT_FALSE(flags().note_dirty);
    } else {
      EXPECT_EQ(rejection(reply), c.sentence);
      EXPECT_EQ(read_file(note_file()), "before");
      EXPECT_TRUE(flags().note_dirty);
    }
    // Only the note is left: no temporary file stays beside it either way.
    EXPECT_EQ(names_in(app_folder()), std::vector<std::string>{"mini-tools-note.txt"});
    // Reading back gives what the file holds, so a refusal still shows "before".
    EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_data"))["note"], c.sentence.empty() ? c.note : "before");
  }
}

TEST_F(MiniToolsTest, AFailedSaveKeepsThePreviousNoteAndLeavesNoTemporaryFile) {
  // A folder at the note's name: the move fails.
  fs::create_directories(note_file());
  // A file inside, to show the folder was neither replaced nor emptied.
  write_file(note_file() / "inside", "kept");
  flags().note_dirty = true;
  EXPECT_EQ(rejection(from_mini("desktop_mini_save_note", {{"note", "new"}})),
            "Could not save this note. Your previous saved note is unchanged.");
  EXPECT_EQ(names_in(app_folder()), std::vector<std::string>{"mini-tools-note.txt"});
  EXPECT_EQ(read_file(note_file() / "inside"), "kept");
  // The note stays dirty, since nothing was saved.
  EXPECT_TRUE(flags().note_dirty);

  // A file where the application-data folder goes: no temporary file can be made.
  fs::remove_all(app_folder());
  write_file(app_folder(), "not a folder");
  // A different sentence from the one given when the move fails.
  EXPECT_EQ(rejection(from_mini("desktop_mini_save_note", {{"note", "new"}})), "Could not save this note.");
  // The file in the folder's place is left as it was.
  EXPECT_EQ(read_file(app_folder()), "not a folder");
}

TEST_F(MiniToolsTest, WithoutAnApplicationDataFolderTheNoteCannotBeOpened) {
  ScopedEnv no_config("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv no_home("HOME", std::nullopt);
  // An account for which the account database names no home folder either.
  struct NoAccountHome {
    // Replaces the account-database lookup for as long as the test runs; the destructor puts back
    // the one it returned.
    AccountHomeLookup replaced = replace_account_home_lookup([] { return std::optional<std::string>(); });
    ~NoAccountHome() { replace_account_home_lookup(replaced); }
  } no_account_home;
  // With no config variable, no HOME and no account home, there is no application data folder at
  // all.
  ASSERT_FALSE(app_data_dir("app.corvale.studio"));
  EXPECT_EQ(rejection(from_mini("desktop_mini_data")), "Could not open your saved note.");
  // Reading and saving both stop at the missing folder with the same sentence.
  EXPECT_EQ(rejection(from_mini("desktop_mini_save_note", {{"note", "x"}})), "Could not open your saved note.");
}

// ---------------------------------------------------------------------------------------
// Actions

TEST_F(MiniToolsTest, ActionsTable) {
  struct Case {
    const char* what;
    Json args;
    std::string sentence;  // empty: null
  };
  // Dirty, timer and pin each need enabled and refuse with their own sentence without it, and a
  // null enabled counts as missing. Action names match exactly, and cancel_close with nothing held
  // just answers null.
  const Case cases[] = {
      {"dirty without enabled", {{"action", "dirty"}, {"enabled", nullptr}}, "Could not update this note."},
      {"timer without enabled", {{"action", "timer"}}, "Could not update the timer."},
      {"pin without enabled", {{"action", "pin"}}, "Choose whether to keep this window on top."},
      {"a capital letter", {{"action", "Pin"}, {"enabled", true}}, "This action is unavailable."},
      {"an empty action", {{"action", ""}, {"enabled", true}}, "This action is unavailable."},
      {"cancel_close with nothing held", {{"action", "cancel_close"}, {"enabled", false}}, ""},
  };
  auto mini = open_mini();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Reply reply = from_mini("desktop_mini_action", c.args);
    if (c.sentence.empty()) {
      EXPECT_EQ(std::get<Json>(reply), Json(nullptr));
    } else {
      EXPECT_EQ(rejection(reply), c.sentence);
    }
    // No case, accepted or refused, changed a flag.
    EXPECT_FALSE(flags().note_dirty || flags().timer_running || flags().close_confirmed || flags().main_close_waiting);
  }
  // An `enabled` that is not a boolean never reaches the action.
  EXPECT_TRUE(std::holds_alternative<Rejection>(from_mini("desktop_mini_action", {{"action", "dirty"}, {"enabled", "yes"}})));
  EXPECT_FALSE(flags().note_dirty);
  // None of it asked the window for anything.
  EXPECT_TRUE(mini->requests().empty());

  // Each action sets just its own flag to enabled.
  from_mini("desktop_mini_action", {{"action", "dirty"}, {"enabled", true}});
  from_mini("desktop_mini_action", {{"action", "timer"}, {"enabled", true}});
  EXPECT_TRUE(flags().note_dirty && flags().timer_running);
  from_mini("desktop_mini_action", {{"action", "timer"}, {"enabled", false}});
  EXPECT_TRUE(flags().note_dirty && !flags().timer_running);
}

TEST_F(MiniToolsTest, PinIsReadBackAsTheWindowReportsIt) {
  auto mini = open_mini();
  // The pin answers at once; the keep-above request is posted and runs only in run_posted.
  EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_action", {{"action", "pin"}, {"enabled", true}})), Json(nullptr));
  run_posted();
  EXPECT_EQ(mini->requests(), std::vector<std::string>{"keep above"});
  // pinned is read from what the window reports, not from the last request.
  EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_data"))["pinned"], true);
  // The window manager may not agree; what it reports counts.
  mini->keep_above = false;
  EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_data"))["pinned"], false);
  mini->keep_above = std::nullopt;
  // A window that reports nothing counts as not pinned.
  EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_data"))["pinned"], false);
}

TEST_F(MiniToolsTest, CloseConfirmsWhateverEnabledSays) {
  auto mini = open_mini();
  // true, false and null alike mark the close confirmed and post a close to the window.
  for (Json enabled : {Json(true), Json(false), Json(nullptr)}) {
    flags().close_confirmed = false;
    EXPECT_EQ(std::get<Json>(from_mini("desktop_mini_action", {{"action", "close"}, {"enabled", enabled}})),
              Json(nullptr));
    run_posted();
    EXPECT_TRUE(flags().close_confirmed);
  }
  EXPECT_EQ(mini->requests(), (std::vector<std::string>{"close", "close", "close"}));
}

// ---------------------------------------------------------------------------------------
// The close protocol of both windows

TEST_F(MiniToolsTest, ItsOwnCloseDecisionTable) {
  struct Case {
    bool confirmed, dirty, timer, held;
  };
  // A close is held exactly when it is not confirmed and the note is dirty or the timer runs. A
  // held close asks the page to confirm; any other asks nothing.
  const Case cases[] = {
      {false, false, false, false}, {false, true, false, true}, {false, false, true, true},
      {false, true, true, true},    {true, true, true, false},  {true, false, false, false},
  };
  auto mini = open_mini();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "confirmed " << c.confirmed << " dirty " << c.dirty << " timer " << c.timer);
    set_flags(c.dirty, c.timer, c.confirmed);
    // Only requests made during this call are compared.
    const auto before = mini->requests().size();
    EXPECT_EQ(mini->hooks.on_close_requested(*mini), c.held);
    const auto requests = mini->requests();
    auto asked = std::vector<std::string>(requests.begin() + static_cast<long>(before), requests.end());
    EXPECT_EQ(asked, c.held ? std::vector<std::string>{kConfirmScript} : std::vector<std::string>{});
  }
}

TEST_F(MiniToolsTest, AMainCloseIsHeldOnlyWhileTheMiniWindowHasWorkToLose) {
  auto& main = window("main");
  // Nothing to protect, and no window: the main window's own confirmation decides.
  set_flags(true, false);
  EXPECT_FALSE(main.hooks.on_close_requested(main));
  EXPECT_FALSE(flags().main_close_waiting);

  auto mini = open_mini();
  set_flags(false, false);
  // Open, with nothing to protect: not held, and the mini window is asked nothing.
  EXPECT_FALSE(main.hooks.on_close_requested(main));
  EXPECT_TRUE(mini->requests().empty());

  set_flags(false, true);
  EXPECT_TRUE(main.hooks.on_close_requested(main));
  EXPECT_TRUE(flags().main_close_waiting);
  // A held main close brings the mini window forward, then asks its page to confirm.
  EXPECT_EQ(mini->requests(), (std::vector<std::string>{"show", "unminimize", "focus", kConfirmScript}));
}

TEST_F(MiniToolsTest, KeepOpenDropsTheHeldMainCloseAndTheNextCloseAsksAgain) {
  auto& main = window("main");
  auto mini = open_mini();
  set_flags(true, false);
  EXPECT_TRUE(main.hooks.on_close_requested(main));
  // Keep open clears the waiting main close.
  from_mini("desktop_mini_action", {{"action", "cancel_close"}, {"enabled", false}});
  EXPECT_FALSE(flags().main_close_waiting);
  EXPECT_TRUE(main.hooks.on_close_requested(main));
  const auto requests = mini->requests();
  // One confirm request for each held close; the main window itself is asked nothing.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), kConfirmScript), 2);
  EXPECT_TRUE(asked_besides_zoom(main).empty());
}

TEST_F(MiniToolsTest, AConfirmedCloseLetsBothWindowsGoAndAsksTheMainWindowOnce) {
  auto& main = window("main");
  auto mini = open_mini();
  set_flags(true, true);
  ASSERT_TRUE(main.hooks.on_close_requested(main));

  // The page confirms: its window is asked to close, and the request goes through.
  from_mini("desktop_mini_action", {{"action", "close"}});
  run_posted();
  EXPECT_EQ(mini->requests().back(), "close");
  // Now confirmed, the window's own close request is let through.
  EXPECT_FALSE(mini->hooks.on_close_requested(*mini));

  // Its destruction clears what it protected and asks the main window again, once.
  platform_.remove_window("mini-tools");
  mini->hooks.on_destroyed();
  EXPECT_FALSE(flags().note_dirty || flags().timer_running || flags().main_close_waiting);
  EXPECT_TRUE(flags().close_confirmed) << "left for the next build to clear";
  // The held main close is replayed as a single close request.
  EXPECT_EQ(asked_besides_zoom(main), std::vector<std::string>{"close"});
  EXPECT_FALSE(main.hooks.on_close_requested(main)) << "the main window's own confirmation decides now";

  // A window destroyed with no main close waiting asks nothing.
  auto again = open_mini();
  // Opening again cleared the confirmation the destroyed window left.
  EXPECT_FALSE(flags().close_confirmed);
  platform_.remove_window("mini-tools");
  again->hooks.on_destroyed();
  EXPECT_EQ(asked_besides_zoom(main), std::vector<std::string>{"close"});
}

TEST_F(MiniToolsTest, ItsPageStaysOnItsPageAndOpensNothingElse) {
  auto mini = open_mini();
  bool asked_to_launch = false;
  // The permit records that it was asked; the assignment's value, true, is returned.
  LaunchPermit permit = [&] { return asked_to_launch = true; };
  // Only its own page, here with a fragment, may be navigated to.
  EXPECT_TRUE(mini->hooks.on_navigation(std::string(kMiniPage) + "#colors", permit));
  for (const char* url : {"corvale://localhost/mini-tools.html?x", "corvale://localhost/index.html",
                          "https://www.corvale.app/", "mailto:someone@example.com", "not a url"}) {
    EXPECT_FALSE(mini->hooks.on_navigation(url, permit)) << url;
  }
  // A new-window request is dropped without asking the permit.
  mini->hooks.on_new_window("https://www.corvale.app/", permit);
  EXPECT_FALSE(asked_to_launch);
  // Still only the main window and this one.
  EXPECT_TRUE(platform_.created.size() == 2);
  // No load hooks are installed on this window.
  EXPECT_FALSE(mini->hooks.on_load_started || mini->hooks.on_load_finished);
}

}  // namespace
}  // namespace corvale
