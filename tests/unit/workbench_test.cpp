/*
 * Tests the workbench tools through their free functions and the shared application state. Table
 * tests cover how download sizes become a launcher percentage, which shortcut bindings pass
 * validation, which folder kind a name maps to, and how the preferences file is encoded and read.
 * Fixture tests drive the same functions through AppFixture, whose states_, platform_ and runtime_
 * hold the application state and record system requests as strings that the tests compare. Several
 * tests poison a guarded state to show which calls then change nothing and which still act. The
 * preferences tests point XDG_CONFIG_HOME at a temporary folder, so saves and loads touch only
 * that folder.
 */
#include "tools/workbench.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "app_fixture.h"
#include "shell/taskbar.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// The largest 64-bit value. Two halves plus one add up to 2^64, one past it, which is how the row
// that must saturate instead of wrapping is built.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Builds a save record with a fixed id, varying only bytes, written and status. Status defaults to
// saving, the one status the progress counts, as the rows with other statuses show.
SavedDownload download(std::uint64_t bytes, std::uint64_t written, DownloadStatus status = DownloadStatus::saving) {
  SavedDownload entry;
  entry.id = "d";
  entry.bytes = bytes;
  entry.written = written;
  entry.status = status;
  return entry;
}

// Shorthand that keeps the field order action, modifiers, key, enabled, so each table row fits on
// one line.
Binding binding(ShortcutAction action, std::uint32_t modifiers, std::uint32_t key, bool enabled) {
  return Binding{action, modifiers, key, enabled};
}

// ---------------------------------------------------------------------------------------
// Launcher progress

TEST(TaskbarProgress, PercentageTable) {
  using S = DownloadStatus;
  // In each row, what labels the row in failure output, downloads and busy are fed to
  // compute_taskbar_progress, and expected is the state and percentage it must return.
  struct Case {
    const char* what;
    std::vector<SavedDownload> downloads;
    bool busy;
    TaskbarProgress expected;
  };
  // Only saves with status saving are summed, and written is capped at each save's size first. Two
  // saves summed: 100 of 100 plus 0 of 300 is 100 of 400, 25 percent. 500 of 100 counts as 100, so
  // with an empty save of 100 the result is 100 of 200, 50 percent. A total size of 0 counts as no
  // sizes, so busy alone decides between indeterminate and none, both at 0.
  const Case cases[] = {
      {"nothing saving", {}, false, {TaskbarState::none, 0}},
      {"nothing saving, busy", {}, true, {TaskbarState::indeterminate, 0}},
      {"one third", {download(1000, 333)}, false, {TaskbarState::normal, 33}},
      {"two saves summed", {download(100, 100), download(300, 0)}, false, {TaskbarState::normal, 25}},
      {"written beyond size counts as done", {download(100, 500)}, false, {TaskbarState::normal, 100}},
      {"written beyond size is capped per save", {download(100, 500), download(100, 0)}, false,
       {TaskbarState::normal, 50}},
      {"size 0 adds nothing", {download(0, 50)}, false, {TaskbarState::none, 0}},
      {"size 0 while busy", {download(0, 50)}, true, {TaskbarState::indeterminate, 0}},
      {"sizes win over busy", {download(1000, 400)}, true, {TaskbarState::normal, 40}},
      {"other statuses ignored",
       {download(10, 5, S::complete), download(10, 5, S::cancelled), download(10, 5, S::interrupted),
        download(10, 5, S::failed)},
       true,
       {TaskbarState::indeterminate, 0}},
      {"other statuses beside a save", {download(10, 10, S::complete), download(200, 50)}, false,
       {TaskbarState::normal, 25}},
      {"sums saturate instead of wrapping", {download(kMax / 2 + 1, 0), download(kMax / 2 + 1, 0)}, false,
       {TaskbarState::normal, 0}},
  };
  for (const Case& c : cases) {
    // Every row is checked even after one fails; the what string names the failing row.
    EXPECT_EQ(compute_taskbar_progress(c.downloads, c.busy), c.expected) << c.what;
  }
  // Only the normal state becomes a fraction, the percentage over 100, so 25 gives 0.25.
  // Indeterminate and none give no value, which the launcher tests below see as progress hidden.
  EXPECT_EQ(launcher_fraction({TaskbarState::normal, 25}), 0.25);
  EXPECT_EQ(launcher_fraction({TaskbarState::indeterminate, 0}), std::nullopt);
  EXPECT_EQ(launcher_fraction({TaskbarState::none, 0}), std::nullopt);
}

