#include "open_with/default_pins.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "open_with/fingerprint.h"
#include "open_with/mime_cache.h"
#include "open_with/open_with_record.h"
#include "open_with/pins.h"

namespace corvale {
namespace {

constexpr std::string_view kAdded = "Added Associations";

// The value of the line GLib reads for a type in [Added Associations], by the test's own
// reading: the last line of that key in any group of that name.
std::optional<std::string> glib_line(const std::string& list, const std::string& type) {
  std::optional<std::string> value;
  bool inside = false;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.starts_with('[')) inside = line == "[Added Associations]";
    if (inside && line.starts_with(type + "=")) value = line.substr(type.size() + 1);
  }
  return value;
}

// Pins placed after the line GLib reads go into [Added Associations], which GIO reads and
// xdg-mime does not, each followed by the line KConfig reads in its place; a pin names
// the applications after the one it gives too.
TEST(Pins, GoInAfterTheLineReadAndComeOutWithoutTouchingTheRest) {
  const std::vector<Pin> pins = {{"image/png", "viewer.desktop", "", {"other.desktop"}},
                                 {"video/mp4", "player.desktop"}};
  const std::string ours =
      "image/png=viewer.desktop;other.desktop;\n\\x69mage/png=\nvideo/mp4=player.desktop;\n\\x76ideo/mp4=\n";
  const std::string unended = ours.substr(0, ours.size() - 1);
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
      {"no final line break", "[A]\nx/y=a;", "[A]\nx/y=a;\n[Added Associations]\n" + unended, Made::group},
      {"a last line ended by a bare CR", "[A]\nx/y=a;\r", "[A]\nx/y=a;\r\n[Added Associations]\n" + unended,
       Made::group},
      {"the group there", theirs,
       "# top\n[Added Associations]\n" + ours + "text/plain=e.desktop;\n\n[Removed Associations]\n", Made::lines},
      {"an indented header", "  [Added Associations]\n", "  [Added Associations]\n" + ours, Made::lines},
      {"only the header, unended", "[Added Associations]", "[Added Associations]\n" + unended, Made::lines},
      {"lines ended CRLF", "[Added Associations]\r\nx/y=a;\r\n",
       "[Added Associations]\r\nimage/png=viewer.desktop;other.desktop;\r\n\\x69mage/png=\r\n"
       "video/mp4=player.desktop;\r\n\\x76ideo/mp4=\r\nx/y=a;\r\n",
       Made::lines},
      {"the user's line last, unended", "[Added Associations]\nimage/png=mine.desktop;",
       "[Added Associations]\nvideo/mp4=player.desktop;\n\\x76ideo/mp4=\nimage/png=mine.desktop;\n"
       "image/png=mine.desktop;viewer.desktop;other.desktop;\n\\x69mage/png=mine.desktop;",
       Made::lines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Pin> written = pins;
    if (c.list.find("mine.desktop") != std::string::npos) written[0].ahead = "mine.desktop;";
    KeyFileEdit edit = with_pins(c.list, written, kAdded, PinPlace::after_line_read);
    EXPECT_EQ(edit.text, c.with);
    EXPECT_EQ(edit.made, c.made);
    EXPECT_EQ(glib_line(edit.text, "video/mp4"), "player.desktop;");
    EXPECT_TRUE(kconfig_reads_pins(edit.text, written, kAdded));
    EXPECT_EQ(without_pins(edit.text, written, kAdded, edit.made), c.list);
  }
  // Only a line that still says what we wrote goes, in any group of that name; keys may
  // be spaced out. A group we made stays while something else is in it.
  EXPECT_EQ(without_pins("[Added Associations]\nimage/png=other.desktop;\n"
                         "[Default Applications]\nvideo/mp4=player.desktop;\n"
                         "[Added Associations]\nvideo/mp4 = player.desktop;\n\\x76ideo/mp4=\n",
                         pins, kAdded, Made::group),
            "[Added Associations]\nimage/png=other.desktop;\n[Default Applications]\nvideo/mp4=player.desktop;\n");
  EXPECT_EQ(without_pins("[Added Associations]\n# mine\nimage/png=viewer.desktop;other.desktop;\n", pins, kAdded,
                         Made::file),
            "[Added Associations]\n# mine\n");
  // The record's [Default Applications] form: pins there, without KConfig lines.
  EXPECT_EQ(without_pins("[Added Associations]\nvideo/mp4=player.desktop;\n"
                         "[Default Applications]\nimage/png=viewer.desktop;other.desktop;\nvideo/mp4=player.desktop;\n",
                         pins, "Default Applications", Made::group),
            "[Added Associations]\nvideo/mp4=player.desktop;\n");
}

