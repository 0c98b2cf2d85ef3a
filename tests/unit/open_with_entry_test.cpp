#include "files/open_with_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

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

class OpenWithChange : public ::testing::Test {
 protected:
  OpenWithChange() {
    place_.program = kProgram;
    place_.applications = folder_.path() / "applications";
    place_.tell_desktop = [this](const fs::path& folder) {
      told_.push_back(folder);
    };
  }
  fs::path entry() const { return *place_.applications / "app.corvale.studio.open-with.desktop"; }
  void put_entry(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(entry(), text);
  }

  TempFolder folder_;
  OpenWithPlace place_;
  std::vector<fs::path> told_;
};

TEST_F(OpenWithChange, AddingOnACleanProfileWritesOneEntryAndTellsTheDesktop) {
  EXPECT_FALSE(explorer_integration_registered(place_));
  auto added = change_open_with_entry(place_, true);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(added.value());
  EXPECT_TRUE(explorer_integration_registered(place_));
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"app.corvale.studio.open-with.desktop"});
  EXPECT_EQ(told_, std::vector<fs::path>{*place_.applications});

  auto removed = change_open_with_entry(place_, false);
  ASSERT_TRUE(removed.ok());
  EXPECT_FALSE(removed.value());
  EXPECT_FALSE(fs::exists(entry()));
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

TEST_F(OpenWithChange, AFolderThatCannotBeMadeFailsWithoutLeavingAnything) {
  write_file(*place_.applications, "a file where the folder goes");
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not add the file manager action.");
  EXPECT_TRUE(fs::is_regular_file(*place_.applications));
}

}  // namespace
}  // namespace corvale
