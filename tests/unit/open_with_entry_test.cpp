#include "files/open_with_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <limits>
#include <map>
#include <sstream>
#include <thread>
#include <utility>

#include "app_fixture.h"
#include "files/mime_cache.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::CapturedReply;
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

// Our lines go into [Added Associations], which GIO reads and xdg-mime does not.
TEST(KeptDefaults, OurLinesGoInAndComeOutWithoutTouchingTheRest) {
  const std::vector<KeptDefault> kept = {{"image/png", "viewer.desktop"}, {"video/mp4", "player.desktop"}};
  const std::string ours = "image/png=viewer.desktop;\nvideo/mp4=player.desktop;\n";
  struct Case {
    const char* what;
    std::string list;
    std::string with;  // the list with our lines; without them it is `list` again
    Made made;
  };
  const std::string other = "[Default Applications]\nimage/png=a.desktop;\n";
  const std::string theirs = "# top\n[Added Associations]\ntext/plain=e.desktop;\n\n[Removed Associations]\n";
  const Case cases[] = {
      {"no list", "", "[Added Associations]\n" + ours, Made::group},
      {"another group", other, other + "[Added Associations]\n" + ours, Made::group},
      {"no final line break", "[A]\nx/y=a;", "[A]\nx/y=a;\n[Added Associations]\n" + ours.substr(0, ours.size() - 1),
       Made::group},
      {"a last line ended by a bare CR", "[A]\nx/y=a;\r",
       "[A]\nx/y=a;\r\n[Added Associations]\n" + ours.substr(0, ours.size() - 1), Made::group},
      {"the group there", theirs,
       "# top\n[Added Associations]\n" + ours + "text/plain=e.desktop;\n\n[Removed Associations]\n", Made::lines},
      {"an empty group there", "[Added Associations]\n\n" + other, "[Added Associations]\n" + ours + "\n" + other,
       Made::lines},
      {"only the header, unended", "[Added Associations]", "[Added Associations]\n" + ours.substr(0, ours.size() - 1),
       Made::lines},
      {"lines ended CRLF", "[Added Associations]\r\nx/y=a;\r\n",
       "[Added Associations]\r\nimage/png=viewer.desktop;\r\nvideo/mp4=player.desktop;\r\nx/y=a;\r\n", Made::lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFileEdit edit = with_kept_defaults(c.list, kept);
    EXPECT_EQ(edit.text, c.with);
    EXPECT_EQ(edit.made, c.made);
    EXPECT_EQ(types_named(edit.text, kAddedAssociations).count("video/mp4"), 1u);
    EXPECT_EQ(without_kept_defaults(edit.text, kept, edit.made), c.list);
  }
  // Only a line that still says what we wrote goes, in any group of that name; keys may
  // be spaced out. A group we made stays while something else is in it.
  EXPECT_EQ(without_kept_defaults("[Added Associations]\nimage/png=other.desktop;\n"
                                  "[Default Applications]\nvideo/mp4=player.desktop;\n"
                                  "[Added Associations]\nvideo/mp4 = player.desktop;\n",
                                  kept, Made::group),
            "[Added Associations]\nimage/png=other.desktop;\n[Default Applications]\nvideo/mp4=player.desktop;\n");
  EXPECT_EQ(without_kept_defaults("[Added Associations]\n# mine\nimage/png=viewer.desktop;\n", kept, Made::file),
            "[Added Associations]\n# mine\n");
  // Earlier builds wrote them into [Default Applications].
  EXPECT_EQ(without_kept_defaults("[Added Associations]\nvideo/mp4=player.desktop;\n"
                                  "[Default Applications]\nimage/png=viewer.desktop;\nvideo/mp4=player.desktop;\n",
                                  kept, Made::group, kDefaultApplications),
            "[Added Associations]\nvideo/mp4=player.desktop;\n");
  EXPECT_EQ(types_named("[Default Applications]\n#a/b=c\n x/y = z\n[Other]\np/q=r\n", kDefaultApplications),
            std::set<std::string>{"x/y"});
}

// What the two readers of a cache take from it for a type: xdg-mime the first id of the
// first line that names it (none when that is empty); GLib the ids of the last line of
// that key in the [MIME Cache] groups.
std::optional<std::string> xdg_mime_reads(const std::string& cache, const std::string& type) {
  std::istringstream lines(cache);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find(type + "=");
    if (at == std::string::npos) continue;
    std::string first = line.substr(at + type.size() + 1);
    first = first.substr(0, first.find(';'));
    return first.empty() ? std::nullopt : std::optional<std::string>(first);
  }
  return std::nullopt;
}

