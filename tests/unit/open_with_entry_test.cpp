#include "open_with/open_with_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "app_fixture.h"
#include "open_with/entry_brief.h"
#include "open_with/entry_files.h"
#include "open_with/fingerprint.h"
#include "open_with/explorer.h"
#include "open_with/key_file.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::CapturedReply;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

constexpr const char* kProgram = "/opt/Corvale Studio/corvale-studio";

// Whatever a launch found cut short is taken back: the follow-up that a launch runs went
// through.
bool taken_back(const OpenWithPlace& place) {
  return follow_open_with_entry(place) != Followed::failed;
}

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
  EXPECT_EQ(unescaped(entry->at("Exec")), R"("/opt/a\\b/corvale-studio" --open-file %f)");
  std::string types = entry->at("MimeType");
  for (const char* type : {"image/png;", "image/jpeg;", "audio/x-wav;", "audio/ogg;", "video/quicktime;"}) {
    EXPECT_NE(types.find(type), std::string::npos) << type;
  }
  EXPECT_EQ(std::count(types.begin(), types.end(), ';'), 16);
  EXPECT_EQ(types.find("image/jpeg"), types.rfind("image/jpeg"));  // jpg and jpeg share one type
}

// The desktop of these tests associates applications with some types (as GIO would
// answer, asked afresh) and starts what it is given unless told otherwise. xdg-mime's
// folders are the test's own: the user's data and config folders and one system folder.
class OpenWithChange : public ::testing::Test {
 protected:
  OpenWithChange() {
    place_.program = kProgram;
    place_.applications = folder_.path() / "data" / "applications";
    place_.folders.data_home = folder_.path() / "data";
    place_.folders.config_home = folder_.path() / "config";
    place_.folders.data_dirs = {folder_.path() / "system"};
    place_.folders.program_dirs = {folder_.path() / "bin"};
    place_.scratch = folder_.path() / "scratch";
    fs::create_directories(*place_.scratch);
    place_.brief_file = folder_.path() / "settings" / "open-with-brief";
    place_.associated_apps = [this](std::span<const std::string_view> types, const std::optional<fs::path>& data_home,
                                    const WaitPause&) -> std::optional<AssociatedApps> {
      // What GIO would read in place of the user's applications folder, by name.
      std::map<std::string, std::string> view;
      if (data_home) {
        for (const auto& item : fs::directory_iterator(*data_home / "applications")) {
          const std::string name = item.path().filename().string();
          view[name] = fs::is_symlink(item.path()) ? "-> " + fs::read_symlink(item.path()).string()
                                                   : read_file(item.path());
        }
      }
      views_.push_back(data_home ? std::optional(view) : std::nullopt);
      if (while_gio_answers_) std::exchange(while_gio_answers_, {})();
      if (!gio_answers_) return std::nullopt;
      AssociatedApps found;
      for (std::string_view type : types) {
        if (auto apps = associations_.find(std::string(type)); apps != associations_.end()) found.insert(*apps);
      }
      return found;
    };
    place_.launches = [this](const fs::path& path, const std::string& program) {
      EXPECT_EQ(path, entry());
      EXPECT_EQ(program, *place_.program);
      ++entry_checks_;
      if (while_entry_checked_) std::exchange(while_entry_checked_, {})();
      return starts_;
    };
  }
  fs::path entry() const { return *place_.applications / "app.corvale.studio.open-with.desktop"; }
  fs::path list() const { return *place_.applications / "mimeapps.list"; }
  fs::path cache() const { return *place_.applications / "mimeinfo.cache"; }
  fs::path defaults_list() const { return *place_.applications / "defaults.list"; }
  fs::path change_record() const { return *place_.applications / ".app.corvale.studio.open-with.change"; }
  // The system's data folder, whose applications folder holds these files.
  void put_system(const std::string& name, const std::string& text) {
    fs::create_directories(folder_.path() / "system" / "applications");
    write_file(folder_.path() / "system" / "applications" / name, text);
  }
  // A file beside the entry as the user has it: none, or a text with its permissions.
  struct FileAsFound {
    const char* what;
    std::optional<std::string> text;
    fs::perms mode = fs::perms(0644);
    bool refused = false;  // turning on is refused over it
  };
  void start_with(const fs::path& path, const FileAsFound& found) {
    fs::remove_all(*place_.applications);
    fs::create_directories(*place_.applications);
    if (!found.text) return;
    write_file(path, *found.text);
    fs::permissions(path, found.mode);
  }
  // Turns the entry on: refused where the case says so, else it must succeed. True when on.
  bool turned_on_as_expected(const FileAsFound& found) {
    auto added = change_open_with_entry(place_, true);
    if (found.refused) {
      EXPECT_FALSE(added.ok());
      if (!added.ok()) {
        EXPECT_EQ(added.error(), "The system could not add the file manager action.");
      }
      return false;
    }
    EXPECT_TRUE(added.ok()) << (added.ok() ? "" : added.error());
    return added.ok();
  }
  void expect_as_found(const fs::path& path, const FileAsFound& found) {
    EXPECT_EQ(fs::exists(path), found.text.has_value());
    if (!found.text) return;
    EXPECT_EQ(read_file(path), *found.text);
    EXPECT_EQ(fs::status(path).permissions(), found.mode);
  }
  void put_entry(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(entry(), text);
  }
  // GIO's order changes as an install changes it: with an application's entry written in
  // the system's folder (nothing else that the readers read tells of it here).
  void installed(const std::string& type, std::vector<std::string> apps) {
    associations_[type] = std::move(apps);
    put_system(associations_[type].front(), "[Desktop Entry]\nMimeType=" + type + ";\n");
  }
  void put_list(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(list(), text);
  }
  std::string written_key(const std::string& key) {
    auto written = read_desktop_entry(read_file(entry()));
    return written && written->contains(key) ? written->at(key) : std::string();
  }

  TempFolder folder_;
  OpenWithPlace place_;
  AssociatedApps associations_ = {{"image/png", {"viewer.desktop", "other.desktop"}},
                                  {"video/mp4", {"org.example.Player.desktop"}},
                                  {"audio/ogg", {"app.corvale.studio.open-with.desktop"}},
                                  {"audio/mpeg", {"odd;name.desktop"}}};
  bool gio_answers_ = true;
  bool starts_ = true;
  // What another program does while GIO is asked, or while the desktop checks the entry
  // (between a change's writes of the lists and of the cache); once each.
  std::function<void()> while_gio_answers_;
  std::function<void()> while_entry_checked_;
  int entry_checks_ = 0;  // how often the desktop checked the entry written
  // Each time GIO was asked: the applications folder of the view it read in place of the
  // user's, or nothing when it read the user's.
  std::vector<std::optional<std::map<std::string, std::string>>> views_;
};

// A file's bytes and when and where it was written: a write of the same bytes shows.
struct FileAsWritten {
  std::string bytes;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  ino_t inode = 0;
  bool operator==(const FileAsWritten&) const = default;
};

std::map<std::string, FileAsWritten> files_as_written(const fs::path& folder) {
  std::map<std::string, FileAsWritten> files;
  for (const auto& item : fs::directory_iterator(folder)) {
    struct stat info {};
    EXPECT_EQ(::lstat(item.path().c_str(), &info), 0);
    files[item.path().filename().string()] = {
        read_file(item.path()), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec,
        info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec, info.st_ino};
  }
  return files;
}

TEST_F(OpenWithChange, AddingOnACleanProfileWritesOneEntryAndListsIt) {
  EXPECT_FALSE(explorer_integration_registered(place_));
  auto added = change_open_with_entry(place_, true);
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_TRUE(added.value());
  EXPECT_TRUE(explorer_integration_registered(place_));
  EXPECT_EQ(testing::names_in(*place_.applications),
            (std::vector<std::string>{"app.corvale.studio.open-with.desktop", "mimeapps.list", "mimeinfo.cache"}));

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

// Without our entry GIO would take these from its associations; with it, a per-user entry
// would outrank them wherever the user never chose. Our own entry and a name no list
// line can hold are never pinned. Turned on again, everything is planned anew.
TEST_F(OpenWithChange, AddingPinsTheDesktopsDefaultsAndRemovingLeavesNoTrace) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  // KConfig reads, in each pin's place, the line after it: nothing of ours.
  // GIO's whole order for the type, so that the user taking the first away (or its
  // uninstall) falls through to the next one, not to the entry.
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=viewer.desktop;other.desktop;\n\\x69mage/png=\n"
                               "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\n");
  EXPECT_EQ(written_key("X-Corvale-Kept-Associations"),
            "image/png=viewer.desktop\\:other.desktop;video/mp4=org.example.Player.desktop;");
  // Both files were made for the entry, and go with it.
  EXPECT_EQ(written_key("X-Corvale-Kept-Associations-Made"), "file");
  EXPECT_EQ(written_key("X-Corvale-Mime-Cache-Made"), "file");

  // Added again, after the desktop's associations changed: the pins follow them.
  associations_["image/png"] = {"other.desktop"};
  associations_.erase("video/mp4");
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=other.desktop;\n\\x69mage/png=\n");

  ASSERT_TRUE(change_open_with_entry(place_, false).ok());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});

  // The record's [Default Applications] form named what adding GIO's pins made under its
  // own key: the list it made goes with its entry all the same.
  put_list("[Added Associations]\nimage/png=other.desktop;\n");
  put_entry(*open_with_entry_text(kProgram) + "X-Corvale-Kept-Associations=image/png=other.desktop;\n"
            "X-Corvale-Kept-Defaults-Made=file\n");
  ASSERT_TRUE(change_open_with_entry(place_, false).ok());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
}

// Without GIO's associations, the pins cannot be known: nothing is written.
TEST_F(OpenWithChange, AddingIsRefusedWhenTheDesktopCannotSayWhatItAssociates) {
  gio_answers_ = false;
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not add the file manager action.");
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
}

