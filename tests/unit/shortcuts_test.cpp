// The workbench commands and the global shortcuts on the fake platform: which listeners
// run after each change, the roll-backs, the folder picker's answers, and presses.
#include "tools/shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app_fixture.h"
#include "temp_folder.h"
#include "tools/quick_drop.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;
using Running = std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>>;

// Every binding in these tests shares this modifier set, so bindings differ only by key and an
// enabled flag.
constexpr std::uint32_t kAll = 7;  // Ctrl+Alt+Shift
// The sentence every path answers when a combination is held elsewhere, whether on first
// registration, on apply, or on start-up.
constexpr const char* kInUse = "That shortcut is already in use. Choose another combination.";
// Passed as the calling page for commands that only serve service pages; the access table admits
// desktop_quick_drop from it.
constexpr const char* kServicePage = "https://www.corvale.app/tools/image/resize";

// Builds the four bindings in a fixed order: quick_drop, mini, capture, focus, each with kAll and
// its own key. The flags set only `enabled`, so index 0 is always the quick_drop binding that
// later checks read as list[0].
std::array<Binding, 4> bindings(bool quick_drop, bool mini, bool capture, bool focus) {
  return {Binding{ShortcutAction::quick_drop, kAll, 0x44, quick_drop}, Binding{ShortcutAction::mini, kAll, 0x4D, mini},
          Binding{ShortcutAction::capture, kAll, 0x53, capture}, Binding{ShortcutAction::focus, kAll, 0x46, focus}};
}

// Turns bindings into the JSON the shortcuts command takes: an array, in list order, of objects
// with action text, modifiers, key and enabled. It is also used to compare the command's
// "shortcuts" answer.
Json bindings_json(const std::array<Binding, 4>& list) {
  Json out = Json::array();
  for (const Binding& b : list) {
    out.push_back({{"action", std::string(shortcut_action_text(b.action))}, {"modifiers", b.modifiers},
                   {"key", b.key}, {"enabled", b.enabled}});
  }
  return out;
}

// The fixture points XDG_CONFIG_HOME at a fresh temporary folder and XDG_DATA_HOME at its "data"
// subfolder, so preference files land there.
class ShortcutsTest : public AppFixture {
 protected:
  // The initializers use temp_.path(). This is valid only because temp_ is declared before env_
  // and data_, and members are built in declaration order.
  ShortcutsTest() : env_("XDG_CONFIG_HOME", temp_.path().string()), data_("XDG_DATA_HOME", (temp_.path() / "data").string()) {}

  WorkbenchDeps& deps() { return app_.workbench(); }
  // A snapshot of the fake platform's listeners: one inner list per running listener, each holding
  // (modifiers, key) pairs.
  Running running() const { return platform_.shortcuts.running(); }
  // In the configuration folder in force now (some cases set their own).
  static fs::path prefs_file() {
    // Reads the variable at each call, so a case that sets its own XDG_CONFIG_HOME gets a file
    // inside that folder.
    return fs::path(std::getenv("XDG_CONFIG_HOME")) / "app.corvale.studio" / "desktop-workbench.json";
  }
  // Reads the stored registration error under its lock; nullopt means none is recorded.
  std::optional<std::string> shortcut_error() { return **states_.workbench.shortcut_error.lock(); }
  std::array<Binding, 4> shortcuts_in_force() { return (*states_.workbench.prefs.lock())->shortcuts; }
  // Unwraps the read with value(), so use it only while the quick_drop state is readable.
  bool quick_drop_running() { return quick_drop_active(states_.quick_drop).value(); }

  // Puts `list` in force as if it had been saved and registered before.
  void start_with(const std::array<Binding, 4>& list) {
    // An ASSERT here only returns from this helper; the calling test goes on.
    ASSERT_TRUE(apply_workbench_shortcuts(deps(), list).ok());
  }

  // Makes desktop-workbench.json unwritable: a folder where the file goes.
  static void break_prefs_file() {
    // The file is removed first, because an existing file at the path would stop the folder from
    // being created.
    fs::remove(prefs_file());
    // A non-empty folder now sits where the file goes, so saving fails. Undoing it needs
    // remove_all, as the folder test does.
    fs::create_directories(prefs_file() / "x");
  }