std::vector<std::string> glib_reads(const std::string& cache, const std::string& type) {
  std::vector<std::string> ids;
  bool in_cache = false;
  std::istringstream lines(cache);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) in_cache = line == "[MIME Cache]";
    std::size_t equals = line.find('=');
    if (!in_cache || equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    key.erase(key.find_last_not_of(' ') + 1);
    if (key != type) continue;
    ids.clear();
    std::istringstream items(line.substr(equals + 1));
    for (std::string item; std::getline(items, item, ';');) {
      item.erase(0, item.find_first_not_of(' '));
      if (!item.empty() && item.find_first_not_of(" \r") != std::string::npos) ids.push_back(item);
    }
  }
  return ids;
}

TEST(MimeCache, OurEntryIsListedLastWhereGlibReadsAndTakenOutToTheByte) {
  const std::string id = "ours.desktop";
  const std::vector<std::string_view> types = {"image/png", "video/mp4"};
  struct Case {
    const char* what;
    std::string cache;
    std::string with;
    Made made;
  };
  const std::string built = "[MIME Cache]\nimage/png=viewer.desktop;other.desktop;\ntext/plain=editor.desktop;\n";
  const Case cases[] = {
      {"no cache", "", "[MIME Cache]\nimage/png=;ours.desktop;\nvideo/mp4=;ours.desktop;\n", Made::group},
      {"a built cache", built,
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png=viewer.desktop;other.desktop;ours.desktop;\n"
       "text/plain=editor.desktop;\n",
       Made::lines},
      {"no final line break", "[MIME Cache]\ntext/plain=editor.desktop;",
       "[MIME Cache]\nimage/png=;ours.desktop;\nvideo/mp4=;ours.desktop;\ntext/plain=editor.desktop;", Made::lines},
      {"a value without its last ';'", "[MIME Cache]\nimage/png=a.desktop\n",
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png=a.desktop;ours.desktop\n", Made::lines},
      {"lines ended CRLF", "[MIME Cache]\r\nimage/png=a.desktop;\r\n",
       "[MIME Cache]\r\nvideo/mp4=;ours.desktop;\r\nimage/png=a.desktop;ours.desktop;\r\n", Made::lines},
      {"spaces around the value", "[MIME Cache]\nimage/png = a.desktop; \n",
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png = a.desktop;ours.desktop; \n", Made::lines},
      {"a last line ended by a bare CR", "[MIME Cache]\nimage/png=a.desktop;\r",
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png=a.desktop;ours.desktop;\r", Made::lines},
      // GLib reads the last line of a key; xdg-mime the first.
      {"a key given twice", "[MIME Cache]\nimage/png=a.desktop;\nimage/png=b.desktop;\n",
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png=a.desktop;\nimage/png=b.desktop;ours.desktop;\n",
       Made::lines},
      {"a line that lists no application", "[MIME Cache]\nimage/png=\nvideo/mp4=;\n",
       "[MIME Cache]\nimage/png=\nimage/png=;ours.desktop;\nvideo/mp4=;\nvideo/mp4=;ours.desktop;\n", Made::lines},
      {"an unended line that lists none", "[MIME Cache]\nimage/png=",
       "[MIME Cache]\nvideo/mp4=;ours.desktop;\nimage/png=\nimage/png=;ours.desktop;", Made::lines},
      {"already listed", "[MIME Cache]\nimage/png=ours.desktop;\nvideo/mp4=a.desktop;ours.desktop;\n",
       "[MIME Cache]\nimage/png=ours.desktop;\nvideo/mp4=a.desktop;ours.desktop;\n", Made::lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFileEdit edit = with_cache_entry(c.cache, id, types);
    EXPECT_EQ(edit.text, c.with);
    EXPECT_EQ(edit.made, c.made);
    if (edit.text != c.cache) {
      EXPECT_EQ(without_cache_entry(edit.text, id, edit.made), c.cache);
    }
    for (const std::string type : {"image/png", "video/mp4"}) {
      // xdg-mime's answer stays; GLib gets our entry after what it listed.
      EXPECT_EQ(xdg_mime_reads(edit.text, type), xdg_mime_reads(c.cache, type)) << type;
      auto listed = glib_reads(c.cache, type);
      if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
      EXPECT_EQ(glib_reads(edit.text, type), listed) << type;
      EXPECT_TRUE(cache_lists(edit.text, type, id)) << type;
    }
  }
  // Rebuilt by the desktop's tool meanwhile: our id goes wherever it stands, and so does
  // a line that named only ours; the group we made stays while it holds other lines.
  EXPECT_EQ(without_cache_entry("[MIME Cache]\nimage/png=ours.desktop;\ntext/plain=ours.desktop;e.desktop;\n"
                                "x/y=a.desktop;ours.desktop;b.desktop;\nz/w=notours.desktop;\n",
                                id, Made::file),
            "[MIME Cache]\ntext/plain=e.desktop;\nx/y=a.desktop;b.desktop;\nz/w=notours.desktop;\n");
  EXPECT_EQ(without_cache_entry("[MIME Cache]\nimage/png=ours.desktop;\n", id, Made::file), "");
  EXPECT_FALSE(cache_lists("[MIME Cache]\nimage/png=ours.desktop;\n[Other]\nimage/png=a.desktop;\n", "image/png",
                           "a.desktop"));
}

// Every text made of up to four of these pieces (line endings, a bare CR, headers,
// lines, a value without an application) comes back byte for byte once our lines are
// added and taken out again, in the list and in the cache.
TEST(KeyFileEdits, EveryShortTextComesBackByteForByte) {
  const std::vector<std::string> pieces = {"\n", "\r", "\r\n", "[Default Applications]", "[Added Associations]",
                                           "[MIME Cache]", "image/png=a.desktop;", "video/mp4=b", "image/png=",
                                           "x", "#c", " ", ";"};
  const std::vector<KeptDefault> kept = {{"image/png", "viewer.desktop"}, {"video/mp4", "player.desktop"}};
  const std::vector<std::string_view> types = {"image/png", "video/mp4", "audio/ogg"};
  std::vector<std::string> texts = {""};
  for (std::size_t length = 0; length <= 4; ++length) {
    std::vector<std::string> longer;
    for (const std::string& text : texts) {
      KeyFileEdit list = with_kept_defaults(text, kept);
      ASSERT_EQ(without_kept_defaults(list.text, kept, list.made), text) << ::testing::PrintToString(list.text);
      KeyFileEdit cache = with_cache_entry(text, "ours.desktop", types);
      ASSERT_EQ(without_cache_entry(cache.text, "ours.desktop", cache.made), text)
          << ::testing::PrintToString(cache.text);
      for (const std::string& piece : pieces) longer.push_back(text + piece);
    }
    texts = std::move(longer);
  }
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

// Where the user has a line of the type, ours goes right after it (GLib reads the last of
// a key) and repeats its items; the record keeps them, its ';' escaped.
TEST(KeptDefaults, OurLineFollowsTheUsersLineOfItsTypeAndTheRecordKeepsWhatItRepeats) {
  const std::vector<KeptDefault> kept = {{"image/png", "viewer.desktop", "gone.desktop;"},
                                         {"video/mp4", "player.desktop", "a.desktop;b.desktop;"}};
  struct Case {
    const char* what;
    std::string list;
    std::string with;
  };
  const Case cases[] = {
      {"each type's line", "[Added Associations]\nimage/png=gone.desktop;\nvideo/mp4=a.desktop;b.desktop;\n",
       "[Added Associations]\nimage/png=gone.desktop;\nimage/png=gone.desktop;viewer.desktop;\n"
       "video/mp4=a.desktop;b.desktop;\nvideo/mp4=a.desktop;b.desktop;player.desktop;\n"},
      {"the line read is in a later group, unended", "[Added Associations]\nvideo/mp4=x;\n[Added Associations]\n"
       "video/mp4=a.desktop;b.desktop;",
       "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\nvideo/mp4=x;\n[Added Associations]\n"
       "video/mp4=a.desktop;b.desktop;\nvideo/mp4=a.desktop;b.desktop;player.desktop;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFileEdit edit = with_kept_defaults(c.list, kept);
    EXPECT_EQ(edit.text, c.with);
    EXPECT_EQ(line_read_for(edit.text, kAddedAssociations, "video/mp4"), "a.desktop;b.desktop;player.desktop;");
    EXPECT_EQ(without_kept_defaults(edit.text, kept, edit.made), c.list);
  }
  const std::string record = kept_defaults_record(kept);
  EXPECT_EQ(record, "image/png=gone.desktop\\;viewer.desktop;video/mp4=a.desktop\\;b.desktop\\;player.desktop;");
  EXPECT_EQ(read_kept_defaults_record(record), kept);
  // What a user's line gives ours to repeat: its items, each ended; nothing that GLib
  // would unescape or that a line cannot hold.
  const std::pair<const char*, const char*> aheads[] = {
      {"gone.desktop;", "gone.desktop;"}, {"a.desktop;b.desktop", "a.desktop;b.desktop;"}, {"", ""},
      {"a\\;b.desktop;", ""},             {"tab\t.desktop;", ""},                         {"\xff;", ""}};
  for (const auto& [value, ahead] : aheads) EXPECT_EQ(ahead_of_ours(value), ahead) << value;
  EXPECT_TRUE(value_lists("gone.desktop;viewer.desktop;", "viewer.desktop"));
  EXPECT_TRUE(value_lists("viewer.desktop", "viewer.desktop"));
  EXPECT_FALSE(value_lists("gone.desktop;viewer.desktop.old;", "viewer.desktop"));
  EXPECT_FALSE(value_lists("", "viewer.desktop"));
}

// xdg-mime greps "type=" in a folder's defaults.list, then its mimeinfo.cache, and cuts
// the first line found at its first '=' and the next ';' or '='.
TEST(KeptDefaults, XdgMimeTakesTheFirstItemOfTheFirstLineThatNamesTheType) {
  struct Case {
    const char* what;
    std::vector<std::string_view> files;
    std::optional<std::string> item;
  };
  const Case cases[] = {
      {"the defaults.list first", {"[Default Applications]\nimage/png=a.desktop;b.desktop;\n",
                                   "[MIME Cache]\nimage/png=c.desktop;\n"}, "a.desktop"},
      {"any group, then the cache", {"[X-Corvale Kept Defaults]\nimage/gif=g;\n", "[MIME Cache]\nimage/png=c.desktop;\n"},
       "c.desktop"},
      {"an empty first item", {"", "[MIME Cache]\nimage/png=;ours.desktop;\n"}, ""},
      {"no line", {"[MIME Cache]\nimage/pngx=a;\n", "image/gif=b;\n"}, std::nullopt},
      {"a longer type that ends the same", {"[MIME Cache]\nx-image/png=a.desktop;\n"}, "a.desktop"},
      {"a comment", {"# image/png=old.desktop\n"}, "old.desktop"},
      {"another key's value", {"[G]\nX-Note=image/png=a.desktop;\n"}, "image/png"},
      {"CRLF", {"image/png=a.desktop;\r\nimage/png=b;\r\n"}, "a.desktop"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(xdg_mime_listed_item(c.files, "image/png"), c.item) << c.what;
  }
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
  fs::path cache() const { return *place_.applications / "mimeinfo.cache"; }
  fs::path defaults_list() const { return *place_.applications / "defaults.list"; }
  fs::path journal() const { return *place_.applications / ".app.corvale.studio.open-with.change"; }
  // A system data folder after the user's, whose MIME cache names these applications.
  void add_system_folder(const std::string& name, const std::string& cache_text) {
    fs::path dir = folder_.path() / name;
    fs::create_directories(dir / "applications");
    write_file(dir / "applications" / "mimeinfo.cache", cache_text);
    place_.data_dirs.push_back(dir);
  }
  // What xdg-mime answers from the user's folder, with its cache as given.
  std::optional<std::string> xdg_mime_home(const std::string& cache_text) const {
    std::string defaults = fs::exists(defaults_list()) ? read_file(defaults_list()) : std::string();
    const std::vector<std::string_view> files = {defaults, cache_text};
    return xdg_mime_listed_item(files, "image/png");
  }
  // A fresh folder holding one file of this text and mode, when there is one.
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
  void put_list(const std::string& text) {
    fs::create_directories(*place_.applications);
    write_file(list(), text);
  }

  TempFolder folder_;
  OpenWithPlace place_;
  std::map<std::string, std::string> defaults_ = {{"image/png", "viewer.desktop"},
                                                  {"video/mp4", "org.example.Player.desktop"},
                                                  {"audio/ogg", "app.corvale.studio.open-with.desktop"},
                                                  {"audio/mpeg", "odd;name.desktop"}};
  bool starts_ = true;
};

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

// Without our entry the desktop would name these; with it, a per-user entry would outrank
// them wherever the user never chose. Our own entry and a name no list line can hold are
// never kept.
TEST_F(OpenWithChange, AddingKeepsTheDesktopsDefaultsAndRemovingLeavesNoTrace) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()),
            "[Added Associations]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n");
  auto written = read_desktop_entry(read_file(entry()));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("X-Corvale-Kept-Associations"),
            "image/png=viewer.desktop;video/mp4=org.example.Player.desktop;");
  // Both files were made for the entry, and go with it.
  EXPECT_EQ(written->at("X-Corvale-Kept-Defaults-Made"), "file");
  EXPECT_EQ(written->at("X-Corvale-Mime-Cache-Made"), "file");

  // Added again (the program moved): the lines stay as they are, although the desktop
  // now names our entry for a type it did not before.
  defaults_["image/png"] = "app.corvale.studio.open-with.desktop";
  place_.program = "/home/user/Apps/corvale-studio";
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()),
            "[Added Associations]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n");

  ASSERT_TRUE(change_open_with_entry(place_, false).ok());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{});
}