TEST_F(OpenWithChange, TheUsersOwnLinesAreNeverChanged) {
  const std::string users =
      "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nimage/png=gimp.desktop;\n"
      "# mine\ntext/plain=editor.desktop;\n";
  put_list(users);
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  // What they added for image/png stands; GLib reads one line of a key, the last, so ours
  // for it follows theirs and repeats it ahead of the application GIO associates.
  EXPECT_EQ(read_file(list()),
            "[Added Associations]\nvideo/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\nimage/png=gimp.desktop;\n"
            "image/png=gimp.desktop;viewer.desktop;other.desktop;\n\\x69mage/png=gimp.desktop;\n\n"
            "[Default Applications]\nimage/png=gimp.desktop;\n# mine\ntext/plain=editor.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users);

  // A pin that the user has changed since is theirs now, and stays.
  fs::remove(list());
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  put_list("[Added Associations]\nimage/png=viewer.desktop;other.desktop;\nvideo/mp4=totem.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nvideo/mp4=totem.desktop;\n");
}

// A type whose line in the user's own list here names every application needs no pin (the
// pin would repeat it); one named in part by ~/.config's list is pinned all the same, as a
// reset there takes that line away while it is on. Whatever the user's line lists is kept
// for GIO where it does not give the application: a name that is not installed, or that
// the user took away in another list, is passed over and would let GIO fall through to our
// entry. Off takes out the line written, where it was written.
TEST_F(OpenWithChange, AUsersLineThatDoesNotGiveTheDefaultIsFollowedByOursRepeatingIt) {
  struct Case {
    const char* what;
    std::string users;
    std::string on;            // the list while on
    std::string config = "";  // the user's ~/.config/mimeapps.list
  };
  const std::string mp4 = "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\n";
  const Case cases[] = {
      {"a name that is not installed", "[Added Associations]\nimage/png=gone.desktop;\n",
       "[Added Associations]\n" + mp4 +
           "image/png=gone.desktop;\nimage/png=gone.desktop;viewer.desktop;other.desktop;\n"
           "\\x69mage/png=gone.desktop;\n"},
      {"two names, one line read", "[Added Associations]\nimage/png=viewer.desktop;\n\n[Added Associations]\n"
       "image/png=gone.desktop;x.desktop\n",
       "[Added Associations]\n" + mp4 + "image/png=viewer.desktop;\n\n[Added Associations]\n"
       "image/png=gone.desktop;x.desktop\nimage/png=gone.desktop;x.desktop;viewer.desktop;other.desktop;\n"
       "\\x69mage/png=gone.desktop;x.desktop;\n"},
      {"an earlier line of the user's says what ours says",
       "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;other.desktop;\nimage/png=gone.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=gone.desktop;viewer.desktop;other.desktop;\nimage/png=gone.desktop;\n"
       "image/png=gone.desktop;viewer.desktop;other.desktop;\n\\x69mage/png=gone.desktop;\n"},
      {"an empty line", "[Added Associations]\nimage/png=",
       "[Added Associations]\n" + mp4 + "image/png=\nimage/png=viewer.desktop;other.desktop;\n\\x69mage/png="},
      {"a line GLib unescapes", "[Added Associations]\nimage/png=a\\;b.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=a\\;b.desktop;\nimage/png=viewer.desktop;other.desktop;\n"
       "\\x69mage/png=\n"},
      {"every application listed", "[Added Associations]\nimage/png=gone.desktop;other.desktop;viewer.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=gone.desktop;other.desktop;viewer.desktop;\n"},
      {"every application listed, one in the user's config", "[Added Associations]\nimage/png=other.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=other.desktop;\nimage/png=other.desktop;viewer.desktop;\n"
       "\\x69mage/png=other.desktop;\n",
       "[Added Associations]\nimage/png=viewer.desktop;\n"},
      // The first listed, the next not: taking the first away would give the entry.
      {"the default listed alone", "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=gone.desktop;viewer.desktop;\n"
       "image/png=gone.desktop;viewer.desktop;other.desktop;\n\\x69mage/png=gone.desktop;viewer.desktop;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(folder_.path() / "config");
    if (!c.config.empty()) {
      fs::create_directories(folder_.path() / "config");
      write_file(folder_.path() / "config" / "mimeapps.list", c.config);
    }
    start_with(list(), {c.what, c.users});
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    EXPECT_EQ(read_file(list()), c.on);
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    EXPECT_EQ(read_file(list()), c.users);
  }
}

// Turned on again over an entry written before, the pins are planned as new ones: a pin of
// the record's form that did not repeat the user's line, and a pin that repeated a line
// the user has changed since, both give way to one that repeats the line as it is.
TEST_F(OpenWithChange, APinKeptFromBeforeIsPlannedAsANewOne) {
  struct Case {
    const char* what;
    std::string entry_record;  // the record lines of the entry in place
    std::string list_before;   // the list with that entry on
    std::string list_on;       // once on again
    std::string list_off;      // once off
  };
  const std::string mp4 = "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\n";
  const Case cases[] = {
      {"a pin that repeats nothing after the user's line", "X-Corvale-Kept-Associations=image/png=viewer.desktop;\n",
       "[Added Associations]\nimage/png=other.desktop;\nimage/png=viewer.desktop;\n",
       "[Added Associations]\n" + mp4 +
           "image/png=other.desktop;\nimage/png=other.desktop;viewer.desktop;\n\\x69mage/png=other.desktop;\n",
       "[Added Associations]\nimage/png=other.desktop;\n"},
      {"a user line edited since",
       "X-Corvale-Kept-Associations=image/png=gone.desktop\\;viewer.desktop;\n",
       "[Added Associations]\nimage/png=gone.desktop;new.desktop;\nimage/png=gone.desktop;viewer.desktop;\n",
       "[Added Associations]\n" + mp4 +
           "image/png=gone.desktop;new.desktop;\nimage/png=gone.desktop;new.desktop;viewer.desktop;\n"
           "\\x69mage/png=gone.desktop;new.desktop;\n",
       "[Added Associations]\nimage/png=gone.desktop;new.desktop;\n"},
  };
  associations_["image/png"] = {"viewer.desktop"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), {c.what, c.list_before});
    put_entry(*open_with_entry_text(kProgram) + c.entry_record);
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    EXPECT_EQ(read_file(list()), c.list_on);
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    EXPECT_EQ(read_file(list()), c.list_off);
  }
}

// The folder's cache is rebuilt whole by other tools (update-desktop-database), with our
// entry anywhere on a line: our entry is taken out of it all the same.
TEST_F(OpenWithChange, AFolderCacheRebuiltWhileOnLosesOnlyOurEntry) {
  start_with(cache(), {"the user's viewer listed", "[MIME Cache]\nimage/png=other.desktop;viewer.desktop;\n"});
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_NE(read_file(cache()).find("\nimage/png=other.desktop;viewer.desktop;app.corvale.studio.open-with.desktop;\n"),
            std::string::npos);
  write_file(cache(), "[MIME Cache]\nimage/png=app.corvale.studio.open-with.desktop;other.desktop;viewer.desktop;\n"
                      "video/mp4=app.corvale.studio.open-with.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeinfo.cache"});
  EXPECT_EQ(read_file(cache()), "[MIME Cache]\nimage/png=other.desktop;viewer.desktop;\n");
}

// xdg-mime's answer, where it would come from the user's cache (which tools rebuild with
// our entry first on a line), a later folder or the scan of entries (where ours would
// win), is pinned first in the user's defaults.list; an answer that differs under a menu
// prefix, in that prefix's defaults.list. Off takes them out again.
TEST_F(OpenWithChange, XdgMimeAnswersArePinnedWhereOurEntryWouldChangeThem) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> users;  // the user's files in the applications folder
    std::map<std::string, std::string> pins;   // the defaults.list files while on
    std::string prefix = "";
  };
  const std::string system_cache = "[MIME Cache]\nimage/png=sysviewer.desktop;\nimage/jpeg=;\n";
  const std::string kept = "[X-Corvale Kept Defaults]\n";
  const Case cases[] = {
      {"nothing of the user's", {}, {{"defaults.list", kept + "image/png=sysviewer.desktop;\n"}}},
      {"the user's cache lists theirs", {{"mimeinfo.cache", "[MIME Cache]\nimage/png=userviewer.desktop;\n"}},
       {{"defaults.list", kept + "image/png=userviewer.desktop;\n"}}},
      {"the user's cache line starts empty", {{"mimeinfo.cache", "[MIME Cache]\nimage/png=;userviewer.desktop;\n"}},
       {{"defaults.list", kept + "image/png=sysviewer.desktop;\n"}}},
      {"the user's defaults.list names it", {{"defaults.list", "[Default Applications]\nimage/png=mine.desktop;\n"}},
       {{"defaults.list", "[Default Applications]\nimage/png=mine.desktop;\n"}}},
      {"the user's defaults.list passes it on", {{"defaults.list", "[Default Applications]\nimage/png=;mine.desktop;\n"}},
       {{"defaults.list", kept + "image/png=sysviewer.desktop;\n[Default Applications]\nimage/png=;mine.desktop;\n"}}},
      {"the desktop's own cache names it", {{"xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=xfceviewer.desktop;\n"}},
       {{"defaults.list", kept + "image/png=sysviewer.desktop;\n"}}, "xfce-"},
      {"an entry of the user's that no cache lists",
       {{"myplayer.desktop", "[Desktop Entry]\nExec=p %f\nMimeType=video/quicktime;\n"}},
       {{"defaults.list", kept + "image/png=sysviewer.desktop;\nvideo/quicktime=myplayer.desktop;\n"}}},
      {"a system cache of the desktop's prefix", {},
       {{"defaults.list", kept + "image/png=sysviewer.desktop;\n"}, {"xfce-defaults.list", kept + "image/png=sysB.desktop;\n"}},
       "xfce-"},
  };
  put_system("mimeinfo.cache", system_cache);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), {c.what, std::nullopt});
    fs::remove(folder_.path() / "system" / "applications" / "xfce-mimeinfo.cache");
    if (c.what == std::string("a system cache of the desktop's prefix")) {
      put_system("xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=sysB.desktop;\n");
    }
    for (const auto& [name, text] : c.users) write_file(*place_.applications / name, text);
    place_.folders.menu_prefix = c.prefix;
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    for (const auto& [name, text] : c.pins) EXPECT_EQ(read_file(*place_.applications / name), text) << name;
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    std::vector<std::string> left;
    for (const auto& [name, text] : c.users) {
      EXPECT_EQ(read_file(*place_.applications / name), text) << name;
      left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testing::names_in(*place_.applications), left);
  }
}