// Where the user has a line of the type, ours goes right after it (GLib reads the last of
// a key) and repeats its items; taking it out takes out ours, the last line that says it,
// and the record keeps what it repeats, its ';' escaped.
TEST(Pins, OursFollowsTheUsersLineAndOnlyOursGoesAgain) {
  const std::vector<Pin> pins = {{"image/png", "viewer.desktop", "gone.desktop;"},
                                 {"video/mp4", "player.desktop", "a.desktop;b.desktop;"}};
  struct Case {
    const char* what;
    std::string list;
    std::string with;
  };
  const Case cases[] = {
      {"each type's line", "[Added Associations]\nimage/png=gone.desktop;\nvideo/mp4=a.desktop;b.desktop;\n",
       "[Added Associations]\nimage/png=gone.desktop;\nimage/png=gone.desktop;viewer.desktop;\n"
       "\\x69mage/png=gone.desktop;\nvideo/mp4=a.desktop;b.desktop;\nvideo/mp4=a.desktop;b.desktop;player.desktop;\n"
       "\\x76ideo/mp4=a.desktop;b.desktop;\n"},
      {"the line read is in a later group, unended",
       "[Added Associations]\nvideo/mp4=x;\n[Added Associations]\nvideo/mp4=a.desktop;b.desktop;",
       "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\n\\x69mage/png=gone.desktop;\nvideo/mp4=x;\n"
       "[Added Associations]\nvideo/mp4=a.desktop;b.desktop;\nvideo/mp4=a.desktop;b.desktop;player.desktop;\n"
       "\\x76ideo/mp4=a.desktop;b.desktop;"},
      // A line of the user's above theirs says what ours says: it stays where it is.
      {"the user's earlier line says what ours says",
       "[Added Associations]\nimage/png=gone.desktop;viewer.desktop;\nimage/png=gone.desktop;\n",
       "[Added Associations]\nvideo/mp4=a.desktop;b.desktop;player.desktop;\n\\x76ideo/mp4=a.desktop;b.desktop;\n"
       "image/png=gone.desktop;viewer.desktop;\nimage/png=gone.desktop;\nimage/png=gone.desktop;viewer.desktop;\n"
       "\\x69mage/png=gone.desktop;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFileEdit edit = with_pins(c.list, pins, kAdded, PinPlace::after_line_read);
    EXPECT_EQ(edit.text, c.with);
    EXPECT_EQ(glib_line(edit.text, "video/mp4"), "a.desktop;b.desktop;player.desktop;");
    EXPECT_EQ(without_pins(edit.text, pins, kAdded, edit.made), c.list);
  }
  const std::string record = pins_record(pins);
  EXPECT_EQ(record, "image/png=gone.desktop\\;viewer.desktop;video/mp4=a.desktop\\;b.desktop\\;player.desktop;");
  EXPECT_EQ(read_pins_record(record), pins);
  // The applications after the one a pin gives follow it, each behind "\:".
  const std::vector<Pin> orders = {{"image/png", "viewer.desktop", "gone.desktop;", {"other.desktop", "a=b.desktop"}},
                                   {"video/mp4", "player.desktop", "", {"editor.desktop"}}};
  EXPECT_EQ(pins_record(orders),
            "image/png=gone.desktop\\;viewer.desktop\\:other.desktop\\:a=b.desktop;"
            "video/mp4=player.desktop\\:editor.desktop;");
  EXPECT_EQ(read_pins_record(pins_record(orders)), orders);
  // What a user's line gives ours to repeat: its items, each ended; nothing that GLib
  // would unescape or that a line cannot hold.
  const std::pair<const char*, const char*> aheads[] = {
      {"gone.desktop;", "gone.desktop;"}, {"a.desktop;b.desktop", "a.desktop;b.desktop;"}, {"", ""},
      {"a\\;b.desktop;", ""},             {"tab\t.desktop;", ""},                         {"\xff;", ""}};
  for (const auto& [value, ahead] : aheads) EXPECT_EQ(ahead_of_pin(value), ahead) << value;
}

// xdg-mime's pins go first in the file, in a group of their own.
TEST(Pins, InAGroupOfTheirOwnFirst) {
  const std::vector<Pin> pins = {{"image/png", "viewer.desktop"}};
  const std::string users = "# mine\n[Default Applications]\nimage/png=;\n";
  KeyFileEdit edit = with_pins(users, pins, kXdgMimePinGroup, PinPlace::first_group);
  EXPECT_EQ(edit.text, "[X-Corvale Kept Defaults]\nimage/png=viewer.desktop;\n" + users);
  EXPECT_EQ(edit.made, Made::group);
  EXPECT_EQ(without_pins(edit.text, pins, kXdgMimePinGroup, Made::group, PinPlace::first_group), users);

  // A line the user changed in our group keeps the group's header: a key line before the
  // first group would make GLib refuse the whole file.
  std::string edited = edit.text;
  edited.replace(edited.find("viewer.desktop"), 14, "mine.desktop");
  EXPECT_EQ(without_pins(edited, pins, kXdgMimePinGroup, Made::group, PinPlace::first_group_of_glib_file), edited);
  EXPECT_EQ(without_pins(edit.text, pins, kXdgMimePinGroup, Made::group, PinPlace::first_group_of_glib_file), users);
}

TEST(Pins, TheRecordReadsBackAndNamesThatCannotBePinnedAreLeftOut) {
  const std::vector<Pin> pins = {{"image/png", "viewer.desktop"}, {"audio/ogg", "my player=2.desktop"}};
  EXPECT_EQ(read_pins_record(pins_record(pins)), pins);
  EXPECT_EQ(read_pins_record("=x.desktop;image/png;image/gif=g.desktop;image/bmp= b.desktop;"),
            (std::vector<Pin>{{"image/gif", "g.desktop"}}));
  for (const char* app : {"", "a;b.desktop", "a\\b.desktop", "line\nbreak.desktop", " spaced.desktop", "\xff.desktop"}) {
    EXPECT_FALSE(can_pin(app)) << app;
  }
  EXPECT_TRUE(can_pin("org.example.Viewer.desktop"));
  EXPECT_TRUE(value_lists("gone.desktop;viewer.desktop;", "viewer.desktop"));
  EXPECT_TRUE(value_lists("viewer.desktop", "viewer.desktop"));
  EXPECT_FALSE(value_lists("gone.desktop;viewer.desktop.old;", "viewer.desktop"));
  EXPECT_FALSE(value_lists("", "viewer.desktop"));
}

// The record of every file, read back from the lines the entry holds; its
// [Default Applications] form and its desktops' lists still read.
TEST(OpenWithRecord, ReadsBackWhatItWrote) {
  OpenWithRecord record;
  record.gio.pins = {{"image/png", "viewer.desktop", "gone.desktop;"}};
  record.gio.made = Made::file;
  record.cache_made = Made::group;
  record.xdg_mime = {xdg_mime_pinned_file(), xdg_mime_pinned_file("xfce-")};
  record.xdg_mime[0].pins = {{"image/png", "sys.desktop"}};
  record.xdg_mime[1].pins = {{"image/png", "xfce.desktop"}};
  record.xdg_mime[1].made = Made::file;
  record.desktops = {desktop_pinned_file("kde-mimeapps.list")};
  record.desktops[0].pins = {{"image/png", "kviewer.desktop"}};
  record.desktops[0].made = Made::group;
  auto keys = read_key_file_group("[G]\n" + record_lines(record), "G");
  ASSERT_TRUE(keys);
  EXPECT_EQ(record_lines(read_record(*keys)), record_lines(record));
  EXPECT_EQ(read_record(*keys), record);

  OpenWithRecord defaults_form = read_record({{"X-Corvale-Kept-Defaults", "image/png=viewer.desktop;"},
                                        {"X-Corvale-Kept-Defaults-Made", "group"},
                                        {"X-Corvale-Kept-Session-Defaults-a;b", "image/png=x.desktop;"}});
  EXPECT_EQ(defaults_form.gio.group, "Default Applications");
  EXPECT_EQ(defaults_form.gio.pins, (std::vector<Pin>{{"image/png", "viewer.desktop"}}));
  EXPECT_EQ(defaults_form.gio.made, Made::group);

  ChangeRecord change{record,
                      {{"mimeapps.list", file_fingerprint(std::nullopt)}, {"mimeinfo.cache", file_fingerprint("x")}}};
  auto read = read_change_record(change_record_text(change));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->record, record);
  EXPECT_EQ(read->without_ours, change.without_ours);
  EXPECT_NE(file_fingerprint("x"), file_fingerprint("y"));
  EXPECT_NE(file_fingerprint(""), file_fingerprint(std::nullopt));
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

std::vector<std::string> glib_cache_ids(const std::string& cache, const std::string& type) {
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
      auto listed = glib_cache_ids(c.cache, type);
      if (std::find(listed.begin(), listed.end(), id) == listed.end()) listed.push_back(id);
      EXPECT_EQ(glib_cache_ids(edit.text, type), listed) << type;
    }
  }
  // Rebuilt by the desktop's tool meanwhile: our id goes wherever it stands, and so does
  // a line that named only ours; the group we made stays while it holds other lines.
  EXPECT_EQ(without_cache_entry("[MIME Cache]\nimage/png=ours.desktop;\ntext/plain=ours.desktop;e.desktop;\n"
                                "x/y=a.desktop;ours.desktop;b.desktop;\nz/w=notours.desktop;\n",
                                id, Made::file),
            "[MIME Cache]\ntext/plain=e.desktop;\nx/y=a.desktop;b.desktop;\nz/w=notours.desktop;\n");
  EXPECT_EQ(without_cache_entry("[MIME Cache]\nimage/png=ours.desktop;\n", id, Made::file), "");
}