TEST_F(OpenWithChange, TheUsersOwnLinesAreNeverChanged) {
  const std::string users =
      "[Added Associations]\nimage/png=gimp.desktop;\n\n[Default Applications]\nimage/png=gimp.desktop;\n"
      "# mine\ntext/plain=editor.desktop;\n";
  put_list(users);
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  // What they added for image/png stands; GLib reads one line of a key, the last, so ours
  // for it follows theirs and repeats it ahead of the default GIO names.
  EXPECT_EQ(read_file(list()),
            "[Added Associations]\nvideo/mp4=org.example.Player.desktop;\nimage/png=gimp.desktop;\n"
            "image/png=gimp.desktop;viewer.desktop;\n\n"
            "[Default Applications]\nimage/png=gimp.desktop;\n# mine\ntext/plain=editor.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users);

  // A kept line that the user has changed since is theirs now, and stays.
  fs::remove(list());
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  put_list("[Added Associations]\nimage/png=viewer.desktop;\nvideo/mp4=totem.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nvideo/mp4=totem.desktop;\n");
}

// A type whose line the user's added associations give, GIO's default already stands
// before our entry and needs no line. Whatever the user's line lists is kept for GIO
// where it does not give the default: a name that is not installed, or that the user
// took away in another list, is passed over and would let GIO fall through to our entry.
TEST_F(OpenWithChange, AUsersLineThatDoesNotGiveTheDefaultIsFollowedByOursRepeatingIt) {
  struct Case {
    const char* what;
    std::string users;
    std::string on;  // the list while on
  };
  const std::string mp4 = "video/mp4=org.example.Player.desktop;\n";
  const Case cases[] = {
      {"a name that is not installed", "[Added Associations]\nimage/png=gone.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=gone.desktop;\nimage/png=gone.desktop;viewer.desktop;\n"},
      {"two names, one line read", "[Added Associations]\nimage/png=viewer.desktop;\n\n[Added Associations]\n"
       "image/png=gone.desktop;x.desktop\n",
       "[Added Associations]\n" + mp4 + "image/png=viewer.desktop;\n\n[Added Associations]\n"
       "image/png=gone.desktop;x.desktop\nimage/png=gone.desktop;x.desktop;viewer.desktop;\n"},
      {"an empty line", "[Added Associations]\nimage/png=",
       "[Added Associations]\n" + mp4 + "image/png=\nimage/png=viewer.desktop;"},
      {"a line GLib unescapes", "[Added Associations]\nimage/png=a\\;b.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=a\\;b.desktop;\nimage/png=viewer.desktop;\n"},
      {"the default listed", "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\n",
       "[Added Associations]\n" + mp4 + "image/png=gone.desktop;viewer.desktop;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), {c.what, c.users});
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    EXPECT_EQ(read_file(list()), c.on);
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    EXPECT_EQ(read_file(list()), c.users);
  }
}

// The folder's cache is rebuilt whole by other tools (update-desktop-database), with our
// entry anywhere on a line: GIO's default is kept all the same where the cache lists it.
TEST_F(OpenWithChange, ADefaultTheFoldersCacheListsIsKeptAllTheSame) {
  start_with(cache(), {"the user's viewer listed", "[MIME Cache]\nimage/png=other.desktop;viewer.desktop;\n"});
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n");
  EXPECT_NE(read_file(cache()).find("\nimage/png=other.desktop;viewer.desktop;app.corvale.studio.open-with.desktop;\n"),
            std::string::npos);
  // Rebuilt meanwhile: our entry is taken out of it all the same.
  write_file(cache(), "[MIME Cache]\nimage/png=app.corvale.studio.open-with.desktop;other.desktop;viewer.desktop;\n"
                      "video/mp4=app.corvale.studio.open-with.desktop;\n");
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(testing::names_in(*place_.applications), std::vector<std::string>{"mimeinfo.cache"});
  EXPECT_EQ(read_file(cache()), "[MIME Cache]\nimage/png=other.desktop;viewer.desktop;\n");
}

// xdg-mime's default for a type comes from the first folder whose defaults.list or
// mimeinfo.cache names it. Where that would be the user's cache, which tools rebuild with
// our entry first on a line, or a later folder, it is pinned in our group of the user's
// defaults.list, which xdg-mime reads first and GLib not at all; off takes it out again.
TEST_F(OpenWithChange, XdgMimeKeepsItsDefaultWhenTheFoldersCacheIsRebuilt) {
  const std::string ours = "app.corvale.studio.open-with.desktop";
  const std::string rebuilt = "[MIME Cache]\nimage/png=" + ours + ";userviewer.desktop;\n";
  struct Case {
    const char* what;
    std::map<std::string, std::string> users;  // the user's files in the folder
    std::optional<std::string> pinned;         // our line for image/png in defaults.list
    std::optional<std::string> answer;         // xdg-mime's answer, before, on and rebuilt
    std::string prefix = "";
  };
  const Case cases[] = {
      {"nothing of the user's", {}, "image/png=sysviewer.desktop;", "sysviewer.desktop"},
      {"the user's cache lists theirs first", {{"mimeinfo.cache", "[MIME Cache]\nimage/png=userviewer.desktop;\n"}},
       "image/png=userviewer.desktop;", "userviewer.desktop"},
      {"the user's cache line starts empty", {{"mimeinfo.cache", "[MIME Cache]\nimage/png=;userviewer.desktop;\n"}},
       "image/png=sysviewer.desktop;", "sysviewer.desktop"},
      {"the user's defaults.list names it", {{"defaults.list", "[Default Applications]\nimage/png=mine.desktop;\n"}},
       std::nullopt, "mine.desktop"},
      {"the desktop's own cache names it", {{"xfce-mimeinfo.cache", "[MIME Cache]\nimage/png=xfceviewer.desktop;\n"}},
       std::nullopt, std::nullopt, "xfce-"},
  };
  add_system_folder("empty-system", "[MIME Cache]\nimage/gif=gifviewer.desktop;\n");
  add_system_folder("system", "[MIME Cache]\nimage/png=sysviewer.desktop;\nimage/jpeg=;\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_with(list(), {c.what, std::nullopt});
    for (const auto& [name, text] : c.users) write_file(*place_.applications / name, text);
    place_.menu_prefix = c.prefix;
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    std::string pins = fs::exists(defaults_list()) ? read_file(defaults_list()) : std::string();
    EXPECT_NE(pins.find("[X-Corvale Kept Defaults]\n"), std::string::npos) << pins;  // image/gif's pin
    EXPECT_NE(pins.find("image/gif=gifviewer.desktop;\n"), std::string::npos) << pins;
    EXPECT_EQ(pins.find("image/jpeg="), std::string::npos) << pins;  // no default to keep
    if (c.pinned) {
      EXPECT_NE(pins.find("\n" + *c.pinned + "\n"), std::string::npos) << pins;
    } else {
      EXPECT_EQ(pins.find("[X-Corvale Kept Defaults]\nimage/png"), std::string::npos) << pins;
    }
    if (c.prefix.empty()) {
      EXPECT_EQ(xdg_mime_home(read_file(cache())), c.answer);
      EXPECT_EQ(xdg_mime_home(rebuilt), c.answer);
    }
    auto written = read_desktop_entry(read_file(entry()));
    ASSERT_TRUE(written);
    EXPECT_NE(written->at("X-Corvale-Kept-Xdg-Mime-Defaults").find("image/gif=gifviewer.desktop;"), std::string::npos);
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

// A change cut short (the process killed) leaves its record beside the entry: the next
// change, or the next launch, takes the entry back with everything written for it, so
// that the user's files are as they were, byte for byte.
TEST_F(OpenWithChange, AChangeCutShortIsTakenBackByTheNextChangeOrLaunch) {
  const std::map<fs::path, std::string> users = {
      {list(), "[Added Associations]\nimage/png=gone.desktop;\n"},
      {cache(), "[MIME Cache]\nimage/png=userviewer.desktop;\n"},
      {defaults_list(), "[Default Applications]\ntext/plain=editor.desktop;\n"}};
  add_system_folder("system", "[MIME Cache]\nvideo/mp4=sysplayer.desktop;\n");
  struct Cut {
    const char* what;
    bool on_before;          // the entry was on when the cut change began
    bool cut_adding;         // else a removal was cut, once the entry was gone
    bool finish_by_launch;   // else by the next change, off
  };
  const Cut cuts[] = {{"adding, then a change", false, true, false}, {"adding, then a launch", false, true, true},
                      {"adding again", true, true, false},           {"removing, then a change", true, false, false},
                      {"removing, then a launch", true, false, true}};
  struct Killed {};
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.what);
    fs::remove_all(*place_.applications);
    fs::create_directories(*place_.applications);
    for (const auto& [path, text] : users) write_file(path, text);
    if (c.on_before) {
      ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    }
    if (c.cut_adding) {
      // Killed once the pins and the entry are written, before the cache lists it.
      OpenWithPlace killed = place_;
      killed.launches = [](const fs::path&, const std::string&) -> bool { throw Killed{}; };
      EXPECT_THROW((void)change_open_with_entry(killed, true), Killed);
      EXPECT_NE(read_file(list()), users.at(list()));
    } else {
      // Killed once the entry is gone, before the lines beside it are: the record of the
      // change is all that tells them.
      auto entry_text = read_desktop_entry(read_file(entry()));
      ASSERT_TRUE(entry_text);
      std::string record = "[Open With Change]\n";
      for (const auto& [key, value] : *entry_text) {
        if (key.starts_with("X-Corvale-") && key != "X-Corvale-Owner") record += key + "=" + value + "\n";
      }
      write_file(journal(), record);
      fs::remove(entry());
    }
    ASSERT_TRUE(fs::exists(journal()));
    write_file(*place_.applications / ".corvale-mimeapps-AbC012", "a write cut short");
    if (c.finish_by_launch) {
      EXPECT_TRUE(finish_cut_open_with_change(place_));
    } else {
      auto off = change_open_with_entry(place_, false);
      ASSERT_TRUE(off.ok()) << off.error();
      EXPECT_FALSE(off.value());
    }
    for (const auto& [path, text] : users) EXPECT_EQ(read_file(path), text) << path;
    EXPECT_EQ(testing::names_in(*place_.applications),
              (std::vector<std::string>{"defaults.list", "mimeapps.list", "mimeinfo.cache"}));
    // Nothing left to finish; turning it on again works as ever.
    EXPECT_TRUE(finish_cut_open_with_change(place_));
    ASSERT_TRUE(change_open_with_entry(place_, true).ok());
    ASSERT_FALSE(change_open_with_entry(place_, false).value());
    for (const auto& [path, text] : users) EXPECT_EQ(read_file(path), text) << path;
  }
}

// An entry of an earlier build kept the defaults in [Default Applications], where
// xdg-mime reads them too, and listed itself first on its own cache lines: turning it off
// takes that out, and adding again puts what this build writes in its place.
TEST_F(OpenWithChange, AnEntryOfAnEarlierBuildGoesCleanlyAndIsRewrittenWhenAddedAgain) {
  const std::string users_list = "[Added Associations]\ntext/plain=editor.desktop;\n";
  const std::string users_cache = "[MIME Cache]\ntext/plain=editor.desktop;\n";
  auto put_earlier_build = [&] {
    put_entry(*open_with_entry_text(kProgram) + "X-Corvale-Kept-Defaults=image/png=viewer.desktop;\n"
              "X-Corvale-Kept-Defaults-Made=group\n");
    put_list(users_list + "[Default Applications]\nimage/png=viewer.desktop;\n");
    std::string cache = "[MIME Cache]\n";
    for (const char* type : {"image/png", "video/mp4"}) cache += type + std::string("=app.corvale.studio.open-with.desktop;\n");
    write_file(this->cache(), cache + users_cache.substr(std::string("[MIME Cache]\n").size()));
  };
  put_earlier_build();
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(read_file(cache()), users_cache);

  put_earlier_build();
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  EXPECT_EQ(read_file(list()), "[Added Associations]\nimage/png=viewer.desktop;\nvideo/mp4=org.example.Player.desktop;\n"
                               "text/plain=editor.desktop;\n");
  std::string on = read_file(cache());
  EXPECT_NE(on.find("\nimage/png=;app.corvale.studio.open-with.desktop;\n"), std::string::npos) << on;
  EXPECT_EQ(on.find("=app.corvale.studio"), std::string::npos) << on;
  ASSERT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_EQ(read_file(list()), users_list);
  EXPECT_EQ(read_file(cache()), users_cache);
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
  // Nothing to remove there either, nor a change to take back.
  EXPECT_FALSE(change_open_with_entry(place_, false).value());
  EXPECT_TRUE(finish_cut_open_with_change(place_));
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
      EXPECT_EQ(types_named(read_file(list()), kAddedAssociations).count("video/mp4"), 1u);  // kept while on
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
    bool in_list;  // else in the cache
    std::string text;
  };
  const Case cases[] = {
      {"a list with a byte-order mark", true, "\xEF\xBB\xBF[Added Associations]\nimage/png=a.desktop;\n"},
      {"a list with a stray line", true, "defaults\n[Default Applications]\ntext/plain=e.desktop;\n"},
      {"a cache with a stray line", false, "cache\n[MIME Cache]\ntext/plain=e.desktop;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path path = c.in_list ? list() : cache();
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
TEST_F(OpenWithChange, AChangeOfAnotherProcessWaitsForTheFoldersLock) {
  ASSERT_TRUE(change_open_with_entry(place_, true).ok());
  std::promise<void> off_done;
  std::future<void> off_finished = off_done.get_future();
  std::atomic<bool> paused = false;
  std::thread off;
  bool waited = false;
  auto desktop = place_.default_app;
  OpenWithPlace turning_off = place_;
  turning_off.lock_wait = {.tries = std::numeric_limits<int>::max(), .pause = std::chrono::milliseconds(1),
                           .sleep = [&paused](std::chrono::milliseconds pause) {
                             paused = true;
                             std::this_thread::sleep_for(pause);
                             return true;
                           }};
  place_.default_app = [&](const std::string& type) {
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
    return desktop(type);
  };
  auto added = change_open_with_entry(place_, true);
  off.join();
  EXPECT_TRUE(waited) << "the second change ran while the first held the folder";
  ASSERT_TRUE(added.ok()) << added.error();
  // Off came last: nothing of ours is left, neither the entry nor a kept default.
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
    platform_.default_apps = {{"image/png", "viewer.desktop"}, {"video/mp4", "org.example.Player.desktop"}};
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
        for (const KeptDefault& kept : read_kept_defaults_record(written->at("X-Corvale-Kept-Associations"))) {
          EXPECT_NE(read_file(list()).find(kept.type + "=" + kept.app + ";\n"), std::string::npos) << kept.type;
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
      {"taking back a change cut short", [&place] { return finish_cut_open_with_change(place); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pauses = 0;
    EXPECT_FALSE(c.change());
    EXPECT_EQ(pauses, 3) << "paused on after the stop";
    EXPECT_EQ(testing::names_in(*place.applications), std::vector<std::string>{});
  }
}

class OpenWithAtTheEnd : public testing::AppFixture {
 protected:
  OpenWithAtTheEnd() : data_("XDG_DATA_HOME", folder_.path().string()) {}
  fs::path applications() const { return folder_.path() / "applications"; }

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
};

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

}  // namespace
}  // namespace corvale