// A change cut short (here: the desktop's check of the entry throws, the process gone
// from there on; a removal that could not finish) leaves its record beside the entry: the
// next change, or the next launch, takes back everything written for the entry, whether
// the user had the files it wrote in or it made them, so that the user's files are as they
// were, byte for byte, and no file made for it is left.
TEST_F(OpenWithChange, AChangeCutShortIsTakenBackByTheNextChangeOrLaunch) {
  const std::map<std::string, std::string> all = {{"mimeapps.list", "[Added Associations]\nimage/png=gone.desktop;\n"},
                                                  {"mimeinfo.cache", "[MIME Cache]\nimage/png=userviewer.desktop;\n"},
                                                  {"defaults.list", "[Default Applications]\ntext/plain=e.desktop;\n"}};
  put_system("mimeinfo.cache", "[MIME Cache]\nvideo/mp4=sysplayer.desktop;\n");
  struct Start {
    const char* what;
    std::vector<std::string> names;  // of `all`
  };
  const Start starts[] = {{"all the user's files", {"mimeapps.list", "mimeinfo.cache", "defaults.list"}},
                          {"none of them", {}},
                          {"only their list", {"mimeapps.list"}},
                          {"only their cache", {"mimeinfo.cache"}}};
  struct Cut {
    const char* what;
    bool on_before;         // the entry was on when the cut change began
    bool cut_adding;        // else a removal was cut
    bool finish_by_launch;  // else by the next change, off
  };
  const Cut cuts[] = {{"adding, then a change", false, true, false}, {"adding, then a launch", false, true, true},
                      {"adding again", true, true, false},           {"removing, then a change", true, false, false},
                      {"removing, then a launch", true, false, true}};
  struct Killed {};
  for (const Start& s : starts) {
    for (const Cut& c : cuts) {
      SCOPED_TRACE(std::string(s.what) + ": " + c.what);
      fs::remove_all(*place_.applications);
      fs::create_directories(*place_.applications);
      for (const std::string& name : s.names) write_file(*place_.applications / name, all.at(name));
      if (c.on_before) {
        ASSERT_TRUE(change_open_with_entry(place_, true).ok());
      }
      if (c.cut_adding) {
        // Killed once the pins and the entry are written, before the cache lists it. Over
        // an entry of ours, the desktop's associations changed since.
        if (c.on_before) associations_["image/png"] = {"other.desktop"};
        OpenWithPlace killed = place_;
        killed.launches = [](const fs::path&, const std::string&) -> bool { throw Killed{}; };
        EXPECT_THROW((void)change_open_with_entry(killed, true), Killed);
        associations_["image/png"] = {"viewer.desktop", "other.desktop"};
        EXPECT_TRUE(fs::exists(entry()));
      } else {
        // The cache cannot be read for a while (a folder stands in its place): the entry
        // is gone, the pins stay.
        fs::rename(cache(), folder_.path() / "cache");
        fs::create_directory(cache());
        EXPECT_FALSE(change_open_with_entry(place_, false).ok());
        fs::remove(cache());
        fs::rename(folder_.path() / "cache", cache());
        EXPECT_FALSE(fs::exists(entry()));
      }
      ASSERT_TRUE(fs::exists(change_record()));
      write_file(*place_.applications / ".corvale-mimeapps-AbC012", "a write cut short");
      if (c.finish_by_launch) {
        EXPECT_TRUE(taken_back(place_));
      } else {
        auto off = change_open_with_entry(place_, false);
        ASSERT_TRUE(off.ok()) << off.error();
        EXPECT_FALSE(off.value());
      }
      for (const std::string& name : s.names) EXPECT_EQ(read_file(*place_.applications / name), all.at(name)) << name;
      std::vector<std::string> names = s.names;
      std::sort(names.begin(), names.end());
      EXPECT_EQ(testing::names_in(*place_.applications), names);
      // Nothing left to finish; turning it on again works as ever.
      EXPECT_TRUE(taken_back(place_));
      ASSERT_TRUE(change_open_with_entry(place_, true).ok());
      ASSERT_FALSE(change_open_with_entry(place_, false).value());
      EXPECT_EQ(testing::names_in(*place_.applications), names);
    }
  }
}

// A cut change whose line was not written yet leaves a line of the user's that says what
// it would have said as it is.
TEST_F(OpenWithChange, ACutChangeTakesOutNoLineItDidNotWrite) {
  const std::string users = "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\nimage/png=gone.desktop;\n";
  put_list(users);
  ChangeRecord cut;
  cut.record.gio.pins = {{"image/png", "viewer.desktop", "gone.desktop;"}};
  cut.without_ours = {{"mimeapps.list", file_fingerprint(users)}};
  write_file(change_record(), change_record_text(cut));
  EXPECT_TRUE(taken_back(place_));
  EXPECT_EQ(read_file(list()), users);
  EXPECT_FALSE(fs::exists(change_record()));
}

// An entry whose record is of its [Default Applications] form kept the defaults there,
// where xdg-mime reads them too, and listed itself first on its own cache lines: turning
// it off takes that out, and adding again puts the pins as added associations in its place.
TEST_F(OpenWithChange, AnEntryOfTheDefaultApplicationsFormGoesCleanlyAndIsRewrittenWhenAddedAgain) {
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  const std::string users_cache = "[MIME Cache]\ntext/plain=editor.desktop;\n";
  auto put_defaults_form = [&] {
    put_entry(*open_with_entry_text(kProgram) + "X-Corvale-Kept-Defaults=image/png=viewer.desktop;\n"
              "X-Corvale-Kept-Defaults-Made=group\n");
    put_list(users_list + "[Default Applications]\nimage/png=viewer.desktop;\n");
    std::string cache = "[MIME Cache]\n";
    for (const char* type : {"image/png", "video/mp4"}) cache += type + std::string("=app.corvale.studio.open-with.desktop;\n");
    write_file(this->cache(), cache + users_cache.substr(std::string("[MIME Cache]\n").size()));
  };
  put_defaults_form();
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(read_file(cache()), users_cache);

  put_defaults_form();
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=viewer.desktop;other.desktop;\n\\x69mage/png=\n"
                               "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\ntext/plain=editor.desktop;\n");
  std::string on = read_file(cache());
  EXPECT_NE(on.find("\nimage/png=;app.corvale.studio.open-with.desktop;\n"), std::string::npos) << on;
  EXPECT_EQ(on.find("=app.corvale.studio"), std::string::npos) << on;
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(read_file(cache()), users_cache);
}

// A list kept from GLib before 2.41 may hold very long lines (thousands of applications
// no longer installed): the entry repeats them in its record, reads back as ours, and
// goes again with them.
TEST_F(OpenWithChange, ListsWithVeryLongLinesWorkBothWays) {
  auto ids = [](const std::string& name, int count) {
    std::string value;
    for (int i = 0; i < count; ++i) value += "org.example." + name + std::to_string(i) + ".desktop;";
    return value;
  };
  struct Case {
    const char* what;
    std::string list;
  };
  const Case cases[] = {
      {"one line of 5,000 ids", "[Added Associations]\nimage/png=" + ids("Gone", 5000) + "\n"},
      {"long lines for several types", "[Added Associations]\nimage/png=" + ids("A", 1500) + "\nvideo/mp4=" +
                                           ids("B", 1500) + "\naudio/mpeg=" + ids("C", 1500) + "\n"},
  };
  associations_["audio/mpeg"] = {"player.desktop"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), {c.what, c.list});
    auto on = change_open_with_entry(place_, true);
    ASSERT_TRUE(on.ok()) << on.error();
    EXPECT_TRUE(on.value());
    EXPECT_TRUE(explorer_integration_registered(place_));
    EXPECT_GT(fs::file_size(entry()), 65'536u);
    auto off = change_open_with_entry(place_, false);
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(off.value());
    EXPECT_EQ(read_file(list()), c.list);
    EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeapps.list"});
  }
}

// A record whose pins put, ahead of GIO's pin, the paths of the applications that KDE
// listed before it, and pinned a desktop's own first application in the user's list of
// that desktop. Off takes all of it out; on again writes pins as they are written now.
TEST_F(OpenWithChange, KdesPinsOfThePathsFormGoAndAreReplaced) {
  const std::string sys = (folder_.path() / "system" / "applications").string() + "/";
  const std::string users_kde_list = "# mine\n";
  auto put_paths_form = [&] {
    put_list("[Added Associations]\nimage/png=" + sys + "kviewer.desktop;viewer.desktop;\n"
             "video/mp4=org.example.Player.desktop;\n");
    write_file(*place_.applications / "kde-mimeapps.list",
               users_kde_list + "[Default Applications]\nimage/png=gwenview.desktop;\n");
    put_entry(*open_with_entry_text(kProgram) + "X-Corvale-Kept-Associations=image/png=" + sys +
              "kviewer.desktop\\;viewer.desktop;video/mp4=org.example.Player.desktop;\n"
              "X-Corvale-Kept-Associations-Made=file\n"
              "X-Corvale-Kept-Session-Defaults-kde=image/png=gwenview.desktop;\n"
              "X-Corvale-Session-Defaults-Made-kde=group\n");
  };
  put_paths_form();
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"kde-mimeapps.list"});
  EXPECT_EQ(read_file(*place_.applications / "kde-mimeapps.list"), users_kde_list);

  put_paths_form();
  ASSERT_TRUE(change_open_with_entry(place_, true).value());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=viewer.desktop;other.desktop;\n\\x69mage/png=\n"
                               "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\n");
  EXPECT_EQ(read_file(*place_.applications / "kde-mimeapps.list"), users_kde_list);
  EXPECT_EQ(written_key("X-Corvale-Kept-Session-Defaults-kde"), "");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"kde-mimeapps.list"});
}