class TaskbarProgressTest : public AppFixture {
 protected:
  // Registers a window named main with the fake platform for every test of this fixture and keeps
  // it in main_.
  TaskbarProgressTest() : main_(platform_.add_window("main")) {}

  void set_shell(std::vector<SavedDownload> downloads, bool busy) {
    // The shell is written under its guard, so the downloads and the busy flag change in one
    // locked step that a refresh reads as a whole.
    auto shell = states_.shell.lock();
    (*shell)->store.downloads = std::move(downloads);
    (*shell)->busy = busy;
  }
  // Refreshes, runs the main thread's queue and returns the launcher requests made.
  std::vector<std::string> refresh() {
    // Counting the existing calls first lets the function return only this refresh's calls.
    // run_posted is needed because the launcher request is posted to the main thread's queue
    // rather than made inside refresh.
    std::size_t before = platform_.system_calls().size();
    app_.taskbar().refresh();
    run_posted();
    auto calls = platform_.system_calls();
    return {calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()};
  }

  std::shared_ptr<testing::FakeWindow> main_;
};

using Calls = std::vector<std::string>;

TEST_F(TaskbarProgressTest, HandsOverOnlyChanges) {
  // No state has been sent yet, so even the none state is handed over, as progress hidden. An
  // identical second refresh then sends nothing.
  EXPECT_EQ(refresh(), Calls{"progress hidden"}) << "the first refresh always hands over";
  EXPECT_EQ(refresh(), Calls{});

  set_shell({download(1000, 400)}, false);
  EXPECT_EQ(refresh(), Calls{"progress 0.400000"});
  // 405 of 1000 still gives 40 percent, so the state matches the recorded one and no request is
  // made.
  set_shell({download(1000, 405)}, false);
  EXPECT_EQ(refresh(), Calls{}) << "same percentage";

  // Busy with no saves is indeterminate, which produces the same hidden request as none.
  set_shell({}, true);
  EXPECT_EQ(refresh(), Calls{"progress hidden"}) << "indeterminate is hidden on Linux";
  set_shell({download(1000, 400)}, true);
  EXPECT_EQ(refresh(), Calls{"progress 0.400000"});
  // A complete save is ignored, so the state falls back to none and hidden is sent again.
  set_shell({download(1000, 400, DownloadStatus::complete)}, false);
  EXPECT_EQ(refresh(), Calls{"progress hidden"});
}

TEST_F(TaskbarProgressTest, PoisonedShellChangesNothing) {
  set_shell({download(10, 5)}, false);
  // A poisoned shell cannot be read, so refresh makes no request and leaves last_progress without
  // a value.
  states_.shell.poison();
  EXPECT_EQ(refresh(), Calls{});
  EXPECT_EQ(**app_.taskbar().last_progress.lock(), std::nullopt);
}

TEST_F(TaskbarProgressTest, PoisonedRecordHandsOverEveryTime) {
  set_shell({download(10, 5)}, false);
  // A poisoned last_progress can be neither compared nor updated, so every refresh hands the state
  // over again, even an unchanged one.
  app_.taskbar().last_progress.poison();
  EXPECT_EQ(refresh(), Calls{"progress 0.500000"});
  EXPECT_EQ(refresh(), Calls{"progress 0.500000"});
}

TEST_F(TaskbarProgressTest, RequestThatCannotBePostedStillCountsAsSent) {
  set_shell({download(10, 5)}, false);
  // After the loop closes, posting fails and no call reaches the platform, yet the state is still
  // stored as the one last sent.
  runtime_.main().close();  // the event loop has ended
  EXPECT_EQ(refresh(), Calls{});
  EXPECT_EQ(**app_.taskbar().last_progress.lock(), (TaskbarProgress{TaskbarState::normal, 50}));
}

TEST_F(TaskbarProgressTest, QueuedRequestsEndOnTheNewestState) {
  // Two changes recorded before the main thread runs: whatever the queue order, the
  // launcher must not be left on the older one.
  set_shell({download(10, 2)}, false);
  // Two refreshes post 20 and then 70 percent before the queue runs. Whatever order the posted
  // tasks run in, the last request made must carry the newer state.
  app_.taskbar().refresh();
  set_shell({download(10, 7)}, false);
  app_.taskbar().refresh();
  run_posted();
  EXPECT_EQ(platform_.system_calls().back(), "progress 0.700000");
}