  // Declared first so the folder exists before env_ and data_ read its path.
  TempFolder temp_;
  ScopedEnv env_;
  ScopedEnv data_;
};

// ---------------------------------------------------------------------------------------
// Listeners

TEST_F(ShortcutsTest, RegisterStartsOneListenerForVozezIredAndOneForTheRest) {
  struct Case {
    const char* what;
    std::array<Binding, 4> list;
    Running expected;
  };
  // Quick drop always gets a listener of its own. The other enabled bindings share one second
  // listener, in list order. With everything enabled this gives two listeners: {quick_drop} and
  // {mini, capture, focus}.
  const Case cases[] = {
      {"all disabled", bindings(false, false, false, false), {}},
      {"only Vozez Ired", bindings(true, false, false, false), {{{kAll, 0x44}}}},
      {"mini and focus, in list order", bindings(false, true, false, true), {{{kAll, 0x4D}, {kAll, 0x46}}}},
      {"everything", bindings(true, true, true, true), {{{kAll, 0x44}}, {{kAll, 0x4D}, {kAll, 0x53}, {kAll, 0x46}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(register_shortcuts(deps(), c.list).ok());
    EXPECT_EQ(running(), c.expected);
    // The quick_drop state follows binding 0's enabled flag after each registration.
    EXPECT_EQ(quick_drop_running(), c.list[0].enabled);
    // The same list again: the old listeners let go first, so it is taken again.
    ASSERT_TRUE(register_shortcuts(deps(), c.list).ok());
    EXPECT_EQ(running(), c.expected);
  }
  // Every start request the fake received; the first one carries the quick_drop combination first.
  auto started = platform_.shortcuts.started();
  ASSERT_FALSE(started.empty());
  EXPECT_EQ(started[0].request.thread_name, "corvale-hotkeys");  // fits Linux's 15 bytes
  // How long a start waits for the listener thread's answer.
  EXPECT_EQ(started[0].request.answer_wait, 2000ms);
  EXPECT_EQ(started[0].request.combos[0].id, "quick_drop");
  EXPECT_EQ(started[0].request.combos[0].description, "Vozez Ired");
}

TEST_F(ShortcutsTest, AFailedRegistrationLeavesNoListenerRunning) {
  struct Case {
    const char* what;
    std::pair<std::uint32_t, std::uint32_t> held_elsewhere;
    std::vector<ShortcutFailure> failures;
    std::string sentence;
    int starts;  // listeners asked for
  };
  // The starts column counts listener starts per call. When quick drop's combination is held, one
  // start fails and nothing else is tried. When focus is held, quick drop starts (1), the
  // workbench listener fails (2), and quick drop is stopped again.
  const Case cases[] = {
      {"Vozez Ired's combination taken: the others are not even tried", {kAll, 0x44}, {}, kInUse, 1},
      {"the second workbench combination taken: Vozez Ired stops again", {kAll, 0x46}, {}, kInUse, 2},
      {"no answer in time", {0, 0}, {ShortcutFailure::no_answer}, "Couldn't enable that shortcut. Please try again.", 1},
      {"no thread", {0, 0}, {ShortcutFailure::not_started}, "Could not enable shortcuts. Please try again.", 1},
      {"no global shortcuts on this desktop", {0, 0}, {ShortcutFailure::unavailable},
       "This desktop does not let apps use global shortcuts.", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Something is registered first, so the empty running() below proves the failure also stopped
    // the old listeners.
    ASSERT_TRUE(register_shortcuts(deps(), bindings(false, true, false, false)).ok());  // something running
    platform_.shortcuts.hold_elsewhere(c.held_elsewhere.first, c.held_elsewhere.second);
    platform_.shortcuts.failures = c.failures;
    // The attempt counter runs across cases, so only the difference belongs to this call.
    int before = platform_.shortcuts.attempts();
    auto registered = register_shortcuts(deps(), bindings(true, true, false, true));
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error(), c.sentence);
    EXPECT_EQ(running(), Running{});
    EXPECT_FALSE(quick_drop_running());
    EXPECT_EQ(platform_.shortcuts.attempts() - before, c.starts);
    // Releases the held combination so the next case starts clean. The {0, 0} entries of the cases
    // without one are released the same way.
    platform_.shortcuts.hold_elsewhere(c.held_elsewhere.first, c.held_elsewhere.second, false);
  }
}

TEST_F(ShortcutsTest, PoisonedSlotsChangeNothing) {
  start_with(bindings(true, true, false, false));
  // With the quick_drop slot poisoned, registration fails before any listener changes. The two
  // listeners from start_with stay, and the command refuses too.
  states_.quick_drop.poison();
  auto registered = register_shortcuts(deps(), bindings(false, false, false, false));
  EXPECT_EQ(registered.error(), "Could not change shortcuts.");
  EXPECT_EQ(running().size(), 2u);
  auto asked = call("desktop_quick_drop", Json::object(), "main", kServicePage);
  EXPECT_EQ(rejection(asked), "Couldn't read the shortcut.");
}

// ---------------------------------------------------------------------------------------
// Changing the bindings, with roll-back

TEST_F(ShortcutsTest, ApplyingRollsBackToTheBindingsInForce) {
  const auto previous = bindings(true, false, false, true);
  // Differs from `previous` by quick drop's key and an enabled mini, so the apply has to start
  // different listeners.
  const auto wanted = [] {
    auto list = bindings(true, true, false, true);
    list[0].key = 0x47;  // G
    return list;
  }();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string sentence;
    Running running;  // after the call
    std::optional<std::string> shortcut_error;
  };
  // In the first two cases the previous bindings come back ({quick_drop}, {focus}) and the earlier
  // error is cleared. In the third, focus is held too, so the roll-back fails as well: nothing
  // runs, and the in-use sentence is stored as the error.
  const Case cases[] = {
      {"the new Vozez Ired combination is held elsewhere",
       [this] { platform_.shortcuts.hold_elsewhere(kAll, 0x47); }, kInUse,
       {{{kAll, 0x44}}, {{kAll, 0x46}}}, std::nullopt},
      {"the file cannot be written", [] { break_prefs_file(); },
       "Could not save your app preferences.", {{{kAll, 0x44}}, {{kAll, 0x46}}}, std::nullopt},
      {"the previous bindings cannot come back either",
       [this] {
         platform_.shortcuts.hold_elsewhere(kAll, 0x47);
         platform_.shortcuts.hold_elsewhere(kAll, 0x46);
       },
       kInUse, {}, std::string(kInUse)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A configuration folder per case, so the folder break_prefs_file leaves in one case does not
    // reach the next.
    TempFolder config;
    ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
    start_with(previous);
    fs::path file = config.path() / "app.corvale.studio" / "desktop-workbench.json";
    // The file as start_with saved it, to show a failed apply never rewrites it.
    const std::string saved = read_file(file);
    **states_.workbench.shortcut_error.lock() = "an earlier failure";
    c.arrange();
    auto applied = apply_workbench_shortcuts(deps(), wanted);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error(), c.sentence);
    EXPECT_EQ(running(), c.running);
    EXPECT_EQ(shortcut_error(), c.shortcut_error);
    EXPECT_EQ(shortcuts_in_force(), previous);
    // In the unwritable case the path is a folder, so there is no file content to compare.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), saved);
    }
    // Frees both combinations whichever case held them, so the next start_with succeeds.
    platform_.shortcuts.hold_elsewhere(kAll, 0x47, false);
    platform_.shortcuts.hold_elsewhere(kAll, 0x46, false);
  }
}

TEST_F(ShortcutsTest, TheShortcutsCommandValidatesSavesAndAnswersTheState) {
  **states_.workbench.shortcut_error.lock() = "an earlier failure";
  auto list = bindings(true, false, true, false);
  auto saved = call("desktop_workbench_shortcuts", Json{{"bindings", bindings_json(list)}});
  ASSERT_TRUE(std::holds_alternative<Json>(saved)) << rejection(saved);
  const Json& state = std::get<Json>(saved);
  EXPECT_EQ(state["shortcuts"], bindings_json(list));
  // A successful save clears the earlier failure seeded above.
  EXPECT_TRUE(state["shortcutError"].is_null());
  EXPECT_EQ(running(), (Running{{{kAll, 0x44}}, {{kAll, 0x53}}}));
  // The file on disk matches the encoding of the preferences in force.
  EXPECT_EQ(read_file(prefs_file()), encode_workbench_prefs(**states_.workbench.prefs.lock()).value());

  // Two enabled actions on one combination: refused before anything changes.
  auto clash = bindings(true, true, false, false);
  // mini now takes quick drop's key, and both are enabled: a clash.
  clash[1].key = 0x44;
  // Counted before the call; an equal count afterwards proves no listener start was asked for.
  auto starts = platform_.shortcuts.started().size();
  auto refused = call("desktop_workbench_shortcuts", Json{{"bindings", bindings_json(clash)}});
  EXPECT_EQ(rejection(refused), "Use a different shortcut for each enabled action.");
  EXPECT_EQ(platform_.shortcuts.started().size(), starts);
  EXPECT_EQ(shortcuts_in_force(), list);

  // Not a list of bindings, or a binding with a member of its own: refused before the
  // command runs.
  Json extra = bindings_json(list);
  extra[2]["repeat"] = true;
  // Both a non-array and an object with an extra member fail argument checking, so the bindings in
  // force stay as they were.
  for (const Json& bad : {Json("all"), extra}) {
    EXPECT_NE(rejection(call("desktop_workbench_shortcuts", Json{{"bindings", bad}})).find("invalid args"),
              std::string::npos) << bad.dump();
  }
  EXPECT_EQ(shortcuts_in_force(), list);
}

TEST_F(ShortcutsTest, VozezIredCommandAsksAndSwitches) {
  start_with(bindings(false, false, false, true));
  // With no "enabled" or a null one, the command only answers the current state and changes
  // nothing.
  EXPECT_EQ(std::get<Json>(call("desktop_quick_drop", Json::object(), "main", kServicePage)), Json(false));
  EXPECT_EQ(std::get<Json>(call("desktop_quick_drop", Json{{"enabled", nullptr}}, "main", kServicePage)), Json(false));
  // Enabling rewrites binding 0 and registers it: quick drop's listener joins the focus one.
  EXPECT_EQ(std::get<Json>(call("desktop_quick_drop", Json{{"enabled", true}}, "main", kServicePage)), Json(true));
  EXPECT_TRUE(quick_drop_running());
  EXPECT_EQ(shortcuts_in_force(), bindings(true, false, false, true));
  EXPECT_EQ(running(), (Running{{{kAll, 0x44}}, {{kAll, 0x46}}}));

  // Its combination taken elsewhere: the answer says so and the previous set comes back.
  ASSERT_TRUE(std::holds_alternative<Json>(call("desktop_quick_drop", Json{{"enabled", false}}, "main", kServicePage)));
  // With quick drop's own combination held, switching it on fails and the previous set, focus
  // alone, is registered again.
  platform_.shortcuts.hold_elsewhere(kAll, 0x44);
  EXPECT_EQ(rejection(call("desktop_quick_drop", Json{{"enabled", true}}, "main", kServicePage)), kInUse);
  EXPECT_FALSE(quick_drop_running());
  EXPECT_EQ(running(), (Running{{{kAll, 0x46}}}));
}

TEST_F(ShortcutsTest, VozezIredCommandOnlyServesTheServicePagesOfTheMainWindow) {
  struct Case {
    const char* window;
    std::optional<std::string> page;
    const char* sentence;
  };
  const Case cases[] = {
      {"mini-tools", "corvale://localhost/mini-tools.html", "Vozez Ired isn't available here."},
      {"main", "corvale://localhost/index.html", "Vozez Ired isn't available here."},
      {"main", "https://elsewhere.test/", "Vozez Ired isn't available here."},
      {"main", std::nullopt, "Couldn't open Vozez Ired."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.value_or("no page"));
    // The window is recreated each case, so only this case's window and page exist under that
    // name.
    platform_.remove_window(c.window);
    platform_.add_window(c.window, c.page);
    auto window = platform_.find_window(c.window);
    auto reply = std::make_shared<testing::CapturedReply>();
    // The access table admits the call from the page it carries; the command reads the
    // window's current address itself.
    app_.dispatcher().dispatch_invoke(CommandCall{"desktop_quick_drop", kServicePage, Json::object(), {}, window, reply});
    // The rejection comes from the window's current address: an unknown address (nullopt) gets its
    // own sentence.
    EXPECT_EQ(rejection(wait_for(*reply).value()), c.sentence);
  }
}

TEST_F(ShortcutsTest, ConcurrentChangesLeaveTheFileTheStateAndTheListenersInAgreement) {
  // Twenty switches race twenty applies. Individual results are ignored; only the final agreement
  // of file, state and listeners is checked.
  std::thread switcher([this] {
    for (int i = 0; i < 20; ++i) (void)set_quick_drop_enabled(deps(), i % 2 == 0);
  });
  for (int i = 0; i < 20; ++i) (void)apply_workbench_shortcuts(deps(), bindings(i % 3 == 0, i % 2 == 0, false, true));
  switcher.join();
  auto in_force = shortcuts_in_force();
  EXPECT_EQ(read_file(prefs_file()), encode_workbench_prefs(**states_.workbench.prefs.lock()).value());
  EXPECT_EQ(quick_drop_running(), in_force[0].enabled);
  // Focus is enabled in every apply and the switch changes only binding 0. So the workbench
  // listener always runs, with quick drop's as a second one exactly when binding 0 is enabled.
  EXPECT_EQ(running().size(), in_force[0].enabled ? 2u : 1u);
}

// ---------------------------------------------------------------------------------------
// Presses

TEST_F(ShortcutsTest, APressRaisesItsEventOnlyOnOrdinaryServicePages) {
  struct Case {
    std::optional<std::string> page;
    bool raised;
  };
  // Only the pages marked true raise the event. The "/Auth" case shows the excluded prefixes match
  // case-sensitively.
  const Case cases[] = {
      {"https://www.corvale.app/", true},
      {"https://corvale.studio/Auth", true},  // the prefixes are case-sensitive
      {"https://www.corvale.app/auth", false},
      {"https://www.corvale.app/authorize?x=1", false},
      {"https://www.corvale.app/checkout/success", false},
      {"corvale://localhost/index.html", false},
      {"https://elsewhere.test/", false},
      {std::nullopt, false},
  };
  // Only focus is enabled, so the last started listener is the workbench one with focus as its
  // combination 0.
  start_with(bindings(false, false, false, true));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.value_or("no page"));
    platform_.remove_window("main");
    auto main = platform_.add_window("main", c.page);
    // press(listener index, combination index).
    platform_.shortcuts.press(platform_.shortcuts.started().size() - 1, 0);  // focus
    // The press's work is posted to the main thread, and it shows in the window's requests only
    // after it runs.
    run_posted();
    std::vector<std::string> expected;
    // Quick check of order: the window is shown, unminimized and focused before the page's event
    // is dispatched.
    if (c.raised) expected = {"show", "unminimize", "focus", "eval window.dispatchEvent(new Event(\"corvale:toggle-focus\"))"};
    EXPECT_EQ(main->requests(), expected);
  }
  platform_.remove_window("main");
  // Pressed with no main window at all: the posted work must find nothing and do nothing.
  platform_.shortcuts.press(platform_.shortcuts.started().size() - 1, 0);
  run_posted();  // no main window: nothing, and no crash
}