// A change reads back whatever it wrote: a user's line of about 600 KB, which the pin
// repeats, makes a list of over 1 MiB, and a cache a few hundred bytes short of 1 MiB
// grows past it with our lines. Each goes on and off twice and comes back byte for byte;
// a change cut short over the long list is taken back by the next one.
TEST_F(OpenWithChange, FilesNearTheReadLimitGoOnAndOffAndBack) {
  std::string gone;
  for (int i = 0; i < 20'000; ++i) gone += "org.example.Gone" + std::to_string(i) + ".desktop;";
  std::string cache_text = "[MIME Cache]\n";
  for (int i = 0; cache_text.size() < 1'048'576 - 400; ++i) {
    cache_text += "text/x-type" + std::to_string(i) + "=org.example.Editor.desktop;\n";
  }
  struct Case {
    const char* what;
    fs::path path;
    std::string text;
  };
  const Case cases[] = {
      {"a line of 20,000 applications no longer installed", list(), "[Added Associations]\nimage/png=" + gone + "\n"},
      {"a cache a few hundred bytes short of the limit", cache(), cache_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(c.path, {c.what, c.text});
    for (int round = 0; round < 2; ++round) {
      auto on = change_open_with_entry(place_, true);
      ASSERT_TRUE(on.ok()) << on.error();
      EXPECT_TRUE(on.value());
      auto off = change_open_with_entry(place_, false);
      ASSERT_TRUE(off.ok()) << off.error();
      EXPECT_FALSE(off.value());
      EXPECT_EQ(read_file(c.path), c.text);
      EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{c.path.filename().string()});
    }
  }

  // On over the long line, then cut short as it went: the entry gone, its change record
  // left. The next change takes it back.
  start_with(list(), {"cut", cases[0].text});
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  ASSERT_GT(fs::file_size(list()), 1'048'576u);
  auto keys = read_desktop_entry(read_file(entry()));
  std::string record = "[Open With Change]\n";
  for (const auto& [key, value] : *keys) {
    if (key.starts_with("X-Corvale-") && key != "X-Corvale-Owner") record += key + "=" + value + "\n";
  }
  write_file(change_record(), record);
  fs::remove(entry());
  auto off = change_open_with_entry(place_, false);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(read_file(list()), cases[0].text);
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeapps.list"});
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
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeapps.list"});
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
  // With nothing to pin, the list is not needed.
  associations_.clear();
  EXPECT_TRUE(change_open_with_entry(place_, true).ok());
}

TEST_F(OpenWithChange, AFolderThatCannotBeMadeFailsWithoutLeavingAnything) {
  fs::create_directories(place_.applications->parent_path());
  write_file(*place_.applications, "a file where the folder goes");
  auto added = change_open_with_entry(place_, true);
  ASSERT_FALSE(added.ok());
  EXPECT_EQ(added.error(), "The system could not add the file manager action.");
  EXPECT_TRUE(fs::is_regular_file(*place_.applications));
  // Nothing to remove there either, nor a change to take back.
  EXPECT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_TRUE(taken_back(place_));
}

// On then off gives every list back as it was, to the byte and with its permissions. A
// list that its owner may not write is refused and left alone: judged by its mode, as
// root (who runs these tests in CI) may write it all the same.
TEST_F(OpenWithChange, OnThenOffGivesTheListBackByteForByteWithItsMode) {
  const FileAsFound cases[] = {
      {"no list", std::nullopt},
      {"an empty file", ""},
      {"no final line break", "[Added Associations]\nimage/png=gimp.desktop;"},
      {"a last line ended by a bare CR", "[Added Associations]\nimage/jpeg=a.desktop;\r"},
      // GLib splits lines at LF only: to it this is one comment.
      {"CR-only lines after a comment", "# saved by an old editor\rsecond line\r"},
      {"CRLF lines", "[Default Applications]\r\ntext/plain=editor.desktop;\r\n\r\n[Added Associations]\r\n"
                     "image/png=gimp.desktop;\r\n"},
      {"only an empty group", "[Added Associations]\n"},
      {"a comment before the empty group", "# my defaults\n[Added Associations]\n"},
      {"only the header, unended", "[Added Associations]"},
      {"the user's defaults and added associations",
       "[Default Applications]\nimage/png=gimp.desktop;\ntext/plain=editor.desktop;\n\n"
       "[Added Associations]\nvideo/mp4=totem.desktop;vlc.desktop;\n"},
      {"private", "[Added Associations]\nimage/png=gimp.desktop;\n", fs::perms(0600)},
      {"read-only", "[Added Associations]\nimage/png=gimp.desktop;\n", fs::perms(0444), true},
  };
  for (const FileAsFound& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), c);
    if (turned_on_as_expected(c)) {
      const KeyFile on(read_file(list()));
      auto read = on.entry_read("Added Associations", "video/mp4");
      ASSERT_TRUE(read);  // pinned while on
      EXPECT_TRUE(value_lists(read->item.value, "org.example.Player.desktop"));
      ASSERT_TRUE(change_open_with_entry(place_, false).ok());
    }
    if (HasFatalFailure()) return;
    expect_as_found(list(), c);
    EXPECT_EQ(testing::names_in(*place_.applications),
              c.text ? std::vector<std::string>{"mimeapps.list"} : std::vector<std::string>{});
  }
}

// The desktop knows a folder's entries only through its MIME cache: the entry is listed
// there, after the folder's own entries, and nothing else in it changes; off gives the
// cache back as it was, or takes away the one made for the entry.
TEST_F(OpenWithChange, TheFoldersMimeCacheGainsOnlyOurLinesAndGetsThemBack) {
  const std::string built = "[MIME Cache]\nimage/png=userviewer.desktop;\ntext/plain=usereditor.desktop;\n";
  const FileAsFound cases[] = {
      {"no cache", std::nullopt},
      {"built by the desktop's tool", built},
      {"no final line break", built.substr(0, built.size() - 1)},
      {"private", built, fs::perms(0600)},
      {"read-only", built, fs::perms(0444), true},
  };
  const std::string ours = "app.corvale.studio.open-with.desktop;";
  for (const FileAsFound& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(cache(), c);
    // An entry of the user's that the cache does not list yet stays unlisted.
    write_file(*place_.applications / "usereditor.desktop", "[Desktop Entry]\nExec=e %f\nMimeType=text/html;\n");
    if (!turned_on_as_expected(c)) {
      EXPECT_FALSE(fs::exists(entry()));
    } else {
      std::string on = read_file(cache());
      std::size_t listed = 0;
      for (std::size_t at = on.find(ours); at != std::string::npos; at = on.find(ours, at + 1)) ++listed;
      EXPECT_EQ(listed, 16u) << on;
      for (const char* type : {"image/jpeg=", "audio/x-wav=", "video/quicktime="}) {
        EXPECT_NE(on.find(std::string("\n") + type + ";" + ours), std::string::npos) << type;
      }
      if (c.text) {
        EXPECT_NE(on.find("\nimage/png=userviewer.desktop;" + ours), std::string::npos);
        EXPECT_NE(on.find("\ntext/plain=usereditor.desktop;"), std::string::npos);
      }
      EXPECT_EQ(on.find("text/html"), std::string::npos);
      ASSERT_TRUE(change_open_with_entry(place_, false).ok());
    }
    if (HasFatalFailure()) return;
    expect_as_found(cache(), c);
  }
}

// A list or cache that the desktop refuses whole would hold our lines in vain, and our
// entry would outrank every default: adding is refused, and nothing changes.
TEST_F(OpenWithChange, FilesTheDesktopDoesNotReadRefuseAddingAndStayAsTheyWere) {
  // As GLib's key files go: before the first group, only comments and blank lines.
  place_.reads_key_file = [](const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line == "\r" || line.front() == '#') continue;
      return line.front() == '[';
    }
    return true;
  };
  struct Case {
    const char* what;
    std::string name;
    std::string text;
  };
  const Case cases[] = {
      {"a list with a byte-order mark", "mimeapps.list", "\xEF\xBB\xBF[Added Associations]\nimage/png=a.desktop;\n"},
      {"a list with a stray line", "mimeapps.list", "defaults\n[Default Applications]\ntext/plain=e.desktop;\n"},
      {"a cache with a stray line", "mimeinfo.cache", "cache\n[MIME Cache]\ntext/plain=e.desktop;\n"},
      // xdg-mime's pins would go first in it, and make GLib read it.
      {"an older list with a key line before its group", "defaults.list",
       "text/plain=e.desktop;\n[Default Applications]\ntext/markdown=mine.desktop;\n"},
  };
  // xdg-mime finds PNG's application in the system's cache: it is pinned in defaults.list.
  put_system("mimeinfo.cache", "[MIME Cache]\nimage/png=sysviewer.desktop;\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = *place_.applications / c.name;
    start_with(path, {c.what, c.text});
    auto added = change_open_with_entry(place_, true);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error(), "The system could not add the file manager action.");
    EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{path.filename().string()});
    EXPECT_EQ(read_file(path), c.text);
  }
  // Comments and blank lines before the first group are read.
  start_with(list(), {"comments before the first group", "# mine\n\n[Added Associations]\nimage/png=a.desktop;\n"});
  EXPECT_TRUE(change_open_with_entry(place_, true).ok());
}

// Off sent while on runs, by another process of ours: the folder's lock keeps it out until
// on has finished, so the entry and the defaults kept for it agree. (The changes of one
// process run one at a time in their lane: ChangesSentTogetherRunInTheOrderSent.)
// While on, a launch follows what changed: GIO is asked of a view of the user's folder as
// it would be without anything of ours, and only the files whose text the new plan changes
// are written. With nothing changed, nothing is written, not even a time.
TEST_F(OpenWithChange, FollowingWritesOnlyWhatTheReadersNowAnswerDifferently) {
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  put_list(users_list);
  write_file(*place_.applications / "mine.desktop", "[Desktop Entry]\nExec=mine %f\nMimeType=text/plain;\n");
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(views_.back(), std::nullopt) << "nothing of ours there yet: GIO reads the folder itself";
  const auto on = files_as_written(*place_.applications);

  views_.clear();
  EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
  EXPECT_EQ(files_as_written(*place_.applications), on);
  EXPECT_TRUE(views_.empty()) << "nothing changed since it was planned: GIO is not asked";

  // The desktop's order changed: the list and the entry's record follow, the cache stays.
  installed("image/png", {"other.desktop", "viewer.desktop"});
  EXPECT_EQ(follow_open_with_entry(place_), Followed::rewritten);
  // GIO read the user's list and cache without our lines (the cache, which we made, not at
  // all), their own entry through a link, and not ours.
  ASSERT_EQ(views_.size(), 1u);
  ASSERT_TRUE(views_[0]);
  EXPECT_EQ(*views_[0], (std::map<std::string, std::string>{
                            {"mimeapps.list", users_list},
                            {"mine.desktop", "-> " + (*place_.applications / "mine.desktop").string()}}));
  EXPECT_EQ(testing::names_in(*place_.scratch), std::vector<std::string>{}) << "the view goes once asked";
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=other.desktop;viewer.desktop;\n\\x69mage/png=\n"
                               "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\ntext/plain=editor.desktop;\n");
  EXPECT_EQ(written_key("X-Corvale-Kept-Associations"),
            "image/png=other.desktop\\:viewer.desktop;video/mp4=org.example.Player.desktop;");
  const auto followed_files = files_as_written(*place_.applications);
  EXPECT_EQ(followed_files.at("mimeinfo.cache"), on.at("mimeinfo.cache"));
  EXPECT_EQ(followed_files.at("mine.desktop"), on.at("mine.desktop"));
  EXPECT_FALSE(fs::exists(change_record()));

  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(testing::names_in(*place_.applications), (std::vector<std::string>{"mimeapps.list", "mine.desktop"}));
}