TEST_F(TaskbarProgressTest, ConcurrentRefreshesSettleOnTheLastState) {
  set_shell({download(1000, 0)}, false);
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Four workers refresh 200 times each while this thread moves written from 0 to 1000 in steps
    // of 50, so refreshes race both the shell changes and each other.
    workers.emplace_back([this] {
      for (int i = 0; i < 200; ++i) app_.taskbar().refresh();
    });
  }
  for (int step = 0; step <= 1000; step += 50) set_shell({download(1000, static_cast<std::uint64_t>(step))}, false);
  for (auto& worker : workers) worker.join();
  // The final refresh runs after every worker has joined and reads 1000 of 1000. The last request
  // must be the full fraction, so no slower concurrent refresh may land after it.
  app_.taskbar().refresh();
  run_posted();
  EXPECT_EQ(platform_.system_calls().back(), "progress 1.000000");
}

// ---------------------------------------------------------------------------------------
// Saved-file notification

class SavedToastTest : public AppFixture {
 protected:
  // Runs notify_file_saved on a worker while this thread plays the main loop.
  void notify_from_worker() {
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> finished = false;
    std::thread worker([&] {
      app_.taskbar().notify_file_saved();
      finished = true;
    });
    // This thread keeps draining the main queue while the worker is inside notify_file_saved, so
    // any work the call posts to the main thread runs and the test cannot stall waiting for it.
    // The sleep keeps the poll from spinning.
    while (!finished) {
      run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    // Runs whatever was posted between the last poll and the worker setting finished.
    run_posted();
  }
  static bool has_attention(const testing::FakeWindow& window) {
    auto requests = window.requests();
    // A window's requests are plain strings, and attention is the string that asks the user to
    // look at the window.
    return std::find(requests.begin(), requests.end(), "attention") != requests.end();
  }
};

// The whole request string the platform records for the saved-file notification, title and body
// together.
const std::string kToast = "notify Corvale: Your file is saved. Return to Corvale to open it.";

TEST_F(SavedToastTest, ShownOnlyWhileMinimised) {
  struct Case {
    const char* what;
    std::optional<bool> minimised;
    bool shown;
  };
  // The minimised state is optional. Only true shows the notification; false and an unknown state
  // show nothing. No row asks for attention, because the notification does not fail here.
  const Case cases[] = {{"minimised", true, true}, {"shown", false, false}, {"cannot tell", std::nullopt, false}};
  for (const Case& c : cases) {
    auto main = platform_.add_window("main");
    main->minimized = c.minimised;
    // The count taken before the call limits the comparison to the calls made for this row.
    std::size_t before = platform_.system_calls().size();
    notify_from_worker();
    auto calls = platform_.system_calls();
    Calls made(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    EXPECT_EQ(made, c.shown ? Calls{kToast} : Calls{}) << c.what;
    EXPECT_FALSE(has_attention(*main)) << c.what;
  }
}

TEST_F(SavedToastTest, AsksForAttentionWhenTheNotificationFails) {
  auto main = platform_.add_window("main");
  main->minimized = true;
  // A failing notification still records its request, so the call list holds the toast, and the
  // main window is asked for attention instead.
  platform_.notifications_fail = true;
  notify_from_worker();
  EXPECT_EQ(platform_.system_calls(), Calls{kToast});
  EXPECT_TRUE(has_attention(*main));
}

TEST_F(SavedToastTest, NothingWithoutAMainWindowOrALoop) {
  // With no window named main, nothing is requested at all.
  notify_from_worker();
  EXPECT_EQ(platform_.system_calls(), Calls{});

  platform_.add_window("main")->minimized = true;
  // A minimised main window exists this time, but the loop is closed, so the notification cannot
  // reach the main thread and still no request is made.
  runtime_.main().close();  // the event loop has ended
  notify_from_worker();
  EXPECT_EQ(platform_.system_calls(), Calls{});
}

// ---------------------------------------------------------------------------------------
// Preferences

TEST(WorkbenchBindings, ValidationRules) {
  using A = ShortcutAction;
  auto defaults = default_bindings();
  // Copies the defaults and replaces one index, so each row differs from a valid set in exactly
  // one binding. It returns a vector because that is what validate_shortcut_bindings takes.
  auto with = [&](std::size_t index, Binding changed) {
    auto list = defaults;
    list[index] = changed;
    return std::vector<Binding>(list.begin(), list.end());
  };
  const std::vector<Binding> all_defaults(defaults.begin(), defaults.end());
  struct Case {
    const char* what;
    std::vector<Binding> bindings;
    bool valid;
  };
  // Validation needs exactly four bindings with each action once. The rows show modifier values 1,
  // 2 and 5 refused and 3, 6 and 7 accepted. Keys pass only in the ranges labelled 0 to 9, A to Z
  // and F1 to F12, each edge tested on both sides. One combination may be shared only while at
  // most one of its bindings is enabled; the same key with other modifiers is a different
  // combination.
  const std::vector<Case> cases = {
      {"defaults", all_defaults, true},
      {"three bindings", {defaults[0], defaults[1], defaults[2]}, false},
      {"five bindings", {defaults[0], defaults[1], defaults[2], defaults[3], defaults[3]}, false},
      {"same action twice", with(1, binding(A::quick_drop, 7, 0x4D, false)), false},
      {"Alt alone", with(0, binding(A::quick_drop, 1, 0x44, false)), false},
      {"Ctrl alone", with(0, binding(A::quick_drop, 2, 0x44, false)), false},
      {"Alt+Shift", with(0, binding(A::quick_drop, 5, 0x44, false)), false},
      {"Ctrl+Alt", with(0, binding(A::quick_drop, 3, 0x44, true)), true},
      {"Ctrl+Shift", with(0, binding(A::quick_drop, 6, 0x44, true)), true},
      {"space key", with(0, binding(A::quick_drop, 7, 0x20, false)), false},
      {"key 0", with(0, binding(A::quick_drop, 7, 0x30, false)), true},
      {"key 9", with(0, binding(A::quick_drop, 7, 0x39, false)), true},
      {"below 0", with(0, binding(A::quick_drop, 7, 0x2F, false)), false},
      {"after 9", with(0, binding(A::quick_drop, 7, 0x3A, false)), false},
      {"before A", with(0, binding(A::quick_drop, 7, 0x40, false)), false},
      {"Z", with(0, binding(A::quick_drop, 7, 0x5A, false)), true},
      {"after Z", with(0, binding(A::quick_drop, 7, 0x5B, false)), false},
      {"before F1", with(0, binding(A::quick_drop, 7, 0x6F, false)), false},
      {"F1", with(0, binding(A::quick_drop, 7, 0x70, false)), true},
      {"F12", with(0, binding(A::quick_drop, 7, 0x7B, false)), true},
      {"F13", with(0, binding(A::quick_drop, 7, 0x7C, false)), false},
      {"two disabled on one combination", with(0, binding(A::quick_drop, 7, 0x4D, false)), true},
      {"disabled and enabled on one combination",
       {binding(A::quick_drop, 7, 0x4D, false), binding(A::mini, 7, 0x4D, true), defaults[2], defaults[3]},
       true},
      {"two enabled on one combination",
       {binding(A::quick_drop, 7, 0x4D, true), binding(A::mini, 7, 0x4D, true), defaults[2], defaults[3]},
       false},
      {"enabled on one key, other modifiers",
       {binding(A::quick_drop, 3, 0x4D, true), binding(A::mini, 7, 0x4D, true), defaults[2], defaults[3]},
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_shortcut_bindings(c.bindings), c.valid) << c.what;
}

TEST(WorkbenchFolders, CleanKeepsKnownKindsWithAbsolutePaths) {
  // Only the lowercase kinds images, audio, other, documents and video are kept, and only with an
  // absolute path. Images and music are unknown kinds, docs is relative, and the empty video path
  // is dropped. Existence is not checked, so /does/not/exist stays.
  std::map<std::string, std::string> folders = {
      {"images", "/home/u/Pictures"}, {"Images", "/home/u/Other"}, {"music", "/home/u/Music"},
      {"documents", "docs"},          {"video", ""},               {"other", "/does/not/exist"},
      {"audio", "/a"}};
  clean_workbench_folders(folders);
  std::map<std::string, std::string> expected = {
      {"audio", "/a"}, {"images", "/home/u/Pictures"}, {"other", "/does/not/exist"}};
  EXPECT_EQ(folders, expected);
}

TEST(WorkbenchFolders, KindOfNameTable) {
  struct Case {
    std::string name;
    std::string_view kind;
  };
  // The kind comes from the extension of the last path component, compared without case.
  // archive.tar.gz reads only gz and is other. A leading dot, as in .png, or a trailing dot gives
  // no extension. A trailing slash or a final . component still reads the name before it, while ..
  // after a name gives other. A byte that is not valid UTF-8 also gives other.
  const Case cases[] = {
      {"report.PDF", "documents"}, {"notes.md", "documents"}, {"table.csv", "documents"},
      {"deck.pptx", "documents"},  {"photo.JpEg", "images"},  {"a.avif", "images"},
      {"song.mp3", "audio"},       {"take.m4a", "audio"},     {"b.flac", "audio"},
      {"clip.webm", "video"},      {"c.mov", "video"},        {"archive.tar.gz", "other"},
      {"README", "other"},         {".png", "other"},         {"name.", "other"},
      {"..", "other"},             {"", "other"},             {"a.\xff", "other"},
      {"/home/u/x.mp4", "video"},  {"dir.png/file", "other"}, {"clip.webm/", "video"},
      {"a.png/.", "images"},       {"a.docx.exe", "other"},   {"a.pdf/..", "other"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_kind_of_name(c.name), c.kind) << c.name;
}

class WorkbenchFoldersTest : public AppFixture {
 protected:
  // Writes under the same preferences guard that folder_kind_for_extension reads.
  void set_folders(std::map<std::string, std::string> folders) {
    (*states_.workbench.prefs.lock())->folders = std::move(folders);
  }
  TempFolder temp_;
};

TEST_F(WorkbenchFoldersTest, OffersOnlyUsableFavouriteFolders) {
  fs::path docs = temp_.path() / "docs";
  fs::path music = temp_.path() / "music";
  fs::create_directory(docs);
  fs::create_directory(music);
  // A directory link, used to show that the lookup follows a link to a folder.
  fs::create_directory_symlink(music, temp_.path() / "music-link");
  write_file(temp_.path() / "plain-file", "x");
  // One entry for each outcome: a real folder, a deleted one, a relative path, a plain file, and a
  // link to a folder.
  set_folders({{"documents", docs.string()},
               {"images", (temp_.path() / "gone").string()},
               {"video", "videos"},
               {"other", (temp_.path() / "plain-file").string()},
               {"audio", (temp_.path() / "music-link").string()}});

  // The name's extension picks the kind, case aside. The configured path comes back as it was
  // written, so the audio lookup returns the link path, not the music folder it points to.
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "Report.PDF"), docs.string());
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "a.mp3"), (temp_.path() / "music-link").string()) << "links followed";
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "a.png"), std::nullopt) << "folder deleted";
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "a.mp4"), std::nullopt) << "relative";
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "a.tar.gz"), std::nullopt) << "not a folder";
  // The lookup only skips unusable entries; it does not remove them from the stored map.
  EXPECT_EQ((*states_.workbench.prefs.lock())->folders.size(), 5u) << "unusable entries stay";

  set_folders({});
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "Report.pdf"), std::nullopt);

  set_folders({{"documents", docs.string()}});
  // A poisoned guard gives no folder, even though a usable one is stored.
  states_.workbench.prefs.poison();
  EXPECT_EQ(folder_kind_for_extension(states_.workbench, "Report.pdf"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// desktop-workbench.json

TEST(WorkbenchPrefsFile, WritesTheCompactForm) {
  Preferences prefs;
  // The quotes and the backslash in this path check the escaping in the output.
  prefs.folders = {{"video", "/v"}, {"audio", "/a \"q\" \\"}};
  // Preferences start with the default bindings, so only the second binding's enabled flag and the
  // third's modifiers differ in the expected text.
  prefs.shortcuts[1].enabled = true;
  prefs.shortcuts[2].modifiers = 3;
  // The output is compact. Folders appear in key order, audio before video, as the map orders
  // them. The shortcuts are always four objects with members in the order action, modifiers, key,
  // enabled.
  EXPECT_EQ(encode_workbench_prefs(prefs),
            R"({"folders":{"audio":"/a \"q\" \\","video":"/v"},"shortcuts":[)"
            R"({"action":"quick_drop","modifiers":7,"key":68,"enabled":false},)"
            R"({"action":"mini","modifiers":7,"key":77,"enabled":true},)"
            R"({"action":"capture","modifiers":3,"key":83,"enabled":false},)"
            R"({"action":"focus","modifiers":7,"key":70,"enabled":false}]})");
  EXPECT_EQ(encode_workbench_prefs(Preferences{}),
            R"({"folders":{},"shortcuts":[{"action":"quick_drop","modifiers":7,"key":68,"enabled":false},)"
            R"({"action":"mini","modifiers":7,"key":77,"enabled":false},)"
            R"({"action":"capture","modifiers":7,"key":83,"enabled":false},)"
            R"({"action":"focus","modifiers":7,"key":70,"enabled":false}]})");
  // A path that is not valid UTF-8 cannot be written as JSON text, so the whole encoding gives no
  // value.
  prefs.folders["other"] = "/bad\xff";
  EXPECT_EQ(encode_workbench_prefs(prefs), std::nullopt);
}

// The file text with the given "shortcuts" JSON and one folder.
std::string file_with(const std::string& shortcuts) {
  // Every file built here keeps one images folder, so each row shows whether a broken shortcuts
  // member also cost the folders.
  return R"({"folders":{"images":"/p"},"shortcuts":)" + shortcuts + "}";
}

std::string bindings_json(const std::string& first) {
  // The row's binding goes first, followed by the three default bindings, so only the first
  // binding can make the file differ from a valid one.
  return "[" + first +
         R"(,{"action":"mini","modifiers":7,"key":77,"enabled":false},)"
         R"({"action":"capture","modifiers":7,"key":83,"enabled":false},)"
         R"({"action":"focus","modifiers":7,"key":70,"enabled":false}])";
}

TEST(WorkbenchPrefsFile, ReadRulesTable) {
  // A whole Preferences with no folders and the default bindings: the result for any file that
  // cannot be read as a whole.
  const Preferences defaults = default_shortcut_bindings();
  Preferences images_only;
  images_only.folders = {{"images", "/p"}};
  Preferences custom = images_only;
  // Matches the trailing-whitespace row, whose first binding has modifiers 3, key 112 (written
  // here as 0x70) and is enabled.
  custom.shortcuts[0] = binding(ShortcutAction::quick_drop, 3, 0x70, true);

  struct Case {
    const char* what;
    std::string text;
    Preferences expected;
  };
  // There are two outcomes. A structural error anywhere gives the defaults with no folders.
  // Examples are text after the object, a wrong type, a repeated top-level member, an extra,
  // missing or repeated binding member, or a number that is fractional, negative zero, over 32
  // bits or quoted. A file that parses but whose bindings fail validation keeps its cleaned
  // folders and resets only the bindings. Inside folders, a repeated name keeps its last value.
  const std::vector<Case> cases = {
      {"empty object", "{}", defaults},
      {"trailing whitespace", file_with(bindings_json(R"({"action":"quick_drop","modifiers":3,"key":112,"enabled":true})")) + "\r\n \t\n",
       custom},
      {"byte order mark", "\xEF\xBB\xBF{}", defaults},
      {"text after the object", "{} {}", defaults},
      {"not an object", "[]", defaults},
      {"record as an array", R"([{"images":"/p"}])", defaults},
      {"unknown member ignored", R"({"theme":[1,{"x":null}],"folders":{"images":"/p"}})", images_only},
      {"folders twice", R"({"folders":{},"folders":{"images":"/p"}})", defaults},
      {"shortcuts twice", R"({"shortcuts":[],"shortcuts":[]})", defaults},
      {"folders null", R"({"folders":null})", defaults},
      {"folder value not a string", R"({"folders":{"images":"/p","audio":1}})", defaults},
      {"repeated folder keeps last", R"({"folders":{"images":"/old","images":"/p"}})", images_only},
      {"folders cleaned", R"({"folders":{"images":"/p","Images":"/q","music":"/m","video":"rel"}})", images_only},
      {"shortcuts not an array", file_with("{}"), defaults},
      {"binding with a fifth member",
       file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":68,"enabled":false,"x":1})")),
       defaults},
      {"binding missing a member", file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":68})")),
       defaults},
      {"binding member twice",
       file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":68,"key":68})")), defaults},
      {"binding as an array", file_with(bindings_json(R"(["quick_drop",7,68,false])")), defaults},
      {"capitalised action", file_with(bindings_json(R"({"action":"Quick_drop","modifiers":7,"key":68,"enabled":false})")),
       defaults},
      {"modifiers beyond 32 bits",
       file_with(bindings_json(R"({"action":"quick_drop","modifiers":4294967296,"key":68,"enabled":false})")),
       defaults},
      {"modifiers as a fraction",
       file_with(bindings_json(R"({"action":"quick_drop","modifiers":7.0,"key":68,"enabled":false})")), defaults},
      {"key negative zero", file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":-0,"enabled":false})")),
       defaults},
      {"key as a string", file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":"68","enabled":false})")),
       defaults},
      {"enabled as a number", file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":68,"enabled":1})")),
       defaults},
      // Readable but invalid bindings reset only the bindings.
      {"largest 32-bit modifiers",
       file_with(bindings_json(R"({"action":"quick_drop","modifiers":4294967295,"key":68,"enabled":false})")),
       images_only},
      {"three bindings", file_with(R"([{"action":"mini","modifiers":7,"key":77,"enabled":false}])"), images_only},
      {"no bindings", file_with("[]"), images_only},
      {"Alt alone", file_with(bindings_json(R"({"action":"quick_drop","modifiers":1,"key":68,"enabled":false})")),
       images_only},
      {"space key", file_with(bindings_json(R"({"action":"quick_drop","modifiers":7,"key":32,"enabled":false})")),
       images_only},
      {"same action twice", file_with(bindings_json(R"({"action":"mini","modifiers":7,"key":68,"enabled":false})")),
       images_only},
      {"two enabled on one combination",
       R"({"folders":{"images":"/p"},"shortcuts":[)"
       R"({"action":"quick_drop","modifiers":7,"key":77,"enabled":true},)"
       R"({"action":"mini","modifiers":7,"key":77,"enabled":true},)"
       R"({"action":"capture","modifiers":7,"key":83,"enabled":false},)"
       R"({"action":"focus","modifiers":7,"key":70,"enabled":false}]})",
       images_only},
  };
  TempFolder temp;
  fs::path file = temp.path() / "desktop-workbench.json";
  // One file is rewritten for every row. For example, modifiers 4294967295 parses as the largest
  // 32-bit value and only fails validation, so the folders stay, while 4294967296 does not parse
  // and everything resets.
  for (const Case& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_workbench_prefs(file), c.expected) << c.what;
  }
}

