// The application as lib.cpp wires it: start-up on the fake platform, and the order in
// which features answer the shell's events.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "base/json_args.h"
#include "platform/desktop_services.h"
#include "temp_folder.h"

namespace corvale {
namespace {

using testing::AppFixture;
using testing::ScopedEnv;
using testing::TempFolder;

class AppSetupTest : public AppFixture {
 protected:
  TempFolder temp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
};

TEST_F(AppSetupTest, BuildsTheMainWindowDarkAskingForTheThemeOnce) {
  ASSERT_TRUE(app_.setup().ok());
  EXPECT_EQ(platform_.dark_theme_requests, 1);
  auto main = platform_.fake_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->settings.start_url, "corvale://localhost/index.html");
  EXPECT_EQ(main->settings.role, WindowRole::main);
  EXPECT_EQ(main->settings.width, 1360);
  EXPECT_EQ(main->settings.min_height, 480);
  EXPECT_NE(main->settings.init_script.find("__CORVALE_DESKTOP_VERSION__"), std::string::npos);
  // The shell store was loaded explicitly: from now on changes are written back.
  EXPECT_TRUE((*states_.shell.lock())->store_file.has_value());
}

// Settings writes that a kill cut short leave their temporary files; the start of the one
// running instance removes them, and only them.
TEST_F(AppSetupTest, StartUpRemovesStaleSettingsTemporaries) {
  const auto folder = temp_.path() / "config" / "app.corvale.studio";
  std::filesystem::create_directories(folder);
  const std::vector<std::string> kept = {".desktop-notes-Ab12Cd", ".desktop-settings-Ab12", "desktop-comfort.json",
                                         "mini-tools-note.txt"};
  for (const auto& name : kept) testing::write_file(folder / name, "kept");
  for (const char* name : {".desktop-settings-Ab12Cd", ".desktop-settings-zz99ZZ", ".desktop-comfort-Ab12Cd",
                           ".desktop-workbench-Ab12Cd", ".mini-note-Ab12Cd", ".live-save-files-Ab12Cd"}) {
    testing::write_file(folder / name, "cut short");
  }
  ASSERT_TRUE(app_.setup().ok());
  EXPECT_EQ(testing::names_in(folder), kept);
}

TEST_F(AppSetupTest, AThemeOrWindowFailureStopsStartUp) {
  platform_.dark_theme_fails = true;
  EXPECT_FALSE(app_.setup().ok());
  EXPECT_TRUE(platform_.created.empty()) << "the window is built dark or not at all";
  platform_.dark_theme_fails = false;
  platform_.create_fails = true;
  EXPECT_EQ(app_.setup().error(), "the window could not be created");
}

// The mini tools window answers a close request before the shell does; a close that goes
// ahead destroys the window, and with it first the mini tools window, then the unfinished
// save.
TEST_F(AppSetupTest, MainWindowEventsReachTheFeaturesInOrder) {
  ASSERT_TRUE(app_.setup().ok());
  auto main = platform_.fake_window("main");
  auto mini = platform_.add_window("mini-tools");
  (*states_.shell.lock())->dirty = true;
  EXPECT_TRUE(main->hooks.on_close_requested(*main)) << "unsaved page work holds the close";
  EXPECT_TRUE((*states_.shell.lock())->close_pending);

  (*states_.downloads.lock())->active.emplace();
  std::optional<bool> save_there_at_mini_destroy;
  mini->on_request = [&](const std::string& request) {
    if (request == "destroy") save_there_at_mini_destroy = (*states_.downloads.lock())->active.has_value();
  };
  main->hooks.on_destroyed();
  EXPECT_EQ(save_there_at_mini_destroy, true) << "the mini tools window goes before anything else";
  EXPECT_FALSE((*states_.downloads.lock())->active.has_value());
  EXPECT_EQ(mini->requests(), std::vector<std::string>{"destroy"});
}

TEST(LauncherEntry, ObjectPathFromTheIdentifier) {
  struct Case {
    const char* identifier;
    const char* path;
  };
  const Case cases[] = {
      {"app.corvale.studio", "/app/corvale/studio/launcher"},
      {"org.example.my-app", "/org/example/my_app/launcher"},
      {".odd..name.", "/odd/name/launcher"},
      {"", "/launcher"},
  };
  for (const auto& c : cases) EXPECT_EQ(launcher_object_path(c.identifier), c.path) << c.identifier;
}

// Every reader of unsigned numbers calls a negative one a value out of range, not a
// value of the wrong type.
TEST(ArgumentChecks, NegativeNumbersAreInvalidValues) {
  EXPECT_EQ(check_u64(Json(-1)), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(check_u32(Json(-1)), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(check_u32(Json(4294967296ull)), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(check_u32(Json(1.5)), "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(check_u32(Json("1")), "invalid type: string \"1\", expected u32");
  EXPECT_EQ(check_u32(Json(4294967295ull)), std::nullopt);
}

}  // namespace
}  // namespace corvale