// The entry's brief: what the readers read besides our lines, our files as we left them,
// the entry as left, and the rules it was planned by. While it holds, a follow-up plans
// nothing (GIO is not asked), and the kept brief is not written again. Our own writes
// leave it as it was; a change of the desktop's files, of how xdg-mime reads in the
// session, of the entry, or of our own lines (taken away, or put back from before "on"),
// does not. After a change that moves no pin, the next follow-up plans and writes nothing,
// and the one after it plans nothing.
TEST_F(OpenWithChange, FollowingPlansOncePerChangeOfWhatTheReadersRead) {
  put_system("mimeinfo.cache", "[MIME Cache]\nimage/png=sysviewer.desktop;\n");
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  put_list(users_list);
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  ASSERT_TRUE(fs::exists(*place_.brief_file));
  const auto kept = files_as_written(place_.brief_file->parent_path());
  EXPECT_EQ(read_file(entry()).find("Planned"), std::string::npos) << "no reader is told of the brief";
  const std::size_t asked = views_.size();
  for (int again = 0; again < 2; ++again) {
    EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
    EXPECT_EQ(views_.size(), asked);
  }
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(views_.size(), asked + 1) << "on again plans";
  EXPECT_EQ(files_as_written(place_.brief_file->parent_path()), kept) << "a brief that holds is not written again";

  // Our own rewrite of the pins: what the readers read is the same once written.
  installed("image/png", {"other.desktop"});
  EXPECT_EQ(follow_open_with_entry(place_), Followed::rewritten);
  const std::size_t rewritten = views_.size();
  EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
  EXPECT_EQ(views_.size(), rewritten);

  // A change that moves no pin (a package's trigger rewriting the system's cache): planned
  // once, nothing written; then nothing planned.
  const auto unmoved = files_as_written(*place_.applications);
  put_system("mimeinfo.cache", "[MIME Cache]\ntext/plain=unrelated.desktop;\nimage/png=sysviewer.desktop;\n");
  EXPECT_EQ(follow_open_with_entry(place_), Followed::unchanged);
  EXPECT_EQ(views_.size(), rewritten + 1);
  EXPECT_EQ(files_as_written(*place_.applications), unmoved);
  EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
  EXPECT_EQ(views_.size(), rewritten + 1);

  // A brief of a build that planned by other rules: planned once, then not again.
  std::string brief = read_file(*place_.brief_file);
  const std::string rules = " " + std::to_string(kPlanningRules) + "\n";
  ASSERT_TRUE(brief.ends_with(rules)) << brief;
  brief.replace(brief.size() - rules.size(), std::string::npos, " " + std::to_string(kPlanningRules - 1) + "\n");
  write_file(*place_.brief_file, brief);
  EXPECT_EQ(follow_open_with_entry(place_), Followed::unchanged);
  EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::string list_before_on = users_list;
  const Change changes[] = {
      {"an application installed", [&] { put_system("new.desktop", "[Desktop Entry]\nMimeType=image/png;\n"); }},
      {"a system cache rewritten", [&] { put_system("mimeinfo.cache", "[MIME Cache]\nimage/png=new.desktop;\n"); }},
      {"the user's list", [&] {
         write_file(list(), read_file(list()) + "[Removed Associations]\nimage/png=other.desktop;\n");
       }},
      {"the user's configuration", [&] {
         fs::create_directories(folder_.path() / "config");
         write_file(folder_.path() / "config" / "mimeapps.list", "[Removed Associations]\nimage/png=x;\n");
       }},
      {"an entry of the user's", [&] { write_file(*place_.applications / "mine.desktop", "[Desktop Entry]\n"); }},
      {"an entry of the user's whose name starts with a dot, which GLib reads",
       [&] { write_file(*place_.applications / ".hidden.desktop", "[Desktop Entry]\nMimeType=image/png;\n"); }},
      {"the session's menu prefix", [&] { place_.folders.menu_prefix = "xfce-"; }},
      {"the shell that runs xdg-mime", [&] { place_.folders.shell = XdgMimeShell::bash; }},
      {"the entry, rewritten by another copy of the app", [&] {
         write_file(entry(), read_file(entry()) + "# theirs\n");
       }},
      {"the user's MIME database", [&] {
         fs::create_directories(place_.folders.data_home / "mime");
         write_file(place_.folders.data_home / "mime" / "aliases", "image/x-png image/png\n");
       }},
      {"the system's MIME database", [&] {
         fs::create_directories(folder_.path() / "system" / "mime");
         write_file(folder_.path() / "system" / "mime" / "subclasses", "image/x-new image/png\n");
       }},
      // Our own lines taken away: the list the pins were in deleted, or put back as it was
      // before "on" (a restore from a backup), the cache that listed the entry deleted.
      {"the user's list deleted", [&] { fs::remove(list()); }},
      {"the user's list put back as before on", [&] { write_file(list(), list_before_on); }},
      {"the user's cache deleted", [&] { fs::remove(cache()); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    change.make();
    const std::size_t before = views_.size();
    const Followed followed = follow_open_with_entry(place_);
    EXPECT_NE(followed, Followed::failed);
    EXPECT_NE(followed, Followed::not_planned);
    EXPECT_EQ(views_.size(), before + 1) << "GIO asked anew";
    EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
    EXPECT_NE(read_file(list()).find("image/png=other.desktop;"), std::string::npos) << "the pins are back";
    EXPECT_NE(read_file(cache()).find("app.corvale.studio.open-with.desktop"), std::string::npos);
  }

  // Off forgets the brief: on again plans anew.
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_FALSE(fs::exists(*place_.brief_file));
}

// A follow-up plans from the files without anything of ours: xdg-mime's reading leaves
// the entry out too. Where only its scan of the entries answers a type (no list or cache
// names it), the entry, found first there, would otherwise be the answer, and the
// follow-up would take away the pin that keeps the system's application.
TEST_F(OpenWithChange, AFollowUpReadsXdgMimeWithoutTheEntry) {
  put_system("sysplayer.desktop", "[Desktop Entry]\nExec=p %f\nMimeType=video/quicktime;\n");
  const std::string pinned = "[X-Corvale Kept Defaults]\nvideo/quicktime=sysplayer.desktop;\n";
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(defaults_list()), pinned);
  put_system("unrelated.desktop", "[Desktop Entry]\nMimeType=text/plain;\n");
  EXPECT_EQ(follow_open_with_entry(place_), Followed::unchanged);
  EXPECT_EQ(read_file(defaults_list()), pinned);
}

// Other programs write the files beside the entry too: an installer rebuilds the user's
// cache, a settings dialog writes the user's list. Where one does while a change waits for
// GIO, or between the change's own writes, the change writes nothing over it: "on" plans
// again at once from what that program left (asking GIO again), a follow-up gives way to
// the next, and off takes out only our lines, leaving that program's write.
TEST_F(OpenWithChange, AnotherProgramsWriteMeanwhileIsKeptAndPlannedFrom) {
  const std::string their_cache = "[MIME Cache]\nimage/png=theirs.desktop;\n";
  const std::string their_list = "[Default Applications]\ntext/plain=theirs.desktop;\n";
  // xdg-mime's answer for this type comes from its scan of the entries: "on" pins it in
  // the user's defaults.list.
  put_system("sysplayer.desktop", "[Desktop Entry]\nExec=p %f\nMimeType=video/quicktime;\n");
  auto install_theirs = [&] {
    write_file(*place_.applications / "theirs.desktop", "[Desktop Entry]\nExec=t %f\nMimeType=image/png;\n");
    write_file(cache(), their_cache);
    associations_["image/png"] = {"theirs.desktop", "viewer.desktop", "other.desktop"};
  };
  struct Case {
    const char* what;
    bool following;                             // a follow-up, else turning on
    std::function<void()>* when;                // while GIO answers, or between the writes
    std::function<void()> write;                // the other program's write
    std::map<std::string, std::string> after;   // the user's files after off
    // What the follow-up answers: foiled where the write came before its own, rewritten
    // where it came after its last (the cache, which it did not change); the next one,
    // which that write's notice brings, plans from it.
    Followed first = Followed::foiled;
  };
  const Case cases[] = {
      {"an install while on waits for GIO", false, &while_gio_answers_, install_theirs, {{"mimeinfo.cache", their_cache}}},
      {"an install between on's writes", false, &while_entry_checked_, install_theirs,
       {{"mimeinfo.cache", their_cache}}},
      {"an install while a follow-up waits for GIO", true, &while_gio_answers_, install_theirs,
       {{"mimeinfo.cache", their_cache}}},
      {"an install between a follow-up's writes", true, &while_entry_checked_, install_theirs,
       {{"mimeinfo.cache", their_cache}}, Followed::rewritten},
      {"the user's list written while on waits for GIO", false, &while_gio_answers_,
       [&] { write_file(list(), their_list); }, {{"mimeapps.list", their_list}}},
      {"the user's defaults.list written while on waits for GIO", false, &while_gio_answers_,
       [&] { write_file(defaults_list(), their_list); }, {{"defaults.list", their_list}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(*place_.applications);
    fs::create_directories(*place_.applications);
    associations_["image/png"] = {"viewer.desktop", "other.desktop"};
    if (c.following) {
      ASSERT_TRUE(change_open_with_entry(place_, true).ok());
      installed("image/png", {"other.desktop", "viewer.desktop"});
    }
    *c.when = c.write;
    views_.clear();
    entry_checks_ = 0;
    if (c.following) {
      EXPECT_EQ(follow_open_with_entry(place_), c.first);
      EXPECT_EQ(follow_open_with_entry(place_), Followed::rewritten);
    } else {
      ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    }
    EXPECT_EQ(views_.size(), 2u) << "GIO asked again after the other program's write";
    if (c.when == &while_gio_answers_) {
      EXPECT_EQ(entry_checks_, 1) << "the plan that GIO's wait foiled wrote nothing: the files are looked at first";
    }
    EXPECT_TRUE(explorer_integration_registered(place_));
    EXPECT_FALSE(fs::exists(change_record()));
    if (c.after.contains("mimeinfo.cache")) {
      EXPECT_NE(read_file(cache()).find("image/png=theirs.desktop;app.corvale.studio.open-with.desktop;\n"),
                std::string::npos)
          << read_file(cache());
      EXPECT_NE(read_file(list()).find("image/png=theirs.desktop;viewer.desktop;other.desktop;\n"), std::string::npos)
          << read_file(list());
    }
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    for (const auto& [name, text] : c.after) EXPECT_EQ(read_file(*place_.applications / name), text) << name;
  }
}

// The last read before a replacement: a file written since the text that the new one was
// made from is not replaced, nor removed; one that is as read is.
TEST_F(OpenWithChange, AKeyFileWrittenSinceItWasReadIsNotReplaced) {
  fs::create_directories(*place_.applications);
  struct Theirs {
    const char* what;
    std::string bytes;
    bool renamed;  // written beside it and renamed over it, else into it
  };
  // A write of the very bytes that were read is one all the same (what was read may have
  // been half before it and half after): the file's stamp tells.
  const Theirs writes[] = {{"other bytes", "theirs", false}, {"the same bytes, renamed over it", "as read", true}};
  for (const Theirs& theirs : writes) {
    SCOPED_TRACE(theirs.what);
    write_file(list(), "as read");
    auto before = read_key_file(list(), kWrittenMaxBytes);
    ASSERT_TRUE(before);
    if (theirs.renamed) {
      write_file(folder_.path() / "theirs", theirs.bytes);
      fs::rename(folder_.path() / "theirs", list());
    } else {
      write_file(list(), theirs.bytes);
    }
    for (Made made : {Made::lines, Made::file}) {
      for (const std::string text : {"ours", ""}) {
        EXPECT_EQ(write_key_file(list(), ".t-", *before, text, made), KeyFileWrite::changed_meanwhile);
        EXPECT_EQ(read_file(list()), theirs.bytes);
      }
    }
  }
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeapps.list"});
  auto now = read_key_file(list(), kWrittenMaxBytes);
  EXPECT_EQ(write_key_file(list(), ".t-", *now, "ours", Made::lines), KeyFileWrite::written);
  EXPECT_EQ(read_file(list()), "ours");
  EXPECT_EQ(write_key_file(list(), ".t-", *read_key_file(list(), kWrittenMaxBytes), "", Made::file),
            KeyFileWrite::written);
  EXPECT_FALSE(fs::exists(list()));
}

// Nothing to follow where the entry is off, or is one of another copy of the program.
TEST_F(OpenWithChange, FollowingLeavesAnEntryThatIsOffOrStartsAnotherProgramAlone) {
  EXPECT_EQ(follow_open_with_entry(place_), Followed::off);
  EXPECT_FALSE(fs::exists(*place_.applications / "mimeapps.list"));
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  const auto on = files_as_written(*place_.applications);
  associations_["image/png"] = {"other.desktop"};
  OpenWithPlace another = place_;
  another.program = "/home/user/Apps/corvale-studio";
  EXPECT_EQ(follow_open_with_entry(another), Followed::off);
  EXPECT_EQ(files_as_written(*place_.applications), on);
}

// A follow-up cut short (the app killed mid-write) is taken back at the next launch, and
// the entry, which was on, is turned on again; so is it where that turning on again is cut
// short too, however many times in a row. The next change of the page is taken as it
// comes; off gives the user's files back byte for byte.
TEST_F(OpenWithChange, AFollowUpCutShortIsTakenBackAndTheEntryTurnedOnAgain) {
  struct Killed {};
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  const std::string users_cache = "[MIME Cache]\ntext/plain=editor.desktop;\n";
  OpenWithPlace killed = place_;
  killed.launches = [](const fs::path&, const std::string&) -> bool { throw Killed{}; };
  // The turnings on again after the first cut are cut where the desktop checks the entry,
  // or while GIO answers (after the take-back, which keeps the record that says the entry
  // was on).
  struct Row {
    int cuts;
    bool again_at_gio;
    bool then_off;
  };
  std::vector<Row> rows;
  for (int cuts : {1, 2, 3}) {
    for (bool again_at_gio : {false, true}) {
      if (cuts == 1 && again_at_gio) continue;
      for (bool then_off : {false, true}) rows.push_back({cuts, again_at_gio, then_off});
    }
  }
  for (const Row& row : rows) {
    {
      const auto [cuts, again_at_gio, then_off] = row;
      SCOPED_TRACE(std::to_string(cuts) + (again_at_gio ? " cuts, the later ones at GIO's answer" : " cuts") +
                   (then_off ? ", then turned off" : ", then a launch"));
      fs::remove_all(*place_.applications);
      fs::remove_all(folder_.path() / "system");
      put_list(users_list);
      write_file(cache(), users_cache);
      associations_["image/png"] = {"viewer.desktop"};
      ASSERT_TRUE(change_open_with_entry(place_, true).ok());
      installed("image/png", {"other.desktop"});
      for (int cut = 0; cut < cuts; ++cut) {
        if (cut > 0 && again_at_gio) {
          while_gio_answers_ = [] { throw Killed{}; };
          EXPECT_THROW((void)follow_open_with_entry(place_), Killed);
        } else {
          EXPECT_THROW((void)follow_open_with_entry(killed), Killed);
        }
        ASSERT_TRUE(fs::exists(change_record()));
      }
      if (then_off) {
        ASSERT_FALSE(change_open_with_entry(place_, false).value());
      } else {
        EXPECT_EQ(follow_open_with_entry(place_), Followed::rewritten);
        EXPECT_TRUE(explorer_integration_registered(place_));
        EXPECT_FALSE(fs::exists(change_record()));
        EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=other.desktop;\n\\x69mage/png=\n"
                                     "video/mp4=org.example.Player.desktop;\n\\x76ideo/mp4=\n"
                                     "text/plain=editor.desktop;\n");
        EXPECT_EQ(follow_open_with_entry(place_), Followed::not_planned);
        ASSERT_FALSE(change_open_with_entry(place_, false).value());
      }
      EXPECT_EQ(read_file(list()), users_list);
      EXPECT_EQ(read_file(cache()), users_cache);
      EXPECT_EQ(testing::names_in(*place_.applications), (std::vector<std::string>{"mimeapps.list", "mimeinfo.cache"}));
    }
  }
}

// The app ending while a follow-up plans writes nothing: neither its plan, nor the
// take-back of a follow-up cut short before it and the turning on again; the next launch
// does those.
TEST_F(OpenWithChange, AFollowUpWritesNothingOnceTheAppIsEnding) {
  struct Killed {};
  OpenWithPlace killed = place_;
  killed.launches = [](const fs::path&, const std::string&) -> bool { throw Killed{}; };
  OpenWithPlace ending = place_;
  ending.lock_wait.sleep = [](std::chrono::milliseconds) { return false; };
  for (bool cut_before : {false, true}) {
    SCOPED_TRACE(cut_before ? "a follow-up cut short before" : "a change to follow");
    fs::remove_all(*place_.applications);
    associations_["image/png"] = {"viewer.desktop"};
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    installed("image/png", {"other.desktop"});
    if (cut_before) {
      EXPECT_THROW((void)follow_open_with_entry(killed), Killed);
    }
    const auto left = files_as_written(*place_.applications);
    EXPECT_EQ(follow_open_with_entry(ending), Followed::failed);
    EXPECT_EQ(files_as_written(*place_.applications), left);
    EXPECT_EQ(follow_open_with_entry(place_), Followed::rewritten);
    EXPECT_TRUE(explorer_integration_registered(place_));
  }
}

// A take-back that does not finish (a file beside the entry briefly not a regular file)
// ends the change as failed, its record kept as it was, never written over by a later
// try: no line of ours is left that no record names, and off, once the file is back,
// gives the user's bytes back.
TEST_F(OpenWithChange, ATakeBackThatDoesNotFinishKeepsItsRecord) {
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  const std::string their_cache = "[MIME Cache]\nimage/png=theirs.desktop;\n";
  const fs::path aside = folder_.path() / "aside";
  put_list(users_list);
  // Between the writes of "on": another program rebuilds the cache (foiling the change),
  // and the list is a link for a moment, which the take-back does not write through.
  while_entry_checked_ = [&] {
    write_file(cache(), their_cache);
    fs::copy_file(list(), aside);
    fs::remove(list());
    fs::create_symlink(aside, list());
  };
  auto on = change_open_with_entry(place_, true);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), "The system could not add the file manager action.");
  EXPECT_EQ(views_.size(), 1u) << "no try after a take-back that did not finish";
  ASSERT_TRUE(fs::exists(change_record()));
  const std::string record = read_file(change_record());
  EXPECT_NE(record.find("image/png=viewer.desktop"), std::string::npos) << record;
  EXPECT_FALSE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(follow_open_with_entry(place_), Followed::failed);
  EXPECT_EQ(read_file(change_record()), record) << "not written over";

  fs::remove(list());
  fs::copy_file(aside, list());
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(read_file(cache()), their_cache);
  EXPECT_EQ(testing::names_in(*place_.applications), (std::vector<std::string>{"mimeapps.list", "mimeinfo.cache"}));
}