// ---------------------------------------------------------------------------------------
// Start-up

TEST_F(ShortcutsTest, StartUpKeepsARegistrationFailureForThePage) {
  fs::create_directories(prefs_file().parent_path());
  Preferences stored;
  stored.folders = {{"images", "/home/u/Pictures"}};
  stored.shortcuts = bindings(true, false, false, true);
  write_file(prefs_file(), encode_workbench_prefs(stored).value());
  // Quick drop's combination is held before start-up, so its registration fails.
  platform_.shortcuts.hold_elsewhere(kAll, 0x44);

  setup_workbench(deps());
  // The failure is kept only as shortcut_error: the stored preferences, with quick drop enabled,
  // are unchanged in memory and on disk.
  EXPECT_EQ(**states_.workbench.prefs.lock(), stored);  // the binding stays enabled
  EXPECT_EQ(shortcut_error(), std::string(kInUse));
  EXPECT_FALSE(quick_drop_running());
  EXPECT_EQ(running(), Running{});
  EXPECT_EQ(read_file(prefs_file()), encode_workbench_prefs(stored).value());  // never written
}

// ---------------------------------------------------------------------------------------
// Folders

class ChooseFolderTest : public ShortcutsTest {
 protected:
  // Sends desktop_choose_folder and answers the picker it opens with `answer` (after
  // `meanwhile`), on this thread, which is the main thread.
  Reply choose(const Json& args, std::optional<FileDialogAnswer> answer, std::function<void()> meanwhile = {}) {
    // Reuses a main window if a case left one on a service page, so a test can change its address
    // while the picker is open.
    auto window = platform_.find_window("main");
    if (!window) window = platform_.add_window("main", "https://www.corvale.app/");
    auto reply = std::make_shared<testing::CapturedReply>();
    // Dialogs opened before the call; a larger count later means this call opened a picker.
    std::size_t dialogs = platform_.dialogs.size();
    app_.dispatcher().handle(CommandCall{"desktop_choose_folder", "https://www.corvale.app/", args, {}, window, reply});
    auto answered = [&reply] { return reply->count() > 0; };
    // Each turn runs posted work. The first time a new picker appears, it checks the picker's kind
    // and title, runs `meanwhile`, and answers it.
    auto turn = [&] {
      run_posted();
      if (answer && platform_.dialogs.size() > dialogs) {
        auto& pending = *platform_.dialogs.back();
        EXPECT_EQ(pending.kind, "folder");
        EXPECT_EQ(pending.request.title, "Choose a favorite save folder");
        if (meanwhile) meanwhile();
        // exchange clears the callback before calling it, so the picker is answered once.
        std::exchange(pending.done, nullptr)(*answer);
        // Cleared so later turns, until the reply comes, do not answer again.
        answer.reset();
      }
    };
    // Gives up with a rejection if no reply arrives.
    if (!testing::turn_until(answered, turn)) return Rejection{"no reply"};
    return reply->wait().value_or(Rejection{"no reply"});
  }
  static std::string path_of(const Reply& reply, const std::string& kind) {
    const Json& folders = std::get<Json>(reply)["folders"];
    // An empty string stands for "no folder of this kind".
    return folders.contains(kind) ? folders[kind].get<std::string>() : std::string();
  }
};