TEST(WorkbenchPrefsFile, RefusedFilesGiveTheDefaults) {
  TempFolder temp;
  const Preferences defaults = default_shortcut_bindings();
  const std::string valid = R"({"folders":{"images":"/p"}})";
  Preferences images_only;
  images_only.folders = {{"images", "/p"}};

  // A missing file gives the defaults and no error.
  EXPECT_EQ(read_workbench_prefs(temp.path() / "missing.json"), defaults);

  fs::path exact = temp.path() / "exact.json";
  // Space padding makes the file exactly kWorkbenchPrefsMaxBytes long. Trailing whitespace is
  // allowed, so size alone separates this file from the next one, which is one byte longer.
  write_file(exact, valid + std::string(kWorkbenchPrefsMaxBytes - valid.size(), ' '));
  EXPECT_EQ(read_workbench_prefs(exact), images_only) << "exactly at the cap";
  fs::path over = temp.path() / "over.json";
  write_file(over, valid + std::string(kWorkbenchPrefsMaxBytes + 1 - valid.size(), ' '));
  EXPECT_EQ(read_workbench_prefs(over), defaults) << "one byte over the cap";

  fs::path link = temp.path() / "link.json";
  fs::path target = temp.path() / "target.json";
  write_file(target, valid);
  // Read directly, the target would give images_only. Read through the link, the result is the
  // defaults.
  fs::create_symlink(target, link);
  EXPECT_EQ(read_workbench_prefs(link), defaults) << "a link is never followed";

  fs::path folder = temp.path() / "folder.json";
  fs::create_directory(folder);
  EXPECT_EQ(read_workbench_prefs(folder), defaults);

  fs::path fifo = temp.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no writer, so a plain blocking open for reading would wait forever. The reader
  // must return the defaults without waiting.
  EXPECT_EQ(read_workbench_prefs(fifo), defaults) << "a FIFO neither hangs nor is read";
}

