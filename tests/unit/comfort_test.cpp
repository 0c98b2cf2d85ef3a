/*
 * Tests the display-size preferences: a zoom and reading size pair kept as compact JSON in
 * desktop-comfort.json. Table tests pin down the file reader, where any fault gives the defaults
 * of 100 and 100, and the command-argument reader, where a fault is an error. The fixture points
 * XDG_CONFIG_HOME at a temporary folder and adds a main window. It drives desktop_set_comfort and
 * desktop_comfort_state and checks the reply, the file's bytes, the held state and the zoom
 * requests the fake window got. The failure tests fix the order: the new zoom is asked for before
 * the file is written, and the old zoom is asked for again when saving fails.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.h"
#include "temp_folder.h"
#include "tools/comfort.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::AppFixture;
using testing::FakeWindow;
using testing::ScopedEnv;
using testing::TempFolder;

constexpr const char* kServicePage = "https://www.corvale.app/tools/convert";

// Arguments go in zoom, reading order, which keeps the table rows short.
ComfortPreferences sizes(std::uint16_t zoom, std::uint16_t reading) { return ComfortPreferences{zoom, reading}; }

// ---------------------------------------------------------------------------------------
// The file and the argument

TEST(ComfortFile, ReadRulesTable) {
  // Default-constructed preferences; the loading test shows they read back as 100 and 100.
  const ComfortPreferences defaults;
  // This text is 26 bytes, so 998 spaces make exactly 1,024 bytes and 999 make 1,025, one past the
  // cap.
  const std::string padded_valid = R"({"zoom":110,"reading":130})";
  struct Case {
    std::string bytes;
    ComfortPreferences expected;
  } cases[] = {
      {R"({"zoom":125,"reading":115})", sizes(125, 115)},
      {R"({"zoom":90})", sizes(90, 100)},  // a missing member is 100
      {" \t\r\n{\"reading\" : 130}\n", sizes(100, 130)},
      {R"({})", defaults},
      {R"({"reading":115,"zoom":80})", sizes(80, 115)},  // member order is free
      // One value outside its list resets both, not only that one.
      {R"({"zoom":100,"reading":120})", defaults},
      {R"({"zoom":95,"reading":130})", defaults},
      {R"({"zoom":0})", defaults},
      // Unreadable as a whole.
      {R"({"zoom":90,"reading":115,"theme":1})", defaults},
      {R"({"zoom":90,"zoom":90})", defaults},
      {R"({"zoom":90.0})", defaults},
      {R"({"zoom":9e1})", defaults},
      {R"({"zoom":-90})", defaults},
      {R"({"zoom":"90"})", defaults},
      {R"({"zoom":null})", defaults},
      {R"({"zoom":65626})", defaults},  // 90 once the 16 bits overflow: never
      {R"([90,100])", defaults},
      {R"({"zoom":90} x)", defaults},
      {"\xEF\xBB\xBF{\"zoom\":90}", defaults},  // byte order mark
      {"\f{\"zoom\":90}", defaults},            // not JSON white space
      {"", defaults},
      // The cap: exactly 1,024 bytes are read, 1,025 are not.
      {padded_valid + std::string(1024 - padded_valid.size(), ' '), sizes(110, 130)},
      {padded_valid + std::string(1025 - padded_valid.size(), ' '), defaults},
  };
  TempFolder folder;
  const fs::path file = folder.path() / "desktop-comfort.json";
  for (const auto& c : cases) {
    testing::write_file(file, c.bytes);
    // The bytes are streamed into the failure message so that a failing row can be told apart.
    EXPECT_EQ(read_comfort_file(file), c.expected) << c.bytes;
  }
}

TEST(ComfortFile, OnlyARegularFileIsRead) {
  TempFolder folder;
  const fs::path valid = folder.path() / "elsewhere.json";
  testing::write_file(valid, R"({"zoom":150,"reading":130})");
  // This proves the target reads well, so the defaults for the link below come from it being a
  // link, not from its content.
  ASSERT_EQ(read_comfort_file(valid), sizes(150, 130));

  const fs::path file = folder.path() / "desktop-comfort.json";
  EXPECT_EQ(read_comfort_file(file), ComfortPreferences{}) << "missing";
  fs::create_symlink(valid, file);
  EXPECT_EQ(read_comfort_file(file), ComfortPreferences{}) << "a link to a valid file";
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(read_comfort_file(file), ComfortPreferences{}) << "a folder";
  fs::remove(file);
  // Opening a FIFO that has no writer can block, so the reader must refuse it without waiting.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(read_comfort_file(file), ComfortPreferences{}) << "a FIFO, without hanging";
}

TEST(ComfortFile, WritesTheCompactForm) {
  EXPECT_EQ(encode_comfort_preferences(sizes(125, 115)), R"({"zoom":125,"reading":115})");
  // No spaces at all: 7 + 3 + 11 + 3 + 2 for braces, quotes, colons and comma gives 26.
  EXPECT_EQ(encode_comfort_preferences(sizes(125, 115)).size(), 26u);
  EXPECT_EQ(decode_comfort_file(encode_comfort_preferences(sizes(80, 130))), sizes(80, 130));
}

// Unlike the file reader, this reader accepts sizes outside the lists, such as zoom 95; the
// command refuses them later with its own sentence.
TEST(ComfortArgument, ReadRulesTable) {
  struct Case {
    Json value;
    std::optional<ComfortPreferences> expected;
  } cases[] = {
      {Json{{"zoom", 150}, {"reading", 130}}, sizes(150, 130)},
      {Json{{"reading", 115}}, sizes(100, 115)},
      {Json::object(), sizes(100, 100)},
      {Json{{"zoom", 95}}, sizes(95, 100)},  // read; the command refuses the size itself
      {Json{{"zoom", 100}, {"size", 1}}, std::nullopt},
      {Json{{"zoom", 100.0}}, std::nullopt},
      {Json{{"zoom", -100}}, std::nullopt},
      {Json{{"zoom", 65536}}, std::nullopt},
      {Json{{"zoom", "100"}}, std::nullopt},
      {Json{{"zoom", nullptr}}, std::nullopt},
      {Json::array({100, 100}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = comfort_preferences_from_json(c.value);
    // This is an ASSERT so that value() is never called on a failed read.
    ASSERT_EQ(read.ok(), c.expected.has_value()) << c.value.dump();
    if (read) {
      EXPECT_EQ(read.value(), *c.expected) << c.value.dump();
    }
    // The check returns something exactly when the reader refuses the value.
    EXPECT_EQ(comfort_preferences_check()(c.value).has_value(), !c.expected) << c.value.dump();
  }
}

TEST(ComfortValues, OnlyTheListedSizes) {
  // Six zooms times three reading sizes gives 18 accepted pairs; the values just beside them are
  // refused.
  for (std::uint16_t zoom : {80, 90, 100, 110, 125, 150}) {
    for (std::uint16_t reading : {100, 115, 130}) EXPECT_TRUE(comfort_preferences_valid(sizes(zoom, reading)));
  }
  for (std::uint16_t zoom : {0, 79, 95, 120, 151, 200}) EXPECT_FALSE(comfort_preferences_valid(sizes(zoom, 100)));
  for (std::uint16_t reading : {0, 110, 120, 131}) EXPECT_FALSE(comfort_preferences_valid(sizes(100, reading)));
}

// ---------------------------------------------------------------------------------------
// Loading, the zoom at page loads and the two commands

class ComfortTest : public AppFixture {
 protected:
  // config_ is declared before config_env_, so the folder exists before the variable points at it.
  ComfortTest() : config_env_("XDG_CONFIG_HOME", config_.path().string()) {
    main_ = platform_.add_window("main", kServicePage);
  }

  fs::path data_dir() const { return config_.path() / "app.corvale.studio"; }
  fs::path comfort_file() const { return data_dir() / "desktop-comfort.json"; }
  void write_comfort(const std::string& bytes) {
    fs::create_directories(data_dir());
    testing::write_file(comfort_file(), bytes);
  }

  // By default the caller is the main window on the service page, which both the access table and
  // the commands admit.
  Reply set(const Json& preferences, const std::string& window = "main", const std::string& page = kServicePage) {
    return call("desktop_set_comfort", Json{{"preferences", preferences}}, window, page);
  }
  Reply state(const std::string& window = "main") { return call("desktop_comfort_state", Json::object(), window); }
  // Takes the lock on the shared comfort state; the poisoned test never calls this after
  // poisoning.
  ComfortPreferences held() { return (*states_.comfort.lock())->preferences; }

  // The zoom requests the main window received, once the main loop ran what was posted.
  std::vector<std::string> zooms() {
    // Zoom requests are posted to the main loop, so they reach the window only once the posted
    // work runs.
    run_posted();
    std::vector<std::string> out;
    // The window keeps every request it has received, so the list holds the whole history, not
    // just the latest calls.
    for (const auto& request : main_->requests()) {
      // rfind at position 0 is a starts-with test.
      if (request.rfind("zoom ", 0) == 0) out.push_back(request);
    }
    return out;
  }

  TempFolder config_;
  ScopedEnv config_env_;
  std::shared_ptr<FakeWindow> main_;
};

TEST_F(ComfortTest, LoadAppliesTheFileOrTheDefaults) {
  load_comfort_preferences(app_.comfort(), *main_);
  EXPECT_EQ(held(), sizes(100, 100));
  write_comfort(R"({"zoom":125,"reading":115})");
  load_comfort_preferences(app_.comfort(), *main_);
  EXPECT_EQ(held(), sizes(125, 115));
  // A bad file later gives the defaults again, not what was held.
  write_comfort(R"({"zoom":125,"reading":120})");
  load_comfort_preferences(app_.comfort(), *main_);
  // A file with reading 120 is unreadable, so loading drops the held 125 and 115.
  EXPECT_EQ(held(), sizes(100, 100));
  // Each load asks for one zoom, a factor of zoom over 100 with six decimals: for example, 125
  // becomes 1.250000.
  EXPECT_EQ(zooms(), (std::vector<std::string>{"zoom 1.000000", "zoom 1.250000", "zoom 1.000000"}));
}

TEST_F(ComfortTest, SetWritesTheFileZoomsAndLaterPageLoadsKeepTheZoom) {
  Reply reply = set(Json{{"zoom", 150}, {"reading", 130}});
  ASSERT_TRUE(std::holds_alternative<Json>(reply)) << rejection(reply);
  EXPECT_EQ(std::get<Json>(reply), (Json{{"zoom", 150}, {"reading", 130}}));
  EXPECT_EQ(testing::read_file(comfort_file()), R"({"zoom":150,"reading":130})");
  // Only the target file is left, so no temporary file from the write stays behind.
  EXPECT_EQ(testing::names_in(data_dir()), std::vector<std::string>{"desktop-comfort.json"});
  EXPECT_EQ(std::get<Json>(state()), (Json{{"zoom", 150}, {"reading", 130}}));

  // Every finished page load of the main window is shown at the zoom in force; the mini
  // tools window is never zoomed.
  auto mini = platform_.add_window("mini-tools", "corvale://localhost/mini-tools.html");
  app_.events().page_load_finished.publish(*main_);
  apply_comfort_zoom(app_.comfort(), *mini);
  // One zoom request comes from the set and one from the page load; the mini window adds none.
  EXPECT_EQ(zooms(), (std::vector<std::string>{"zoom 1.500000", "zoom 1.500000"}));
  EXPECT_TRUE(mini->requests().empty());

  // The values already in force: the file is written and the zoom asked for again.
  fs::remove(comfort_file());
  EXPECT_TRUE(std::holds_alternative<Json>(set(Json{{"zoom", 150}, {"reading", 130}})));
  EXPECT_EQ(testing::read_file(comfort_file()), R"({"zoom":150,"reading":130})");
  // The repeated set adds a third request to the two above.
  EXPECT_EQ(zooms().size(), 3u);
}

TEST_F(ComfortTest, RefusedSetsChangeNothing) {
  write_comfort(R"({"zoom":110,"reading":100})");
  load_comfort_preferences(app_.comfort(), *main_);
  const auto requests_before = zooms();
  // Both out-of-list values get the same sentence, and nothing below changes.
  EXPECT_EQ(rejection(set(Json{{"zoom", 95}})), "Choose one of the display sizes shown.");
  EXPECT_EQ(rejection(set(Json{{"zoom", 100}, {"reading", 120}})), "Choose one of the display sizes shown.");
  // The access table admits only the main window; the commands check their caller again.
  struct Case {
    std::string window;
    std::string page;
    std::string sentence;
  } cases[] = {
      {"mini-tools", "corvale://localhost/mini-tools.html", "This action is unavailable here."},
      {"main", "https://example.com/", "This action is unavailable here."},
      {"main", "", "Could not open this app action."},
  };
  for (const auto& c : cases) {
    // call_admitted skips the access table, so these refusals come from the commands' own check of
    // window and page; an empty page gets a different sentence.
    EXPECT_EQ(rejection(call_admitted("desktop_set_comfort", Json{{"preferences", {{"zoom", 100}, {"reading", 100}}}},
                                      c.window, c.page)),
              c.sentence)
        << c.page;
    EXPECT_EQ(rejection(call_admitted("desktop_comfort_state", Json::object(), c.window, c.page)), c.sentence) << c.page;
  }
  // Through the normal path the access table refuses the mini window first, with its own wording.
  EXPECT_EQ(rejection(state("mini-tools")), "Command desktop_comfort_state not allowed by ACL");
  EXPECT_EQ(zooms(), requests_before);
  EXPECT_EQ(held(), sizes(110, 100));
  EXPECT_EQ(testing::read_file(comfort_file()), R"({"zoom":110,"reading":100})");
}

TEST_F(ComfortTest, FolderAtTheTargetPutsTheZoomBackAndLeavesNoTemporaryFile) {
  // A folder stands at the target, so the final move cannot replace it.
  fs::create_directories(comfort_file());
  EXPECT_EQ(rejection(set(Json{{"zoom", 125}, {"reading", 115}})),
            "Could not save your display preferences. Please try again.");
  // The new zoom is asked for first, then the one still in force.
  EXPECT_EQ(zooms(), (std::vector<std::string>{"zoom 1.250000", "zoom 1.000000"}));
  EXPECT_EQ(testing::names_in(data_dir()), std::vector<std::string>{"desktop-comfort.json"});
  // The folder is left empty, so nothing was written into it.
  EXPECT_TRUE(fs::is_empty(comfort_file()));
  // The held state stays at the defaults because the save failed.
  EXPECT_EQ(std::get<Json>(state()), (Json{{"zoom", 100}, {"reading", 100}}));
}

TEST_F(ComfortTest, FailuresBeforeTheMoveKeepStateFileAndZoom) {
  // The application-data folder cannot be created: a file stands at its name.
  fs::create_directories(config_.path());
  testing::write_file(data_dir(), "not a folder");
  // This fails before any zoom is asked for, and its sentence has no "Please try again".
  EXPECT_EQ(rejection(set(Json{{"zoom", 125}})), "Could not save your display preferences.");
  EXPECT_TRUE(zooms().empty());
  fs::remove(data_dir());

  // The event loop has ended: the zoom cannot be asked for, and the file stays as it was.
  write_comfort(R"({"zoom":90,"reading":100})");
  load_comfort_preferences(app_.comfort(), *main_);
  // Once the main loop is closed, the zoom request cannot be posted.
  runtime_.main().close();
  auto window = platform_.find_window("main");
  // The command is called directly with preferences already read, bypassing the argument reader.
  CommandCall call{"desktop_set_comfort", kServicePage, Json::object(), {}, window, nullptr};
  EXPECT_EQ(rejection(desktop_set_comfort(app_.comfort(), call, sizes(125, 100))), "Could not change the interface size.");
  EXPECT_EQ(testing::read_file(comfort_file()), R"({"zoom":90,"reading":100})");
  EXPECT_EQ(testing::names_in(data_dir()), std::vector<std::string>{"desktop-comfort.json"});
  EXPECT_EQ(held(), sizes(90, 100));
}

TEST_F(ComfortTest, PoisonedState) {
  write_comfort(R"({"zoom":125,"reading":100})");
  // After poisoning, both commands refuse with their own sentences, loading leaves the file
  // unread, and the zoom falls back to 1.0.
  states_.comfort.poison();
  EXPECT_EQ(rejection(set(Json{{"zoom", 110}})), "Could not change your display preferences.");
  EXPECT_EQ(rejection(state()), "Could not read your display preferences.");
  // Loading reads nothing, and the zoom falls back to 100.
  load_comfort_preferences(app_.comfort(), *main_);
  EXPECT_EQ(zooms(), std::vector<std::string>{"zoom 1.000000"});
  EXPECT_EQ(testing::read_file(comfort_file()), R"({"zoom":125,"reading":100})");
}

}  // namespace
}  // namespace corvale
