#include "files/open_with_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

constexpr const char* kProgram = "/opt/Corvale Studio/corvale-studio";

TEST(OpenWithEntry, ExecQuotingTable) {
  struct Case {
    const char* program;
    std::optional<std::string> exec;  // as written in the file
  };
  const Case cases[] = {
      {"/usr/bin/corvale-studio", R"("/usr/bin/corvale-studio" --open-file %f)"},
      {"/opt/Corvale Studio/app", R"("/opt/Corvale Studio/app" --open-file %f)"},
      // Inside quotes $ ` \ take a backslash, which the string value doubles; % doubles.
      {"/opt/$HOME`x`/a\\b/100%", R"("/opt/\\$HOME\\`x\\`/a\\\\b/100%%" --open-file %f)"},
      {"/opt/it's/app", R"("/opt/it's/app" --open-file %f)"},
      {"/opt/say \"hi\"/app", std::nullopt},
      {"/opt/two\nlines/app", std::nullopt},
      {"/opt/\xff/app", std::nullopt},
      {"relative/app", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_with_exec(c.program), c.exec) << c.program;
  }
}

TEST(OpenWithEntry, WrittenEntryReadsBackWithMarkerCommandAndEveryTypeOnce) {
  auto text = open_with_entry_text("/opt/a\\b/corvale-studio");
  ASSERT_TRUE(text);
  auto entry = read_desktop_entry(*text);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("X-Corvale-Owner"), "corvale-studio-open-with-owner");
  EXPECT_EQ(std::string(kOpenWithOwnerMarker).size(), 30u);
  EXPECT_EQ(entry->at("NoDisplay"), "true");
  EXPECT_EQ(entry->at("Name"), "Open with Corvale");
  // Unescaped once, the command is what the launcher splits into three arguments.
  EXPECT_EQ(entry->at("Exec"), R"("/opt/a\\b/corvale-studio" --open-file %f)");
  std::string types = entry->at("MimeType");
  for (const char* type : {"image/png;", "image/jpeg;", "audio/x-wav;", "audio/ogg;", "video/quicktime;"}) {
    EXPECT_NE(types.find(type), std::string::npos) << type;
  }
  EXPECT_EQ(std::count(types.begin(), types.end(), ';'), 16);
  EXPECT_EQ(types.find("image/jpeg"), types.rfind("image/jpeg"));  // jpg and jpeg share one type
}