// "On" where another program writes a file beside the entry at every try: it gives up
// after its last try, takes back what it wrote and answers so; the entry is not left
// registered without its pins, and that program's writes stay.
TEST_F(OpenWithChange, OnFoiledAtEveryTryGivesUpAndLeavesNothing) {
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  std::function<void()>* whens[] = {&while_gio_answers_, &while_entry_checked_};
  for (std::function<void()>* when : whens) {
    SCOPED_TRACE(when == &while_gio_answers_ ? "while GIO answers" : "between the writes");
    fs::remove_all(*place_.applications);
    put_list(users_list);
    int writes = 0;
    std::function<void()> rebuild = [&] {
      write_file(cache(), "[MIME Cache]\nimage/png=theirs" + std::to_string(++writes) + ".desktop;\n");
      *when = rebuild;
    };
    *when = rebuild;
    views_.clear();
    auto on = change_open_with_entry(place_, true);
    *when = {};
    ASSERT_FALSE(on.ok());
    EXPECT_EQ(on.error(), "The system could not save the file manager action.");
    EXPECT_EQ(views_.size(), 4u);
    EXPECT_FALSE(explorer_integration_registered(place_));
    EXPECT_EQ(read_file(list()), users_list);
    EXPECT_EQ(read_file(cache()), "[MIME Cache]\nimage/png=theirs" + std::to_string(writes) + ".desktop;\n");
    EXPECT_EQ(testing::names_in(*place_.applications), (std::vector<std::string>{"mimeapps.list", "mimeinfo.cache"}));
  }
}

// KConfig keeps the first line of a key after a line "[$i]": where that would put the pin
// in place of its KConfig line, turning on is refused before any write.
TEST_F(OpenWithChange, AListWhoseKconfigLinesKdeWouldNotReadRefusesAdding) {
  const FileAsFound cases[] = {
      {"[$i] first", "[$i]\n[Added Associations]\nimage/png=mine.desktop;\n", fs::perms(0644), true},
      {"[$i] between the groups", "[Default Applications]\nx/y=a;\n[$i]\n[Added Associations]\n", fs::perms(0644),
       true},
      {"[$i] after the pins' group", "[Added Associations]\nimage/png=mine.desktop;\n[$i]\n[Default Applications]\n",
       fs::perms(0644), false},
  };
  for (const FileAsFound& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), c);
    if (turned_on_as_expected(c)) {
      EXPECT_NE(read_file(list()).find("\\x69mage/png=mine.desktop;\n"), std::string::npos);
      ASSERT_FALSE(change_open_with_entry(place_, false).value());
    }
    expect_as_found(list(), c);
    EXPECT_FALSE(fs::exists(entry()));
  }
}