// GIO's pin for a type names every application it associates with the type, in its
// order, up to one that a line cannot name; what the user's line repeats comes first. A
// type is pinned whatever the lists GIO reads before name (the user may reset them while
// it is on); it needs none only where the user's own line, which the pin repeats, names
// them all.
TEST(GioPins, GiosWholeOrderForEveryTypeWhateverTheListsReadBeforeName) {
  const std::vector<std::string_view> types = {"image/png", "video/mp4", "audio/ogg", "application/pdf",
                                               "audio/mpeg", "image/gif", "image/bmp", "audio/flac"};
  const AssociatedApps associated = {{"image/png", {"viewer.desktop", "other.desktop", "gone.desktop"}},
                                     {"video/mp4", {"ours.desktop", "player.desktop", "editor.desktop"}},
                                     {"audio/ogg", {"ours.desktop"}},
                                     {"application/pdf", {"reader.desktop"}},
                                     {"audio/mpeg", {"odd;name.desktop", "player.desktop"}},
                                     {"image/gif", {"gifs.desktop", "other.desktop"}},
                                     {"image/bmp", {"paint.desktop", "odd;name.desktop", "viewer.desktop"}},
                                     {"audio/flac", {"player.desktop"}}};
  const std::string users =
      "[Added Associations]\nimage/png=gone.desktop;\napplication/pdf=x;reader.desktop;\naudio/flac=a\\;b;\n";
  EXPECT_EQ(gio_pins(associated, types, "ours.desktop", users),
            (std::vector<Pin>{{"image/png", "viewer.desktop", "gone.desktop;", {"other.desktop"}},
                              {"video/mp4", "player.desktop", "", {"editor.desktop"}},
                              {"image/gif", "gifs.desktop", "", {"other.desktop"}},
                              {"image/bmp", "paint.desktop"},
                              // A line GLib unescapes is not repeated: nothing is.
                              {"audio/flac", "player.desktop"}}));
}