TEST(KeptDefaults, OurLinesGoInAndComeOutWithoutTouchingTheRest) {
  const std::vector<KeptDefault> kept = {{"image/png", "viewer.desktop"}, {"video/mp4", "player.desktop"}};
  const std::string ours = "image/png=viewer.desktop;\nvideo/mp4=player.desktop;\n";
  struct Case {
    const char* what;
    std::string list;
    std::string with;  // the list with our lines
    std::string back;  // and without them again
  };
  const std::string other = "[Added Associations]\nimage/png=a.desktop;\n";
  const std::string theirs = "# top\n[Default Applications]\ntext/plain=e.desktop;\n\n[Removed Associations]\n";
  const Case cases[] = {
      {"no list", "", "[Default Applications]\n" + ours, ""},
      {"another group", other, other + "\n[Default Applications]\n" + ours, other},
      {"no final line break", "[A]\nx/y=a;", "[A]\nx/y=a;\n\n[Default Applications]\n" + ours, "[A]\nx/y=a;\n"},
      {"the group there", theirs,
       "# top\n[Default Applications]\n" + ours + "text/plain=e.desktop;\n\n[Removed Associations]\n", theirs},
      // An empty group says nothing: it goes with our last line.
      {"an empty group there", "[Default Applications]\n\n" + other,
       "[Default Applications]\n" + ours + "\n" + other, other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(with_kept_defaults(c.list, kept), c.with);
    EXPECT_EQ(default_app_types(c.with).count("video/mp4"), 1u);
    EXPECT_EQ(without_kept_defaults(c.with, kept), c.back);
  }
  // Only a line that still says what we wrote goes, in any group of that name; keys may
  // be spaced out.
  EXPECT_EQ(without_kept_defaults("[Default Applications]\nimage/png=other.desktop;\n"
                                  "[Added Associations]\nvideo/mp4=player.desktop;\n"
                                  "[Default Applications]\nvideo/mp4 = player.desktop;\n",
                                  kept),
            "[Default Applications]\nimage/png=other.desktop;\n[Added Associations]\nvideo/mp4=player.desktop;\n");
  EXPECT_EQ(default_app_types("[Default Applications]\n#a/b=c\n x/y = z\n[Other]\np/q=r\n"),
            std::set<std::string>{"x/y"});
}

TEST(KeptDefaults, TheRecordReadsBackAndNamesThatCannotBeKeptAreLeftOut) {
  const std::vector<KeptDefault> kept = {{"image/png", "viewer.desktop"}, {"audio/ogg", "my player=2.desktop"}};
  EXPECT_EQ(read_kept_defaults_record(kept_defaults_record(kept)), kept);
  EXPECT_EQ(read_kept_defaults_record("=x.desktop;image/png;image/gif=g.desktop;image/bmp= b.desktop;"),
            (std::vector<KeptDefault>{{"image/gif", "g.desktop"}}));
  for (const char* app : {"", "a;b.desktop", "a\\b.desktop", "line\nbreak.desktop", " spaced.desktop", "\xff.desktop"}) {
    EXPECT_FALSE(can_keep_default(app)) << app;
  }
  EXPECT_TRUE(can_keep_default("org.example.Viewer.desktop"));
}

TEST(OpenWithEntry, ReaderTakesOnlyTheDesktopEntryGroupAndRefusesRepeats) {
  auto entry = read_desktop_entry(
      "# comment\n[Desktop Entry]\r\nName = A\\sB\nExec=x\n[Desktop Action new]\nName=other\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->at("Name"), "A B");
  EXPECT_EQ(entry->size(), 2u);
  EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\nName=a\nName=b\n"));
  EXPECT_FALSE(read_desktop_entry("Name=a\n"));
  EXPECT_FALSE(read_desktop_entry("[Desktop Entry]\nName=\xc3\n"));
}

// The desktop of these tests names a default for some types and starts what it is given
// unless told otherwise; its defaults are asked for only while adding.
class OpenWithChange : public ::testing::Test {
 protected:
  OpenWithChange() {
    place_.program = kProgram;
    place_.applications = folder_.path() / "applications";
    place_.tell_desktop = [this](const fs::path& folder) {
      told_.push_back(folder);
    };
    place_.default_app = [this](const std::string& type) -> std::optional<std::string> {
      auto found = defaults_.find(type);
      return found == defaults_.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    place_.launches = [this](const fs::path& path, const std::string& program) {
      EXPECT_EQ(path, entry());
      EXPECT_EQ(program, *place_.program);
      return starts_;
    };
  }
  fs::path entry() const { return *place_.applications / "app.corvale.studio.open-with.desktop"; }
  fs::path list() const { return *place_.applications / "mimeapps.list"; }
  void put_entry(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(entry(), text);
  }
  void put_list(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(list(), text);
  }

  TempFolder folder_;
  OpenWithPlace place_;
  std::vector<fs::path> told_;
  std::map<std::string, std::string> defaults_ = {{"image/png", "viewer.desktop"},
                                                  {"video/mp4", "org.example.Player.desktop"},
                                                  {"audio/ogg", "app.corvale.studio.open-with.desktop"},
                                                  {"audio/mpeg", "odd;name.desktop"}};
  bool starts_ = true;
};

TEST_F(OpenWithChange, AddingOnACleanProfileWritesOneEntryAndTellsTheDesktop) {
  EXPECT_FALSE(explorer_integration_registered(place_));
  auto added = change_open_with_entry(place_, true);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(added.value());
  EXPECT_TRUE(explorer_integration_registered(place_));
  EXPECT_EQ(testing::names_in(*place_.applications),
            (std::vector<std::string>{"app.corvale.studio.open-with.desktop", "mimeapps.list"}));
  EXPECT_EQ(told_, std::vector<fs::path>{*place_.applications});

  auto removed = change_open_with_entry(place_, false);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed.value());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
  EXPECT_FALSE(explorer_integration_registered(place_));
  // Removing again finds nothing and still answers false.
  EXPECT_FALSE(change_open_with_entry(place_, false).value());
}

TEST_F(OpenWithChange, AnEntryThatIsNotOursIsNeverReplacedNorRemoved) {
  const std::string foreign = "[Desktop Entry]\nName=Someone else\nExec=other %f\n";
  const std::string wrong_marker = "[Desktop Entry]\nName=x\nX-Corvale-Owner=corvale-studio-open-with-owneR\n";
  for (const std::string& text : {foreign, wrong_marker}) {
    put_entry(text);
    auto added = change_open_with_entry(place_, true);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "An existing file manager action uses this name. Nothing was replaced.");
    EXPECT_FALSE(explorer_integration_registered(place_));
    EXPECT_FALSE(change_open_with_entry(place_, false).value());
    EXPECT_EQ(read_file(entry()), text);
  }
  // A link at the name is not followed, not replaced and not removed.
  fs::remove(entry());
  write_file(folder_.path() / "target.desktop", "[Desktop Entry]\nX-Corvale-Owner=corvale-studio-open-with-owner\n");
  fs::create_symlink(folder_.path() / "target.desktop", entry());
  EXPECT_EQ(change_open_with_entry(place_, true).error(), std::string(kOpenWithConflict));
  EXPECT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_TRUE(fs::is_symlink(entry()));
}

TEST_F(OpenWithChange, AMovedProgramReadsAsAbsentUntilAddedAgain) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  place_.program = "/home/user/Apps/corvale-studio";
  EXPECT_FALSE(explorer_integration_registered(place_));
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_TRUE(explorer_integration_registered(place_));
  EXPECT_NE(read_file(entry()).find("\"/home/user/Apps/corvale-studio\" --open-file %f"), std::string::npos);
}