class WorkbenchPrefsTest : public AppFixture {
 protected:
  // temp_ is declared before env_, so it already exists when env_ points XDG_CONFIG_HOME at its
  // path for the fixture's life.
  WorkbenchPrefsTest() : env_("XDG_CONFIG_HOME", temp_.path().string()) {}
  fs::path folder() const { return temp_.path() / "app.corvale.studio"; }
  fs::path file() const { return folder() / "desktop-workbench.json"; }

  TempFolder temp_;
  ScopedEnv env_;
};

TEST_F(WorkbenchPrefsTest, SaveThenLoadRoundTrip) {
  // The path is the config home, then the identifier's folder, then the file name.
  EXPECT_EQ(workbench_prefs_path(context_.config.identifier).value(), file());

  Preferences prefs;
  prefs.folders = {{"documents", "/home/u/Documents"}, {"images", "/home/u/Ünïcode \"pics\""}};
  prefs.shortcuts[0] = binding(ShortcutAction::quick_drop, 6, 0x7B, true);
  prefs.shortcuts[3].enabled = true;
  // The identifier's folder does not exist yet, so a successful save also creates it.
  ASSERT_TRUE(save_workbench_prefs(context_.config.identifier, prefs).ok());
  // After success only the final file remains, so no temporary file written on the way is left
  // behind.
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"desktop-workbench.json"}) << "no temporary file left";
  // The file holds exactly the encode_workbench_prefs output, compact form included.
  EXPECT_EQ(read_file(file()), encode_workbench_prefs(prefs).value());

  // Loading both returns the preferences and stores them in the workbench state, as the next line
  // checks.
  EXPECT_EQ(load_workbench_preferences(states_.workbench, context_.config.identifier), prefs);
  EXPECT_EQ(**states_.workbench.prefs.lock(), prefs);

  // A second save replaces the whole file.
  Preferences cleared;
  // The defaults replace the whole earlier content, folders included, rather than merging with it.
  ASSERT_TRUE(save_workbench_prefs(context_.config.identifier, cleared).ok());
  EXPECT_EQ(load_workbench_preferences(states_.workbench, context_.config.identifier), cleared);
}