TEST_F(ChooseFolderTest, PicksAreResolvedCheckedAndSaved) {
  fs::path real = temp_.path() / "Pictures";
  fs::create_directories(real);
  fs::create_symlink(real, temp_.path() / "link");
  write_file(temp_.path() / "file.txt", "x");

  struct Case {
    const char* what;
    Json args;
    std::optional<FileDialogAnswer> answer;
    std::string sentence;  // empty: answered with the state, or with null when `nothing`
    std::string images;    // the images folder afterwards
    bool nothing = false;  // a closed picker answers null, not the state
  };
  const std::string link = (temp_.path() / "link").string();
  // The cases run in order on shared state. The first stores the link's target, so the failures
  // and the cancel leave `real` in place, and the last clears it.
  const Case cases[] = {
      {"a link is stored as its target", {{"kind", "images"}}, FileDialogAnswer(std::optional(link)), "", real},
      {"cancelled", {{"kind", "images"}, {"clear", nullptr}}, FileDialogAnswer(std::nullopt), "", real, true},
      {"the same folder again", {{"kind", "images"}}, FileDialogAnswer(std::optional(real.string())), "", real},
      {"not a local path", {{"kind", "images"}, {"clear", false}}, FileDialogAnswer(fail(std::string(kNotLocalChoice))),
       "Choose a folder on this computer.", real},
      {"the picker failed", {{"kind", "images"}}, FileDialogAnswer(fail("no portal")),
       "Could not open the folder chooser.", real},
      {"gone", {{"kind", "images"}}, FileDialogAnswer(std::optional((temp_.path() / "gone").string())),
       "That folder is unavailable.", real},
      {"not a folder", {{"kind", "images"}}, FileDialogAnswer(std::optional((temp_.path() / "file.txt").string())),
       "Choose an existing folder.", real},
      {"wrong case of a kind: no picker", {{"kind", "Images"}}, std::nullopt, "Choose a folder category shown here.",
       real},
      {"cleared without a picker", {{"kind", "images"}, {"clear", true}}, std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t dialogs = platform_.dialogs.size();
    Reply reply = choose(c.args, c.answer);
    if (c.nothing) {
      ASSERT_TRUE(std::holds_alternative<Json>(reply)) << rejection(reply);
      EXPECT_TRUE(std::get<Json>(reply).is_null()) << std::get<Json>(reply).dump();
    } else if (c.sentence.empty()) {
      ASSERT_TRUE(std::holds_alternative<Json>(reply)) << rejection(reply);
      EXPECT_EQ(path_of(reply, "images"), c.images);
    } else {
      EXPECT_EQ(rejection(reply), c.sentence);
    }
    // A picker opens exactly when the case has an answer; an invalid kind or a clear never opens
    // one.
    EXPECT_EQ(platform_.dialogs.size() - dialogs, c.answer ? 1u : 0u);
    auto folders = (*states_.workbench.prefs.lock())->folders;
    EXPECT_EQ(folders.contains("images") ? folders["images"] : std::string(), c.images);
  }
}

TEST_F(ChooseFolderTest, ACancelledPickDoesNotTouchTheFile) {
  fs::create_directories(prefs_file().parent_path());
  write_file(prefs_file(), "{}");
  struct stat before {};
  ::stat(prefs_file().c_str(), &before);
  // The pause makes any rewrite show a different modification time below.
  std::this_thread::sleep_for(20ms);
  Reply cancelled = choose({{"kind", "audio"}}, FileDialogAnswer(std::nullopt));
  ASSERT_TRUE(std::holds_alternative<Json>(cancelled));
  EXPECT_TRUE(std::get<Json>(cancelled).is_null());
  struct stat after {};
  ::stat(prefs_file().c_str(), &after);
  EXPECT_EQ(read_file(prefs_file()), "{}");
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // An unchanged inode also shows the file was not replaced by a new one.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Clearing a kind that has no folder writes the file all the same.
  ASSERT_TRUE(std::holds_alternative<Json>(choose({{"kind", "audio"}, {"clear", true}}, std::nullopt)));
  // The clear writes default preferences over the "{}" file even though audio had no folder.
  EXPECT_EQ(read_file(prefs_file()), encode_workbench_prefs(Preferences{}).value());
}

TEST_F(ChooseFolderTest, APageThatMovedOnOrAFailedWriteChangesNothing) {
  fs::create_directories(temp_.path() / "Music");
  const std::string music = (temp_.path() / "Music").string();
  auto main = platform_.add_window("main", "https://www.corvale.app/");
  // The window's address changes while the picker is open, so the answer is refused and no folder
  // is saved.
  Reply moved = choose({{"kind", "audio"}}, FileDialogAnswer(std::optional(music)),
                       [&] { main->set_url("https://elsewhere.test/"); });
  EXPECT_EQ(rejection(moved), "This action is unavailable here.");
  main->set_url("https://www.corvale.app/");

  // The file cannot be saved; the state's empty folders show the pick was not kept in memory
  // either.
  break_prefs_file();
  EXPECT_EQ(rejection(choose({{"kind", "audio"}}, FileDialogAnswer(std::optional(music)))),
            "Could not save your app preferences.");
  auto state = call("desktop_workbench_state", Json::object());
  EXPECT_EQ(std::get<Json>(state)["folders"], Json::object());

  states_.workbench.prefs.poison();
  // Undoes break_prefs_file, so only the poisoned preferences cause the failures below.
  fs::remove_all(prefs_file());
  EXPECT_EQ(rejection(choose({{"kind", "audio"}}, FileDialogAnswer(std::optional(music)))), "Could not save this folder.");
  EXPECT_EQ(rejection(call("desktop_workbench_state", Json::object())), "Could not open your app preferences.");
}

TEST_F(ChooseFolderTest, StateListsItsKeysInOrderAndReadsTheOpenWithEntry) {
  auto state = std::get<Json>(call("desktop_workbench_state", Json::object()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  // The state's keys come in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"folders", "shortcuts", "shortcutError", "explorerEnabled", "packaged"}));
  EXPECT_EQ(state["explorerEnabled"], false);
  EXPECT_EQ(state["packaged"], false);

  // With the fake platform marked packaged, explorerEnabled turns true along with packaged.
  platform_.packaged = true;
  state = std::get<Json>(call("desktop_workbench_state", Json::object()));
  EXPECT_EQ(state["explorerEnabled"], true);
  EXPECT_EQ(state["packaged"], true);
}

}  // namespace
}  // namespace corvale