TEST_F(OpenWithChange, RefusalsComeBeforeAnyChange) {
  struct Case {
    const char* what;
    void (*arrange)(OpenWithPlace&);
    const char* sentence;
  };
  const Case cases[] = {
      {"packaged", [](OpenWithPlace& p) { p.packaged = true; },
       "The system manages Open with for the app from your app store. Choose Corvale from a supported file\u2019s "
       "Open with menu."},
      {"program unknown", [](OpenWithPlace& p) { p.program.reset(); }, "Could not locate Corvale."},
      {"program with a quote", [](OpenWithPlace& p) { p.program = "/opt/\"q\"/app"; }, "Could not locate Corvale."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWithPlace place = place_;
    c.arrange(place);
    for (bool enabled : {true, false}) {
      auto changed = change_open_with_entry(place, enabled);
      ASSERT_FALSE(changed.ok());
      EXPECT_EQ(changed.error(), c.sentence);
    }
    EXPECT_FALSE(fs::exists(*place.applications));
  }
  place_.packaged = true;
  EXPECT_TRUE(explorer_integration_registered(place_));
}

// Without our entry the desktop would name these; with it, a per-user entry would outrank
// them wherever the user never chose. Our own entry and a name no list line can hold are
// never kept.
TEST_F(OpenWithChange, AddingKeepsTheDesktopsDefaultsAndRemovingLeavesNoTrace) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()),
            "[Default Applications]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n");
  auto written = read_desktop_entry(read_file(entry()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("X-Corvale-Kept-Defaults"), "image/png=viewer.desktop;video/mp4=org.example.Player.desktop;");

  // Added again (the program moved): the lines stay as they are, although the desktop
  // now names our entry for a type it did not before.
  defaults_["image/png"] = "app.corvale.studio.open-with.desktop";
  place_.program = "/home/user/Apps/corvale-studio";
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()),
            "[Default Applications]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n");

  ASSERT_TRUE(change_open_with_entry(place_, false).ok());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
}

TEST_F(OpenWithChange, TheUsersOwnLinesAreNeverChanged) {
  const std::string users =
      "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nimage/png=gimp.desktop;\n"
      "# mine\ntext/plain=editor.desktop;\n";
  put_list(users);
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  // Their default for image/png stands; only the type they never chose is kept.
  EXPECT_EQ(read_file(list()),
            "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\n"
            "video/mp4=org.example.Player.desktop;\nimage/png=gimp.desktop;\n# mine\ntext/plain=editor.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users);

  // A kept line that the user has changed since is theirs now, and stays.
  fs::remove(list());
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  put_list("[Default Applications]\nimage/png=viewer.desktop;\nvideo/mp4=totem.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), "[Default Applications]\nvideo/mp4=totem.desktop;\n");
}

// A program path that the desktop will not start (GLib refuses a "%" in it, however it is
// written) is not reported as working, and what was written goes again.
TEST_F(OpenWithChange, AnEntryTheDesktopWillNotStartIsTakenBackAndRefused) {
  const std::string users = "[Default Applications]\ntext/plain=editor.desktop;\n";
  put_list(users);
  starts_ = false;
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not save the file manager action.");
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(read_file(list()), users);
  EXPECT_FALSE(explorer_integration_registered(place_));

  // An entry of ours that the desktop would not start does not read as in place either.
  starts_ = true;
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_TRUE(explorer_integration_registered(place_));
  starts_ = false;
  EXPECT_FALSE(explorer_integration_registered(place_));
}

TEST_F(OpenWithChange, AListThatCannotBeReadStopsAddingBeforeAnyWrite) {
  fs::create_directories(list());  // a folder where the list goes
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not add the file manager action.");
  EXPECT_FALSE(fs::exists(entry()));
  // With no default to keep, the list is not needed.
  defaults_.clear();
  EXPECT_TRUE(change_open_with_entry(place_, true).ok());
}

TEST_F(OpenWithChange, AFolderThatCannotBeMadeFailsWithoutLeavingAnything) {
  write_file(*place_.applications, "a file where the folder goes");
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not add the file manager action.");
  EXPECT_TRUE(fs::is_regular_file(*place_.applications));
}

}  // namespace
}  // namespace corvale