// The line KConfig takes for a type in [Added Associations], by the test's own reading of
// KConfig: the last line whose key, its \xNN escapes undone, is the type; nothing without one.
std::optional<std::string> kconfig_line(const std::string& list, const std::string& type) {
  std::optional<std::string> value;
  bool inside = false;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with('[')) inside = line == "[Added Associations]";
    const std::size_t equals = line.find('=');
    if (!inside || equals == std::string::npos) continue;
    std::string key;
    for (std::size_t i = 0; i < equals; ++i) {
      if (line.compare(i, 2, "\\x") == 0 && i + 3 < equals) {
        key.push_back(static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
        i += 3;
      } else {
        key.push_back(line[i]);
      }
    }
    if (key == type) value = line.substr(equals + 1);
  }
  return value;
}

// GIO's pins are for GLib alone: KConfig, which reads the same list for KDE's KService,
// reads after each pin a line of its own that says what the user's line said there (or
// nothing), and GLib passes that line over. Both lines go again; so does a pin of the
// record's form without KConfig lines.
TEST(Pins, KconfigReadsWhatTheUserWrote) {
  const std::vector<Pin> pins = {{"image/png", "editor.desktop", "mine.desktop;"},
                                 {"application/pdf", "reader.desktop"},
                                 {"video/mp4", "player.desktop"}};
  struct Case {
    const char* what;
    std::string list;
  };
  const Case cases[] = {
      {"no list", ""},
      {"the user's own line, then another group",
       "[Added Associations]\nimage/png=mine.desktop;\n[Default Applications]\nvideo/mp4=x.desktop;\n"},
      {"an unended line in a later group", "[Added Associations]\n[Added Associations]\nimage/png=mine.desktop;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KeyFileEdit edit = with_pins(c.list, pins, kAdded, PinPlace::after_line_read);
    EXPECT_EQ(glib_line(edit.text, "image/png"), "mine.desktop;editor.desktop;");
    EXPECT_EQ(glib_line(edit.text, "application/pdf"), "reader.desktop;");
    EXPECT_EQ(kconfig_line(edit.text, "image/png"), "mine.desktop;");
    EXPECT_EQ(kconfig_line(edit.text, "application/pdf"), "");
    EXPECT_EQ(kconfig_line(edit.text, "video/mp4"), "");
    EXPECT_EQ(without_pins(edit.text, pins, kAdded, edit.made, PinPlace::after_line_read), c.list);
  }
  EXPECT_EQ(kconfig_line_of({"image/png", "editor.desktop", "mine.desktop;"}), "\\x69mage/png=mine.desktop;");
  EXPECT_EQ(kconfig_line_of({"video/webm", "player.desktop"}), "\\x76ideo/webm=");

  const std::string unpaired = "[Added Associations]\nimage/png=mine.desktop;\nimage/png=mine.desktop;editor.desktop;\n";
  EXPECT_EQ(without_pins(unpaired, pins, kAdded, Made::lines, PinPlace::after_line_read),
            "[Added Associations]\nimage/png=mine.desktop;\n");
  EXPECT_EQ(gio_pinned_file().place, PinPlace::after_line_read);
}

// The line KConfig takes for a key: the last, its key's \xNN escapes undone; after a line
// "[$i]" (the rest of the file immutable), the first of those after it.
TEST(Pins, KconfigReadsTheLastLineOfAKeyButTheFirstOnceImmutable) {
  struct Case {
    const char* what;
    std::string list;
    std::optional<std::size_t> read;  // the line's index
  };
  const Case cases[] = {
      {"the last of the key", "[Added Associations]\nimage/png=a;\n\\x69mage/png=b;\n", 2},
      {"in any group of the name", "[Added Associations]\nimage/png=a;\n[Other]\nimage/png=c;\n[Added Associations]\n",
       1},
      {"escapes in capitals", "[Added Associations]\n\\x69mage/png=a;\n\\x49mage/png=b;\n", 1},
      {"none", "[Added Associations]\nimage/gif=a;\n", std::nullopt},
      {"after [$i], the first", "[$i]\n[Added Associations]\nimage/png=a;\n\\x69mage/png=b;\n", 2},
      {"an earlier line, then [$i]",
       "[Added Associations]\nimage/png=a;\n[$i]\n[Added Associations]\nimage/png=b;\n\\x69mage/png=c;\n", 4},
      {"[$i] indented, with a CR", "  [$i]\r\n[Added Associations]\r\nimage/png=a;\r\nimage/png=b;\r\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kconfig_line_read(KeyFile(c.list), kAdded, "image/png"), c.read);
  }
  const std::vector<Pin> pins = {{"image/png", "editor.desktop", "mine.desktop;"}};
  const std::string users = "[Added Associations]\nimage/png=mine.desktop;\n";
  EXPECT_TRUE(kconfig_reads_pins(with_pins(users, pins, kAdded, PinPlace::after_line_read).text, pins, kAdded));
  EXPECT_FALSE(
      kconfig_reads_pins(with_pins("[$i]\n" + users, pins, kAdded, PinPlace::after_line_read).text, pins, kAdded));
  EXPECT_FALSE(kconfig_reads_pins(users, pins, kAdded)) << "no KConfig line at all";
}

// A record names its files in any order: the same files and pins, found in another
// order, are the same record, as the record reads them back in its own.
TEST(OpenWithRecord, FilesInAnyOrderAreTheSameRecord) {
  OpenWithRecord found;
  for (const char* name : {"ubuntu-mimeapps.list", "kde-mimeapps.list", "gnome-mimeapps.list"}) {
    found.desktops.push_back(desktop_pinned_file(name));
    found.desktops.back().pins = {{"image/png", std::string(name, 3) + ".desktop"}};
  }
  found.xdg_mime = {xdg_mime_pinned_file("xfce-"), xdg_mime_pinned_file()};
  for (PinnedFile& file : found.xdg_mime) file.pins = {{"image/png", "sys.desktop"}};
  auto keys = read_key_file_group("[G]\n" + record_lines(found), "G");
  ASSERT_TRUE(keys);
  const OpenWithRecord read = read_record(*keys);
  EXPECT_EQ(read.desktops.front().name, "gnome-mimeapps.list");
  EXPECT_EQ(read, found);
  OpenWithRecord other = found;
  other.desktops[1].pins[0].app = "other.desktop";
  EXPECT_NE(read, other);
}

}  // namespace
}  // namespace corvale