TEST_F(OpenWithChange, AChangeOfAnotherProcessWaitsForTheFoldersLock) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  std::promise<void> off_done;
  std::future<void> off_finished = off_done.get_future();
  std::atomic<bool> paused = false;
  std::thread off;
  bool waited = false;
  auto desktop = place_.associated_apps;
  OpenWithPlace turning_off = place_;
  turning_off.lock_wait = {.tries = std::numeric_limits<int>::max(), .pause = std::chrono::milliseconds(1),
                           .sleep = [&paused](std::chrono::milliseconds pause) {
                             paused = true;
                             std::this_thread::sleep_for(pause);
                             return true;
                           }};
  place_.associated_apps = [&](std::span<const std::string_view> types, const std::optional<fs::path>& data_home,
                               const WaitPause& pause) {
    if (!off.joinable()) {
      off = std::thread([&] {
        EXPECT_TRUE(change_open_with_entry(turning_off, false).ok());
        off_done.set_value();
      });
      // Until it is seen pausing for the lock, or has run through (which it must not).
      auto finished = [&off_finished] {
        return off_finished.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      };
      EXPECT_TRUE(testing::turn_until([&] { return finished() || paused; }, [] {}));
      waited = !finished();
    }
    return desktop(types, data_home, pause);
  };
  auto added = change_open_with_entry(place_, true);
  off.join();
  EXPECT_TRUE(waited) << "the second change ran while the first held the folder";
  ASSERT_TRUE(added.ok()) << added.error();
  // Off came last: nothing of ours is left, neither the entry nor a pin.
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
}

// A process that keeps the folder's lock (one that hangs) is waited for only so many
// pauses: the change then fails and changes nothing; once the lock is let go, it works.
TEST_F(OpenWithChange, AChangeGivesUpOnAFolderThatAnotherProcessKeepsLocked) {
  int pauses = 0;
  place_.lock_wait = {.tries = 20, .pause = std::chrono::milliseconds(250),
                      .sleep = [&pauses](std::chrono::milliseconds pause) {
                        EXPECT_EQ(pause, std::chrono::milliseconds(250));
                        ++pauses;
                        return true;
                      }};
  const std::string users = "[Added Associations]\nimage/png=gimp.desktop;\n";
  put_list(users);
  const int held = ::open(place_.applications->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // another open file: to flock, another holder
  for (bool enabled : {true, false}) {
    pauses = 0;
    auto changed = change_open_with_entry(place_, enabled);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error(), enabled ? "The system could not add the file manager action."
                                       : "The system could not remove the file manager action. Please try again.");
    EXPECT_EQ(pauses, 19);
    EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeapps.list"});
    EXPECT_EQ(read_file(list()), users);
  }
  ::close(held);
  pauses = 0;
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_TRUE(explorer_integration_registered(place_));
  EXPECT_EQ(pauses, 0);
}

// The page's calls of the command through the dispatcher, on the real runtime: the
// desktop is the fake platform's, the applications folder this test's own.
class OpenWithCommand : public testing::AppFixture {
 protected:
  OpenWithCommand()
      : data_("XDG_DATA_HOME", folder_.path().string()),
        system_("XDG_DATA_DIRS", (folder_.path() / "system").string()) {
    platform_.associations = {{"image/png", {"viewer.desktop"}}, {"video/mp4", {"org.example.Player.desktop"}}};
  }
  fs::path entry() const { return folder_.path() / "applications" / "app.corvale.studio.open-with.desktop"; }
  fs::path list() const { return folder_.path() / "applications" / "mimeapps.list"; }

  // Sends the changes in one turn of the main thread, as a page's calls sent together
  // arrive (their JSON still as text).
  std::vector<std::shared_ptr<CapturedReply>> send(const std::vector<bool>& changes) {
    auto window = platform_.find_window("main");
    if (!window) window = platform_.add_window("main", "https://www.corvale.app/");
    std::vector<std::shared_ptr<CapturedReply>> replies;
    for (bool enabled : changes) {
      replies.push_back(std::make_shared<CapturedReply>());
      CommandCall call{"desktop_explorer_integration", "https://www.corvale.app/", Json(), {}, window, replies.back()};
      call.unread_json = enabled ? R"({"enabled":true})" : R"({"enabled":false})";
      app_.dispatcher().handle(std::move(call));
    }
    return replies;
  }
  // Their answers, in the order sent.
  std::vector<Reply> answers_to(const std::vector<std::shared_ptr<CapturedReply>>& replies) {
    std::vector<Reply> answers;
    for (auto& reply : replies) answers.push_back(wait_for(*reply).value_or(Rejection{"no reply"}));
    return answers;
  }
  std::vector<Reply> send_together(const std::vector<bool>& changes) { return answers_to(send(changes)); }

  TempFolder folder_;
  testing::ScopedEnv data_;
  testing::ScopedEnv system_;
};

// A quick double toggle: each answer says what its own change did, and the change sent
// last decides what is left, the entry and the defaults kept for it together.
TEST_F(OpenWithCommand, ChangesSentTogetherRunInTheOrderSent) {
  for (int round = 0; round < 40; ++round) {
    for (const std::vector<bool>& changes : {std::vector<bool>{false, true}, std::vector<bool>{true, false}}) {
      SCOPED_TRACE(::testing::Message() << "round " << round << ", last " << changes.back());
      std::vector<Reply> answers = send_together(changes);
      ASSERT_EQ(answers.size(), 2u);
      for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_TRUE(std::holds_alternative<Json>(answers[i])) << rejection(answers[i]);
        EXPECT_EQ(std::get<Json>(answers[i]), Json(changes[i])) << "answer " << i;
      }
      const bool on = changes.back();
      ASSERT_EQ(fs::exists(entry()), on);
      // The defaults kept for the entry stand exactly while it does.
      EXPECT_EQ(fs::exists(list()), on);
      if (on) {
        auto written = read_desktop_entry(read_file(entry()));
        ASSERT_TRUE(written);
        for (const Pin& pin : read_pins_record(written->at("X-Corvale-Kept-Associations"))) {
          EXPECT_NE(read_file(list()).find(pin.type + "=" + pin.app + ";\n"), std::string::npos) << pin.type;
        }
      }
    }
  }
}

// While a change waits for a folder that another process keeps locked, the changes sent
// after it wait their turn without a thread: other blocking work still runs. Once the lock
// is let go they run in the order sent.
TEST_F(OpenWithCommand, ChangesWaitingTheirTurnHoldNoThread) {
  fs::create_directories(folder_.path() / "applications");
  const int held = ::open((folder_.path() / "applications").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false;
    bool open = false;
  };
  auto gate = std::make_shared<Gate>();
  app_.explorer().lock_wait = {.tries = 2, .pause = std::chrono::milliseconds(1), .sleep = [gate](auto) {
                                 std::unique_lock lock(gate->mutex);
                                 gate->paused = true;
                                 gate->changed.notify_all();
                                 gate->changed.wait(lock, [&] { return gate->open; });
                                 return true;
                               }};
  // More changes than the blocking pool has threads.
  std::vector<bool> changes;
  for (std::size_t i = 0; i <= Runtime::kMaxBlockingThreads + 5; ++i) changes.push_back(i % 2 == 0);
  auto replies = send(changes);
  ASSERT_TRUE(run_posted_until([&] {
    std::lock_guard lock(gate->mutex);
    return gate->paused;
  }));
  auto other = std::async(std::launch::async, [this] { return runtime_.run_blocking([] { return 7; }); });
  ASSERT_EQ(other.wait_for(testing::kHangGuard), std::future_status::ready) << "the blocking pool is held";
  EXPECT_EQ(other.get(), 7);

  ::close(held);
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->changed.notify_all();
  std::vector<Reply> answers = answers_to(replies);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<Json>(answers[i])) << i << ": " << rejection(answers[i]);
    EXPECT_EQ(std::get<Json>(answers[i]), Json(changes[i])) << i;
  }
  EXPECT_EQ(fs::exists(entry()), changes.back());
}

// ---------------------------------------------------------------------------------------
// The wait for the folder's lock as the app ends: a pause that says stop ends it, and the
// explorer's pauses are the runtime's, which say stop once it shuts down.

// The applications folder's lock, held as another program holds it: by an open file of
// the folder other than the change's own.
class LockHeldElsewhere {
 public:
  explicit LockHeldElsewhere(const fs::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) ::close(std::exchange(fd_, -1));
  }
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;
  ~LockHeldElsewhere() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Each road that takes the lock gives up at the first pause that says stop, without a
// change, instead of pausing on to the end of its tries.
TEST(OpenWithLockWait, APauseThatSaysStopEndsTheWaitAtOnce) {
  TempFolder folder;
  OpenWithPlace place;
  place.program = kProgram;
  place.applications = folder.path() / "applications";
  fs::create_directories(*place.applications);
  LockHeldElsewhere other(*place.applications);
  ASSERT_TRUE(other.held());
  int pauses = 0;
  place.lock_wait = {.tries = 100, .pause = std::chrono::milliseconds(50),
                     .sleep = [&pauses](std::chrono::milliseconds) { return ++pauses < 3; }};
  struct Case {
    const char* what;
    std::function<bool()> change;  // true when it went through
  };
  const Case cases[] = {
      {"turning on", [&place] { return change_open_with_entry(place, true).ok(); }},
      {"turning off", [&place] { return change_open_with_entry(place, false).ok(); }},
      {"taking back a change cut short", [&place] { return taken_back(place); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pauses = 0;
    EXPECT_FALSE(c.change());
    EXPECT_EQ(pauses, 3) << "paused on after the stop";
    EXPECT_EQ(testing::names_in(*place.applications), std::vector<std::string>{});
  }
}

// Notices that go on without a pause, and follow-ups foiled by other programs' writes,
// make the next follow-up wait longer (twice as long each time, at most 30 s); a pause in
// the notices still starts one after a second, and ends the longer waits. The time is the
// caller's.
TEST(NoticeSettlingTest, StreamsAndFoiledFollowUpsWaitLongerUntilTheNoticesPause) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  NoticeSettling settling;
  NoticeSettling::Clock::time_point now{};
  // Notices every half second from now on: how many seconds until the follow-up. Or, with
  // `pausing`, one notice, then none.
  auto follow_up_after = [&](bool pausing) {
    EXPECT_TRUE(settling.notice(now));
    const auto first = now;
    for (int second = 1; second <= 60; ++second) {
      if (!pausing) {
        EXPECT_FALSE(settling.notice(first + seconds(second) - milliseconds(500)));
      }
      now = first + seconds(second);
      if (settling.step(now) == NoticeSettling::Step::follow_up) return second;
    }
    return -1;
  };
  struct Row {
    const char* what;
    bool pausing;
    bool foiled;  // the follow-up was foiled
    int seconds;
  };
  const Row rows[] = {
      {"a stream", false, false, 4},
      {"the stream goes on", false, false, 8},
      {"and on", false, false, 16},
      {"and on", false, false, 30},
      {"and on", false, true, 30},
      {"a pause, however long the waits had grown", true, true, 1},
      {"a stream after a foiled follow-up", false, false, 8},
      {"a pause", true, false, 1},
      {"a stream after a pause", false, false, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(follow_up_after(row.pausing), row.seconds);
    if (row.foiled) settling.foiled();
  }
}

class OpenWithAtTheEnd : public testing::AppFixture {
 protected:
  OpenWithAtTheEnd()
      : data_("XDG_DATA_HOME", folder_.path().string()),
        data_dirs_("XDG_DATA_DIRS", (folder_.path() / "system").string()),
        config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()),
        config_dirs_("XDG_CONFIG_DIRS", (folder_.path() / "system-config").string()) {}
  fs::path applications() const { return folder_.path() / "applications"; }
  // Waits until what the lane of changes held when called has run.
  void until_the_lane_has_run() { until_run(app_.explorer().changes); }
  // The same for the lane that re-arms the desktop's watch.
  void until_rearmed() { until_run(app_.explorer().rearms); }
  void until_run(BlockingLane& lane) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    runtime_.run_blocking_in(lane, [done] { *done = true; });
    ASSERT_TRUE(run_posted_until([&] { return done->load(); }));
  }
  std::size_t gio_asked() {
    std::lock_guard lock(platform_.association_mutex);
    return platform_.data_homes_asked.size();
  }

  // Sends the changes in one turn of the main thread, as a page's calls sent together arrive.
  void send(const std::vector<bool>& changes) {
    auto window = platform_.add_window("main", "https://www.corvale.app/");
    for (bool enabled : changes) {
      CommandCall call{"desktop_explorer_integration", "https://www.corvale.app/", Json(), {}, window,
                       std::make_shared<CapturedReply>()};
      call.unread_json = enabled ? R"({"enabled":true})" : R"({"enabled":false})";
      app_.dispatcher().handle(std::move(call));
    }
  }

  TempFolder folder_;
  testing::ScopedEnv data_;
  testing::ScopedEnv data_dirs_;
  testing::ScopedEnv config_;
  testing::ScopedEnv config_dirs_;
};