TEST_F(WorkbenchPrefsTest, FailedSaveLeavesTheFileAndNoTemporary) {
  Preferences prefs;
  prefs.folders = {{"images", "/p"}};
  ASSERT_TRUE(save_workbench_prefs(context_.config.identifier, prefs).ok());
  const std::string before = read_file(file());

  Preferences unwritable;
  // A path that cannot be encoded makes the save fail with the general sentence. The previous file
  // stays byte for byte, and no temporary file is left.
  unwritable.folders = {{"images", "/bad\xff"}};
  auto saved = save_workbench_prefs(context_.config.identifier, unwritable);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not save your app preferences.");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"desktop-workbench.json"});

  // A folder where the file goes.
  fs::remove(file());
  // A directory where the file goes makes the save fail too, and the folder still holds only that
  // name.
  fs::create_directory(file());
  saved = save_workbench_prefs(context_.config.identifier, prefs);
  EXPECT_EQ(saved.error(), "Could not save your app preferences.");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"desktop-workbench.json"});
}

TEST_F(WorkbenchPrefsTest, SaveFailsWhenTheDataFolderIsAFile) {
  // A regular file where the data folder should be leaves the save no folder to write in.
  write_file(folder(), "not a folder");
  auto saved = save_workbench_prefs(context_.config.identifier, Preferences{});
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Could not save your app preferences.");
}

TEST_F(WorkbenchPrefsTest, LoadWithoutAFileGivesTheDefaultsAndWritesNothing) {
  (*states_.workbench.prefs.lock())->folders = {{"images", "/stale"}};
  // Without a file, loading gives the defaults, replaces the stale folders in the state, and
  // creates neither the folder nor the file.
  EXPECT_EQ(load_workbench_preferences(states_.workbench, context_.config.identifier), default_shortcut_bindings());
  EXPECT_EQ(**states_.workbench.prefs.lock(), default_shortcut_bindings());
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(WorkbenchPrefsTest, LoadIntoPoisonedPrefsStoresNothingButReturnsTheFile) {
  fs::create_directories(folder());
  write_file(file(), R"({"folders":{"images":"/p","music":"/m"}})");
  // The file is still read and cleaned, so music is dropped, and the result is returned even
  // though the poisoned state cannot take it.
  states_.workbench.prefs.poison();
  Preferences expected;
  expected.folders = {{"images", "/p"}};
  EXPECT_EQ(load_workbench_preferences(states_.workbench, context_.config.identifier), expected);
  EXPECT_EQ(read_file(file()), R"({"folders":{"images":"/p","music":"/m"}})") << "loading never writes";
}

}  // namespace
}  // namespace corvale