// At start-up, and once the desktop's notices that applications or their associations
// changed have settled, the entry follows. Notices that come together make one follow-up:
// it starts once they have paused for a moment (the watch re-armed meanwhile, to learn
// whether they go on), and at the latest a few seconds after the first, however long they
// go on. A follow-up after a notice of nothing that the readers read besides our lines
// (our own writes) plans nothing. The time is the explorer's own clock.
TEST_F(OpenWithAtTheEnd, NoticesThatComeTogetherMakeOneFollowUp) {
  using std::chrono::milliseconds;
  auto now = std::make_shared<NoticeSettling::Clock::time_point>();
  app_.explorer().now = [now] { return *now; };
  // When the timer of the main loop set last is due, by that clock.
  std::optional<NoticeSettling::Clock::time_point> due;
  auto note_timer = [&] {
    if (!due && !platform_.timers.empty()) due = *now + platform_.timers.front().delay;
  };
  auto notice = [&] {
    platform_.applications_changed();
    until_rearmed();
    note_timer();
  };
  // The clock moved on to `until`, each timer due by then run in turn.
  auto run_timers_until = [&](NoticeSettling::Clock::time_point until) {
    while (due && *due <= until) {
      *now = *std::exchange(due, std::nullopt);
      platform_.run_timers();
      until_rearmed();
      note_timer();
    }
    *now = until;
  };
  platform_.associations = {{"image/png", {"viewer.desktop", "other.desktop"}}};
  follow_explorer_changes(app_.explorer());
  ASSERT_TRUE(platform_.applications_changed);
  until_the_lane_has_run();
  EXPECT_EQ(gio_asked(), 0u) << "off: nothing to follow";
  EXPECT_EQ(platform_.applications_read, 0);

  Reply on = call("desktop_explorer_integration", Json{{"enabled", true}});
  ASSERT_TRUE(std::holds_alternative<Json>(on)) << rejection(on);
  EXPECT_EQ(std::get<Json>(on), Json(true));
  EXPECT_EQ(gio_asked(), 1u);
  EXPECT_GE(platform_.applications_read, 1) << "the desktop read, so that it tells of the next change";

  // The notice of our own writes: the watch re-armed at once, one follow-up once the
  // notices have paused for a second, which plans nothing.
  int read = platform_.applications_read;
  notice();
  EXPECT_EQ(platform_.applications_read, read + 1);
  ASSERT_EQ(platform_.timers.size(), 1u);
  EXPECT_EQ(platform_.timers.front().delay, milliseconds(1000));
  until_the_lane_has_run();
  EXPECT_EQ(platform_.applications_read, read + 1) << "no follow-up before the pause";
  run_timers_until(*now + milliseconds(1000));
  until_the_lane_has_run();
  EXPECT_EQ(platform_.applications_read, read + 2);
  EXPECT_TRUE(platform_.timers.empty());
  EXPECT_EQ(gio_asked(), 1u);

  // An application of the user's installed, then ten more notices a tenth of a second
  // apart (a program saving its settings in a configuration folder), each let through to
  // the lanes: one follow-up, once they have paused.
  write_file(applications() / "mine.desktop", "[Desktop Entry]\nExec=mine %f\nMimeType=image/png;\n");
  platform_.associations["image/png"] = {"mine.desktop", "viewer.desktop", "other.desktop"};
  read = platform_.applications_read;
  const auto first = *now;
  for (int i = 0; i < 10; ++i) {
    notice();
    until_the_lane_has_run();
    *now += milliseconds(90);
  }
  run_timers_until(first + milliseconds(3000));
  until_the_lane_has_run();
  EXPECT_EQ(platform_.applications_read, read + 3) << "re-armed at the first notice and after a second; one follow-up";
  ASSERT_EQ(gio_asked(), 2u);
  {
    std::lock_guard lock(platform_.association_mutex);
    EXPECT_TRUE(platform_.data_homes_asked.back()) << "GIO read a view without our lines";
  }
  EXPECT_NE(read_file(applications() / "mimeapps.list").find("image/png=mine.desktop;viewer.desktop;other.desktop;\n"),
            std::string::npos);

  // Notices that never pause, every half second: followed four seconds after the first
  // all the same (and again, later and later, while they go on).
  platform_.associations["image/png"] = {"viewer.desktop", "mine.desktop", "other.desktop"};
  write_file(applications() / "mine.desktop", "[Desktop Entry]\nExec=mine %f\nMimeType=image/png;image/gif;\n");
  const auto stream = *now;
  for (int half_seconds = 0; half_seconds <= 16; ++half_seconds) {
    run_timers_until(stream + milliseconds(500) * half_seconds);
    until_the_lane_has_run();
    if (half_seconds == 7) {
      EXPECT_EQ(gio_asked(), 2u) << "not before four seconds";
    } else if (half_seconds == 8) {
      EXPECT_EQ(gio_asked(), 3u) << "four seconds after the first notice";
    }
    notice();
  }
  EXPECT_NE(read_file(applications() / "mimeapps.list").find("image/png=viewer.desktop;mine.desktop;other.desktop;\n"),
            std::string::npos);

  // Off: the desktop's notices re-arm no watch, and the follow-up after them reads nothing.
  run_timers_until(*now + milliseconds(5000));
  until_the_lane_has_run();
  Reply off = call("desktop_explorer_integration", Json{{"enabled", false}});
  ASSERT_TRUE(std::holds_alternative<Json>(off)) << rejection(off);
  read = platform_.applications_read;
  const std::size_t asked_before_off = gio_asked();
  notice();
  run_timers_until(*now + milliseconds(1000));
  until_the_lane_has_run();
  EXPECT_EQ(platform_.applications_read, read);
  EXPECT_EQ(gio_asked(), asked_before_off);
}

// The app ends while changes wait behind a folder that another program keeps locked: the
// change waiting for the lock stops at the shutdown, those queued behind it never run.
TEST_F(OpenWithAtTheEnd, ShutdownStopsTheChangeWaitingForTheLockAndDropsTheRest) {
  fs::create_directories(applications());
  LockHeldElsewhere other(applications());
  ASSERT_TRUE(other.held());
  struct Pauses {
    std::mutex mutex;
    int begun = 0;
    std::vector<bool> answers;  // what each pause said: true to go on
  };
  auto pauses = std::make_shared<Pauses>();
  // The explorer's own pause, watched; one that the shutdown did not end would run out
  // only after the hang guard.
  auto explorers_pause = app_.explorer().lock_wait.sleep;
  ASSERT_TRUE(explorers_pause);
  app_.explorer().lock_wait = {
      .tries = 2, .pause = testing::kHangGuard, .sleep = [pauses, explorers_pause](std::chrono::milliseconds pause) {
        {
          std::lock_guard lock(pauses->mutex);
          ++pauses->begun;
        }
        bool go_on = explorers_pause(pause);
        std::lock_guard lock(pauses->mutex);
        pauses->answers.push_back(go_on);
        return go_on;
      }};
  send({true, false, true});
  ASSERT_TRUE(run_posted_until([&] {
    std::lock_guard lock(pauses->mutex);
    return pauses->begun > 0;
  }));

  runtime_.shutdown();
  std::lock_guard lock(pauses->mutex);
  EXPECT_EQ(pauses->answers, std::vector<bool>{false}) << "one pause, ended by the shutdown";
  EXPECT_EQ(testing::names_in(applications()), std::vector<std::string>{});
}

// The app ends while a change waits for the desktop's associations (the program that reads
// them hangs): the wait is handed the runtime's pause, which the shutdown stops, and the
// change writes nothing.
TEST_F(OpenWithAtTheEnd, ShutdownStopsTheChangeWaitingForTheDesktopsAssociations) {
  fs::create_directories(applications());
  struct Asked {
    std::mutex mutex;
    int begun = 0;
    std::vector<std::optional<bool>> answers;  // what each pause said; nothing: no pause handed
  };
  auto asked = std::make_shared<Asked>();
  platform_.while_associating = [asked](const WaitPause& pause) {
    {
      std::lock_guard lock(asked->mutex);
      ++asked->begun;
    }
    // A desktop that never answers: only a stop ends this before the hang guard.
    std::optional<bool> go_on = pause ? std::optional<bool>(pause(testing::kHangGuard)) : std::nullopt;
    std::lock_guard lock(asked->mutex);
    asked->answers.push_back(go_on);
    return go_on.value_or(false);
  };
  send({true, false});
  ASSERT_TRUE(run_posted_until([&] {
    std::lock_guard lock(asked->mutex);
    return asked->begun > 0;
  }));

  runtime_.shutdown();
  std::lock_guard lock(asked->mutex);
  EXPECT_EQ(asked->answers, std::vector<std::optional<bool>>{false}) << "one wait, ended by the shutdown";
  EXPECT_EQ(testing::names_in(applications()), std::vector<std::string>{});
}

}  // namespace
}  // namespace corvale
