/*
 * Tests the desktop shell's saved state: the JSON reader and writer (decode_shell_store,
 * encode_shell_store), loading and saving that state through a file, and the helpers that change
 * download records and the last tool or folder. The string builders at the top make a known-good
 * download or placement and change one field at a time, so each refused case differs from an
 * accepted one by a single value. The file tests point XDG_CONFIG_HOME at a temporary folder, so
 * shell_store_file_path resolves inside it. They then compare the in-memory store with the decoded
 * file, and check that storage_ok reports the outcome of the latest save.
 */
#include "shell/shell_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "shell/desktop_shell.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::write_file;

// The entry text goes in unparsed as the only element of "downloads", so a malformed entry reaches
// the reader exactly as written.
std::string with_download(const std::string& entry) { return R"({"downloads":[)" + entry + "]}"; }

using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A JSON object of `fields` in order, each changed to its JSON in `changes` or left out
// when that is nullopt; changed keys that are not among `fields` come last.
std::string object_with(const std::vector<std::pair<std::string, std::string>>& fields, const Changes& changes) {
  // Changes apply in order to this copy, so a later change to a key sees the earlier ones.
  // Example: fields {a:1,b:2} with changes {b:nullopt},{c:"3"} gives {"a":1,"c":3}.
  std::vector<std::pair<std::string, std::string>> members = fields;
  for (const auto& change : changes) {
    const std::string& key = change.first;  // Clang 14 cannot capture a structured binding
    const std::optional<std::string>& json = change.second;
    // Only the first member with the key is found; every fixture list has unique keys, so that is
    // the only one.
    auto found = std::find_if(members.begin(), members.end(), [&](const auto& member) { return member.first == key; });
    if (found == members.end()) {
      // A removal (nullopt) of a key that is not present is ignored, and a new key is added at the
      // end.
      if (json) members.emplace_back(key, *json);
    } else if (json) {
      found->second = *json;
    } else {
      members.erase(found);
    }
  }
  std::string out;
  // Keys and values are joined as given, with no escaping; the separator depends on whether
  // anything has been written yet.
  for (const auto& [key, json] : members) out += (out.empty() ? "{\"" : ",\"") + key + "\":" + json;
  // If every member was removed, out is still empty and the result is the empty object.
  return out.empty() ? "{}" : out + "}";
}

// A download entry that the reader accepts, with changes.
std::string entry(const Changes& changes = {}) {
  // The baseline has all eight download fields with values the loader keeps. Changing a default
  // here shifts every case that relies on it, including the cleaning fixture, which must still
  // decode.
  return object_with({{"id", R"("a-1")"}, {"name", R"("n.png")"}, {"bytes", "10"}, {"written", "0"},
                      {"status", R"("saving")"}, {"created", "5"}, {"path", "null"}, {"tool", "null"}},
                     changes);
}

// The defaults use a negative x and a non-integer scale, so the accepted baseline already covers
// both.
std::string with_placement(const Changes& changes = {}) {
  return R"({"placement":)" +
         object_with({{"x", "-5"}, {"y", "7"}, {"width", "800"}, {"height", "600"}, {"scale", "1.5"},
                      {"maximized", "false"}},
                     changes) +
         "}";
}

// Quotes are added without escaping, so only text with no quote or backslash gives valid JSON.
std::string as_json_string(const std::string& text) { return "\"" + text + "\""; }

// Fields that are not set keep SavedDownload's defaults; bytes is 100, which the completion test
// expects to see copied into written.
SavedDownload download(std::string id, DownloadStatus status, std::optional<std::string> path = std::nullopt) {
  SavedDownload record;
  record.id = std::move(id);
  record.name = "file.png";
  record.bytes = 100;
  record.status = status;
  record.path = std::move(path);
  return record;
}

// Ids in store order, used to check which records survived a filter and in what order.
std::vector<std::string> ids_of(const ShellStore& store) {
  std::vector<std::string> ids;
  for (const auto& record : store.downloads) ids.push_back(record.id);
  return ids;
}

// Decoding is all or nothing: each text either gives a store or nullopt, never a partial one.
TEST(ShellStoreReader, AcceptsOrRefusesTheWholeFile) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::string ok_entry = entry();
  // Integers must be plain unsigned literals within their range: bytes up to the 64-bit unsigned
  // maximum, x within signed 32-bit, width within unsigned 32-bit. A status is either one of the
  // listed strings or an object with exactly one known key whose value is null. The array forms
  // take at most four top-level positions, exactly eight download elements and exactly six
  // placement elements.
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {R"([null,"/tools/a"])", true},
      {R"([null,null,null,[],null])", false},  // a fifth element
      {"null", false},
      {"5", false},
      {R"({"downloads":null})", false},
      {R"({"downloads":{}})", false},
      {R"({"lastTool":1})", false},
      {R"({"lastSaveDir":true})", false},
      {R"({"placement":"x"})", false},
      // Repeated keys: a field refuses, a key that is no field does not.
      {R"({"lastTool":"/tools/a","lastTool":"/tools/a"})", false},
      {R"({"downloads":[],"downloads":[]})", false},
      {R"({"x":1,"x":[{"deep":null}],"lastTool":null})", true},
      // Numbers of a download.
      {with_download(entry({{"bytes", R"("10")"}})), false},
      {with_download(entry({{"bytes", "-1"}})), false},
      {with_download(entry({{"bytes", "1.5"}})), false},
      {with_download(entry({{"bytes", "1.0"}})), false},
      {with_download(entry({{"bytes", "1e3"}})), false},
      {with_download(entry({{"bytes", "18446744073709551615"}})), true},
      {with_download(entry({{"bytes", "18446744073709551616"}})), false},
      {with_download(entry({{"created", "-1"}})), false},
      // Status forms.
      {with_download(entry({{"status", R"("Complete")"}})), false},
      {with_download(entry({{"status", R"("done")"}})), false},
      {with_download(entry({{"status", "null"}})), false},
      {with_download(entry({{"status", R"({"complete":null})"}})), true},
      {with_download(entry({{"status", R"({"complete":1})"}})), false},
      {with_download(entry({{"status", R"({"complete":null,"failed":null})"}})), false},
      {with_download(entry({{"status", "{}"}})), false},
      // Required and optional fields of a download.
      {with_download(entry({{"id", std::nullopt}})), false},
      {with_download(entry({{"id", "null"}})), false},
      {with_download(entry({{"created", std::nullopt}})), false},
      {with_download(entry({{"path", std::nullopt}})), true},
      {with_download(entry({{"path", "5"}})), false},
      {with_download(entry({{"tool", "[]"}})), false},
      {with_download(R"({"extra":{"a":[1]},)" + ok_entry.substr(1)), true},
      {with_download(R"({"name":"x",)" + ok_entry.substr(1)), false},
      // Array form of a download: exactly eight elements.
      {with_download(R"(["a","n",1,0,"saving",0,null,null])"), true},
      {with_download(R"(["a","n",1,0,"saving",0,null])"), false},
      {with_download(R"(["a","n",1,0,"saving",0,null,null,null])"), false},
      // Placement.
      {with_placement(), true},
      {with_placement({{"maximized", std::nullopt}}), false},
      {with_placement({{"x", "2147483648"}}), false},
      {with_placement({{"x", "-2147483648"}}), true},
      {with_placement({{"width", "4294967295"}}), true},
      {with_placement({{"width", "4294967296"}}), false},
      {with_placement({{"width", "-1"}}), false},
      {with_placement({{"scale", "1"}}), true},
      {with_placement({{"scale", "1e400"}}), false},
      {with_placement({{"scale", R"("1")"}}), false},
      {with_placement({{"maximized", R"("true")"}}), false},
      {with_placement({{"maximized", "1"}}), false},
      {with_placement({{"extra", R"({"k":1})"}}), true},
      {R"({"placement":[-5,7,800,600,1.5,false]})", true},
      {R"({"placement":[-5,7,800,600,1.5]})", false},
      // Text around the value.
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}\r\n\t ", true},
  };
  // The case text is streamed on failure so the failing row can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_shell_store(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST(ShellStoreReader, ReadsTheLenientForms) {
  // The object form of a status reads back as the same enum value as the plain string.
  auto status_object = decode_shell_store(with_download(entry({{"status", R"({"complete":null})"}})));
  ASSERT_TRUE(status_object);
  EXPECT_EQ(status_object->downloads.at(0).status, DownloadStatus::complete);

  // Leaving out path and tool reads as nullopt, the same as writing null.
  auto no_path_or_tool =
      decode_shell_store(with_download(R"({"id":"a","name":"n","bytes":1,"written":0,"status":"failed","created":9})"));
  ASSERT_TRUE(no_path_or_tool);
  EXPECT_EQ(no_path_or_tool->downloads.at(0).path, std::nullopt);
  EXPECT_EQ(no_path_or_tool->downloads.at(0).tool, std::nullopt);

  // The top-level array positions follow the writer's key order: placement, lastTool, lastSaveDir,
  // downloads. A two-element array sets only the first two.
  auto two_positions = decode_shell_store(R"([null,"/tools/a"])");
  ASSERT_TRUE(two_positions);
  EXPECT_EQ(*two_positions, (ShellStore{std::nullopt, "/tools/a", std::nullopt, {}}));

  // An integer scale is accepted in the array form as well and compares equal to 2.0.
  auto integer_scale = decode_shell_store(R"({"placement":[-5,7,800,600,2,true]})");
  ASSERT_TRUE(integer_scale);
  EXPECT_EQ(integer_scale->placement, (Placement{-5, 7, 800, 600, 2.0, true}));
}

// The values need escaping: there are quotes in the folder and path, a tab and multi-byte bytes in
// the name, and a backslash in the second name. One record is complete with a path and tool; the
// other is saving with neither.
ShellStore golden_store() {
  ShellStore store;
  store.placement = Placement{-10, 20, 1280, 720, 1.25, true};
  store.last_tool = "/tools/edit";
  store.last_save_dir = "/home/u/My \"Saves\"";
  // The aggregate order is id, name, bytes, written, status, created, path, tool, the same order
  // the writer emits.
  SavedDownload done{"0f8c-1",   "Tab\there \xC3\xA9.png", 2048, 2048, DownloadStatus::complete, 1700000000,
                     "/home/u/My \"Saves\"/Tab\there \xC3\xA9.png", "/tools/edit"};
  SavedDownload open{"a-2", "b\\c.pdf", 10, 0, DownloadStatus::saving, 0, std::nullopt, std::nullopt};
  store.downloads = {done, open};
  return store;
}

TEST(ShellStoreWriter, WritesTheExactBytes) {
  // An empty store still writes every key in fixed order, with null for each absent optional and
  // [] for downloads.
  EXPECT_EQ(encode_shell_store(ShellStore{}), R"({"placement":null,"lastTool":null,"lastSaveDir":null,"downloads":[]})");

  // Only quote, backslash and tab are escaped here; the multi-byte name bytes are written raw, and
  // created is written as a plain integer.
  const std::string expected =
      R"json({"placement":{"x":-10,"y":20,"width":1280,"height":720,"scale":1.25,"maximized":true},)json"
      R"json("lastTool":"/tools/edit","lastSaveDir":"/home/u/My \"Saves\"","downloads":[)json"
      R"json({"id":"0f8c-1","name":"Tab\there é.png","bytes":2048,"written":2048,"status":"complete",)json"
      R"json("created":1700000000,"path":"/home/u/My \"Saves\"/Tab\there é.png","tool":"/tools/edit"},)json"
      R"json({"id":"a-2","name":"b\\c.pdf","bytes":10,"written":0,"status":"saving","created":0,)json"
      R"json("path":null,"tool":null}]})json";
  EXPECT_EQ(encode_shell_store(golden_store()), expected);

  ShellStore whole_scale;
  // A whole-number scale keeps its ".0" when written, even though the reader also accepts "2".
  whole_scale.placement = Placement{0, 0, 1, 1, 2.0, false};
  EXPECT_EQ(encode_shell_store(whole_scale),
            R"({"placement":{"x":0,"y":0,"width":1,"height":1,"scale":2.0,"maximized":false},)"
            R"("lastTool":null,"lastSaveDir":null,"downloads":[]})");
}

TEST(ShellStoreWriter, ReadsBackWhatItWrites) {
  // The writer returns an optional; a value here means the golden store is storable.
  auto bytes = encode_shell_store(golden_store());
  ASSERT_TRUE(bytes);
  // A round trip must give a store equal field by field, including the escaped and multi-byte
  // text.
  EXPECT_EQ(decode_shell_store(*bytes), golden_store());
}

// The writer returns nullopt instead of producing a file the reader would refuse. The two cases
// are a path that is_storable_path rejects and a non-finite scale.
TEST(ShellStoreWriter, RefusesWhatTheFileCannotHold) {
  ShellStore bad_path = golden_store();
  bad_path.downloads[0].path = "/home/u/\xFF.png";
  EXPECT_EQ(encode_shell_store(bad_path), std::nullopt);

  ShellStore bad_scale;
  bad_scale.placement = Placement{0, 0, 1, 1, std::numeric_limits<double>::infinity(), false};
  EXPECT_EQ(encode_shell_store(bad_scale), std::nullopt);
}

// Members initialize in declaration order: config_ must follow temp_ and come before file_, since
// file_ is computed from the environment variable config_ sets.
class ShellStoreFileTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  ScopedEnv config_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  // The .value() call throws std::bad_optional_access if no path can be formed, which fails every
  // test in the fixture.
  fs::path file_ = shell_store_file_path("app.corvale.studio").value();
  fs::path folder_ = file_.parent_path();

  // Each call overwrites the same file, so a test can load several texts in turn.
  Shell loaded_from(const std::string& text) {
    fs::create_directories(folder_);
    write_file(file_, text);
    return load_shell_store(file_);
  }

  // Loaded from no file, so that the first save creates it.
  Shell empty_loaded() { return load_shell_store(file_); }

  // Equality with a store shows the file holds exactly that store; a file the reader refuses
  // compares as nullopt.
  std::optional<ShellStore> on_disk() { return decode_shell_store(read_file(file_)); }
};

TEST_F(ShellStoreFileTest, LivesInTheConfigFolder) {
  // The path is the config folder, then the application id, then a fixed file name.
  EXPECT_EQ(file_, temp_.path() / "config" / "app.corvale.studio" / "desktop-state.json");
}

TEST_F(ShellStoreFileTest, LoadsAFileUpToTheSizeCap) {
  const std::string body = R"({"lastTool":"/tools/a"})";
  // Trailing whitespace is allowed after the value, so padding with spaces makes a file of exactly
  // kShellStoreMaxBytes that still parses.
  Shell exact = loaded_from(body + std::string(kShellStoreMaxBytes - body.size(), ' '));
  EXPECT_EQ(exact.store.last_tool, "/tools/a");
  EXPECT_TRUE(exact.storage_ok);
  EXPECT_EQ(exact.store_file, file_);

  // One byte over the cap gives the empty store, yet storage_ok stays true and store_file is still
  // set: an oversized file is not a storage failure.
  Shell over = loaded_from(body + std::string(kShellStoreMaxBytes + 1 - body.size(), ' '));
  EXPECT_EQ(over.store, ShellStore{});
  EXPECT_TRUE(over.storage_ok);
  EXPECT_EQ(over.store_file, file_);
}

TEST_F(ShellStoreFileTest, OneBadEntryLosesTheWholeRecord) {
  // The second entry's fractional bytes makes decoding fail, so the valid placement and lastTool
  // are lost too.
  Shell shell = loaded_from(R"({"placement":[1,2,800,600,1.0,false],"lastTool":"/tools/a","downloads":[)" +
                            entry() + "," + entry({{"bytes", "1.5"}}) + "]}");
  EXPECT_EQ(shell.store, ShellStore{});
  EXPECT_TRUE(shell.storage_ok);
}

TEST_F(ShellStoreFileTest, LoadWritesNothingAndFollowsNoLink) {
  // Loading from a missing file gives the empty store and creates neither the folder nor the file.
  Shell missing = empty_loaded();
  EXPECT_EQ(missing.store, ShellStore{});
  EXPECT_TRUE(missing.storage_ok);
  EXPECT_FALSE(fs::exists(folder_));

  // A link at the file's place is not followed, even to a good record.
  const fs::path real = temp_.path() / "real.json";
  write_file(real, R"({"lastTool":"/tools/a"})");
  fs::create_directories(folder_);
  // The link points at a file that would decode, so the empty result shows the link itself was
  // refused.
  fs::create_symlink(real, file_);
  EXPECT_EQ(load_shell_store(file_).store, ShellStore{});
}

TEST_F(ShellStoreFileTest, LoadCleansTheRecordEntryByEntry) {
  // Ids of 81 and 80 characters sit on either side of the id length limit.
  const std::string long_id(81, 'a');
  const std::string max_id(80, 'b');
  std::string two_byte_name;
  // Three hundred two-byte sequences make a 600-byte name that is kept, while the 601-character
  // name below is dropped.
  for (int i = 0; i < 300; ++i) two_byte_name += "\xC3\xA9";
  // Each entry after keep-1 breaks one rule, except keep-2 and the last one: an overlong id, an
  // underscore, a space, an overlong name, bytes above 2147483648, written above bytes, and a
  // relative path.
  const std::string file_text =
      R"({"placement":[1,2,800,600,1.0,false],"lastTool":"/tools/edit#frag","lastSaveDir":"relative/dir",)"
      R"("unknown":{"kept":false},"downloads":[)" +
      entry({{"id", R"("keep-1")"}, {"tool", R"("/tools/x?y=1")"}}) + "," +
      entry({{"id", as_json_string(long_id)}}) + "," +
      entry({{"id", R"("bad_id")"}}) + "," +
      entry({{"id", R"("bad id")"}}) + "," +
      entry({{"name", as_json_string(std::string(601, 'n'))}}) + "," +
      entry({{"bytes", "2147483649"}}) + "," +
      entry({{"written", "11"}}) + "," +
      entry({{"path", R"("relative/f.png")"}}) + "," +
      entry({{"id", R"("keep-2")"}, {"bytes", "2147483648"}, {"written", "2147483648"},
             {"status", R"("complete")"}, {"path", R"("/abs/f.png")"}, {"tool", R"("/tools/../x")"}}) +
      "," + entry({{"id", as_json_string(max_id)}, {"name", as_json_string(two_byte_name)}, {"status", as_json_string("cancelled")}}) + "]}";
  // The fixture must decode, so every record dropped below was removed by load's cleaning, not by
  // the reader.
  ASSERT_TRUE(decode_shell_store(file_text)) << "the fixture itself must read";

  Shell shell = loaded_from(file_text);
  const ShellStore& store = shell.store;
  EXPECT_EQ(store.placement, (Placement{1, 2, 800, 600, 1.0, false}));
  // The last tool keeps only its path; the fragment is cut.
  EXPECT_EQ(store.last_tool, "/tools/edit");
  // A relative save folder is cleared rather than rejecting the whole record.
  EXPECT_EQ(store.last_save_dir, std::nullopt);
  ASSERT_EQ(ids_of(store), (std::vector<std::string>{"keep-1", "keep-2", max_id}));
  // A record loaded as "saving" becomes interrupted.
  EXPECT_EQ(store.downloads[0].status, DownloadStatus::interrupted);
  EXPECT_EQ(store.downloads[0].tool, "/tools/x");
  EXPECT_EQ(store.downloads[1].status, DownloadStatus::complete);
  // A tool with a dot segment clears only that field; the record itself is kept.
  EXPECT_EQ(store.downloads[1].tool, std::nullopt);
  EXPECT_EQ(store.downloads[2].name, two_byte_name);

  // Nothing was written by the load; the next save writes the cleaned record.
  EXPECT_EQ(read_file(file_), file_text);
  // Saving writes the cleaned store, replacing the original text that load left untouched.
  save_shell_store(shell);
  EXPECT_EQ(on_disk(), store);
  // The interrupted status is written in the file's string form.
  EXPECT_NE(read_file(file_).find(R"("status":"interrupted")"), std::string::npos);
}

TEST_F(ShellStoreFileTest, LoadValidatesTheLastTool) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"lastTool":"/tools/a?x=1#f"})", "/tools/a"},
      {R"({"lastTool":"/tools/../a"})", std::nullopt},
      {R"({"lastTool":"/other"})", std::nullopt},
      {R"({"lastTool":"/tools/a","lastSaveDir":"/home/u/Saves"})", "/tools/a"},
  };
  for (const auto& [text, tool] : cases) {
    // Each case rewrites the file and loads afresh, so earlier cases do not carry over.
    EXPECT_EQ(loaded_from(text).store.last_tool, tool) << text;
  }
  // An absolute save folder survives loading unchanged.
  EXPECT_EQ(loaded_from(R"({"lastSaveDir":"/home/u/Saves"})").store.last_save_dir, "/home/u/Saves");
}

TEST_F(ShellStoreFileTest, LoadKeepsTheFirstFortyEntries) {
  std::string entries;
  // Forty-five entries, five over the limit; the loader keeps the front ones in file order.
  for (int i = 0; i < 45; ++i) {
    if (i > 0) entries += ",";
    entries += entry({{"id", as_json_string("id-" + std::to_string(i))}});
  }
  Shell shell = loaded_from(R"({"downloads":[)" + entries + "]}");
  ASSERT_EQ(shell.store.downloads.size(), kMaxSavedDownloads);
  EXPECT_EQ(shell.store.downloads.front().id, "id-0");
  EXPECT_EQ(shell.store.downloads.back().id, "id-39");
}

TEST_F(ShellStoreFileTest, FailedSavesKeepTheOldFileAndReportStorage) {
  Shell shell = empty_loaded();
  // The first save creates both the application folder and the file from an empty load.
  record_download_start(shell, "id-1", "a.png", 10, "https://www.corvale.app/tools/a");
  ASSERT_TRUE(shell.storage_ok);
  const std::string old_bytes = read_file(file_);

  // A path the file cannot hold: the save fails before any temporary file is made.
  set_download_path(shell, "id-1", "/home/u/\xFF.png");
  EXPECT_FALSE(shell.storage_ok);
  EXPECT_EQ(read_file(file_), old_bytes);
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"desktop-state.json"});
  // storage_ok reflects only the latest save, so a storable path turns it back to true.
  set_download_path(shell, "id-1", "/home/u/a.png");
  EXPECT_TRUE(shell.storage_ok);
  EXPECT_EQ(on_disk(), shell.store);

  // A folder where the file goes: the temporary file is written, then removed.
  fs::remove(file_);
  fs::create_directories(file_ / "inside");
  save_shell_store(shell);
  EXPECT_FALSE(shell.storage_ok);
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"desktop-state.json"});

  fs::remove_all(file_);
  // Once the obstacle is removed, the same store saves again.
  save_shell_store(shell);
  EXPECT_TRUE(shell.storage_ok);
  EXPECT_EQ(on_disk(), shell.store);

  // A file where the application folder goes.
  fs::remove_all(folder_);
  // A plain file where the application folder should be stops the folder from being created; the
  // file's content must be left as it was.
  write_file(folder_, "not a folder");
  save_shell_store(shell);
  EXPECT_FALSE(shell.storage_ok);
  EXPECT_EQ(read_file(folder_), "not a folder");
}

TEST_F(ShellStoreFileTest, WithoutAFilePathNothingIsWritten) {
  // A default Shell has no store_file, so every save fails without touching the config folder.
  Shell shell;  // as constructed at start: no load has run
  record_download_start(shell, "id-1", "a.png", 10, "https://www.corvale.app/tools/a");
  set_download_status(shell, "id-1", DownloadStatus::complete);
  save_shell_store(shell);
  EXPECT_FALSE(shell.storage_ok);
  EXPECT_FALSE(fs::exists(temp_.path() / "config"));
}

TEST_F(ShellStoreFileTest, RecordDownloadStartKeepsFortyAndInterruptsOpenSaves) {
  Shell shell = empty_loaded();
  // Records are pushed from old-39 down to old-0, so old-0, the oldest, ends up at the back.
  for (int i = 39; i >= 0; --i) {
    shell.store.downloads.push_back(download("old-" + std::to_string(i), DownloadStatus::complete));
  }
  // These two saving records move to indices 4 and 8 after the new record is inserted at the
  // front.
  shell.store.downloads[3].status = DownloadStatus::saving;
  shell.store.downloads[7].status = DownloadStatus::saving;

  // The creation time must fall within this window, measured in whole seconds.
  const auto before = unix_now_secs();
  record_download_start(shell, "new", "n.pdf", 77, "https://www.corvale.app/tools/edit?x=1#f");
  const auto after = unix_now_secs();

  const auto& downloads = shell.store.downloads;
  ASSERT_EQ(downloads.size(), kMaxSavedDownloads);
  // created is copied from the result so that the other seven fields can be compared exactly.
  EXPECT_EQ(downloads.front(), (SavedDownload{"new", "n.pdf", 77, 0, DownloadStatus::saving, downloads.front().created,
                                              std::nullopt, "/tools/edit"}));
  EXPECT_GE(downloads.front().created, before);
  EXPECT_LE(downloads.front().created, after);
  // Inserting into a full list of forty drops the last record.
  EXPECT_EQ(downloads.back().id, "old-1");  // old-0, the oldest, is gone
  EXPECT_EQ(downloads[4].status, DownloadStatus::interrupted);
  EXPECT_EQ(downloads[8].status, DownloadStatus::interrupted);
  EXPECT_EQ(on_disk(), shell.store);
}

TEST(RecordDownloadStart, TakesTheToolFromThePageAddress) {
  // The tool is the path after the scheme and host, cut at the query, fragment or next "://". An
  // address with no scheme or no /tools/ path gives nullopt.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://www.corvale.app/tools/edit?x=1#f", "/tools/edit"},
      {"corvale://localhost/tools/a", "/tools/a"},
      {"https://h/tools/a?next=https://x/y", "/tools/a"},
      {"https://h/tools/a://x", "/tools/a"},  // the path part ends at the next "://"
      {"https://www.corvale.app/", std::nullopt},
      {"https://www.corvale.app", std::nullopt},
      {"https://www.corvale.app/account", std::nullopt},
      {"no-scheme/tools/a", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [address, tool] : cases) {
    // A fresh Shell with no file path per case; the failing save does not matter, since only the
    // stored tool is checked.
    Shell shell;
    record_download_start(shell, "id", "n", 1, address);
    EXPECT_EQ(shell.store.downloads.at(0).tool, tool) << address;
  }
}

TEST_F(ShellStoreFileTest, SetDownloadPathChangesTheNewestMatchAndAlwaysSaves) {
  Shell shell = empty_loaded();
  // Two records share the id "same"; the one at the lower index is the newer and is changed,
  // whatever its status.
  shell.store.downloads = {download("other", DownloadStatus::saving), download("same", DownloadStatus::cancelled),
                           download("same", DownloadStatus::saving)};
  set_download_path(shell, "same", "/home/u/Saves/report \xFF.pdf");
  EXPECT_EQ(shell.store.downloads[1].path, "/home/u/Saves/report \xFF.pdf");
  // The name is rebuilt from the last path component, with the byte the store cannot hold
  // replaced. The path keeps the raw bytes.
  EXPECT_EQ(shell.store.downloads[1].name, "report \xEF\xBF\xBD.pdf");
  EXPECT_EQ(shell.store.downloads[2].path, std::nullopt);
  EXPECT_EQ(shell.store.downloads[0].path, std::nullopt);

  // No record matches: nothing changes, but the record is still written.
  shell.store.downloads[1].path = "/home/u/ok.pdf";
  // No id matches, but a save still runs, and storage_ok and the file show it succeeded.
  set_download_path(shell, "absent", "/x/y.png");
  EXPECT_TRUE(shell.storage_ok);
  EXPECT_EQ(on_disk(), shell.store);
}

TEST_F(ShellStoreFileTest, CompletingSetsWrittenAndTheLastSaveFolder) {
  Shell shell = empty_loaded();
  shell.store.downloads = {download("with-path", DownloadStatus::saving, "/home/u/Saves/a.png"),
                           download("no-path", DownloadStatus::saving), download("at-root", DownloadStatus::saving, "/a.png")};

  // Completing copies bytes (100) into written and sets the last save folder to the path's parent.
  set_download_status(shell, "with-path", DownloadStatus::complete);
  EXPECT_EQ(shell.store.downloads[0].written, 100u);
  EXPECT_EQ(shell.store.last_save_dir, "/home/u/Saves");
  EXPECT_EQ(on_disk(), shell.store);

  set_download_status(shell, "at-root", DownloadStatus::complete);
  // A file at the root gives "/" as its parent folder.
  EXPECT_EQ(shell.store.last_save_dir, "/");

  set_download_status(shell, "no-path", DownloadStatus::complete);
  // Completing a record with no path clears the last save folder.
  EXPECT_EQ(shell.store.last_save_dir, std::nullopt);
  EXPECT_EQ(shell.store.downloads[1].status, DownloadStatus::complete);

  // Other statuses leave `written` and the folder alone; any change is accepted.
  shell.store.last_save_dir = "/keep";
  set_download_status(shell, "with-path", DownloadStatus::failed);
  EXPECT_EQ(shell.store.downloads[0].status, DownloadStatus::failed);
  EXPECT_EQ(shell.store.last_save_dir, "/keep");

  // Removing the file lets the test see that a status change for an absent id still saves.
  fs::remove(file_);
  set_download_status(shell, "absent", DownloadStatus::cancelled);
  EXPECT_TRUE(fs::exists(file_));
}

// A save the page ends changes its record only while it is still "saving".
TEST_F(ShellStoreFileTest, EndingASaveChangesOnlyASavingRecord) {
  Shell shell = empty_loaded();
  shell.store.downloads = {download("live", DownloadStatus::saving), download("done", DownloadStatus::complete)};
  // Neither call changes a record, so no save runs and the file is never created.
  end_saving_download(shell, "done", DownloadStatus::cancelled);
  end_saving_download(shell, "absent", DownloadStatus::failed);
  EXPECT_EQ(shell.store.downloads[1].status, DownloadStatus::complete);
  EXPECT_FALSE(fs::exists(file_));  // nothing to save

  // A record still saving takes the given end status and the store is saved.
  end_saving_download(shell, "live", DownloadStatus::failed);
  EXPECT_EQ(shell.store.downloads[0].status, DownloadStatus::failed);
  EXPECT_EQ(on_disk(), shell.store);
}

TEST_F(ShellStoreFileTest, SetLastToolSavesOnlyAChange) {
  Shell shell = empty_loaded();
  // The query is cut before the tool is stored, and the first change creates the file.
  set_last_tool(shell, "/tools/a?x=1");
  EXPECT_EQ(shell.store.last_tool, "/tools/a");
  ASSERT_TRUE(fs::exists(file_));
  EXPECT_EQ(on_disk(), shell.store);

  // Removing the file makes any later save visible.
  fs::remove(file_);
  // Same path after cutting, so nothing changes and nothing is saved; a path outside /tools/ is
  // ignored.
  set_last_tool(shell, "/tools/a?y=2");  // the same tool
  set_last_tool(shell, "/account");      // not a tool
  EXPECT_EQ(shell.store.last_tool, "/tools/a");
  EXPECT_FALSE(fs::exists(file_));

  set_last_tool(shell, "/tools/b");
  EXPECT_EQ(on_disk(), shell.store);
}

TEST(ShellStoreLookups, FindRecordsByIdAndStatus) {
  ShellStore store;
  store.downloads = {download("x", DownloadStatus::saving), download("y", DownloadStatus::interrupted),
                     download("x", DownloadStatus::complete, "/old/x.png"), download("z", DownloadStatus::complete),
                     download("w", DownloadStatus::saving)};

  // The lookups go in store order. completed_download_path skips records that are not complete,
  // and a complete record with no path gives nullopt.
  EXPECT_EQ(completed_download_path(store, "x"), "/old/x.png");  // the "saving" one is passed over
  EXPECT_EQ(completed_download_path(store, "z"), std::nullopt);  // complete without a path
  EXPECT_EQ(completed_download_path(store, "w"), std::nullopt);  // still saving
  EXPECT_EQ(completed_download_path(store, "X"), std::nullopt);  // exact bytes only
  // find_saved_download returns the first record with the id, whatever its status.
  EXPECT_EQ(find_saved_download(store, "x")->status, DownloadStatus::saving);
  EXPECT_EQ(find_saved_download(store, "none"), std::nullopt);

  // Only saving records stay, in their order; interrupted and complete ones are removed.
  keep_saving_downloads(store);
  EXPECT_EQ(ids_of(store), (std::vector<std::string>{"x", "w"}));
}

TEST(DefaultSaveFolder, PrefersTheLastFolderThenTheNewestCompletedOne) {
  TempFolder temp;
  const std::string last = temp.path() / "last";
  const std::string newest = temp.path() / "newest";
  const std::string older = temp.path() / "older";
  const std::string fallback = temp.path() / "fallback";
  const std::string gone = temp.path() / "gone";
  // "gone" is never created, so it stands for a deleted folder.
  for (const auto& folder : {last, newest, older, fallback}) fs::create_directory(folder);

  auto store_with = [](std::optional<std::string> last_dir, std::vector<SavedDownload> downloads) {
    ShellStore store;
    store.last_save_dir = std::move(last_dir);
    store.downloads = std::move(downloads);
    return store;
  };
  // Each completed path sits inside one of the test folders, so its parent folder is the
  // candidate.
  const auto newest_done = download("n", DownloadStatus::complete, newest + "/f.png");
  const auto older_done = download("o", DownloadStatus::complete, older + "/f.png");
  const auto gone_done = download("g", DownloadStatus::complete, gone + "/f.png");
  const auto open_save = download("s", DownloadStatus::saving, newest + "/f.png");

  struct Case {
    const char* what;
    ShellStore store;
    std::optional<std::string> fallback;
    std::optional<std::string> expected;
  };
  // The order of preference is an existing absolute last folder, then the parent of the first
  // complete record if that folder exists. Otherwise the fallback is used only if it is an
  // existing absolute folder. Saving records are skipped, and an older complete record is not used
  // when the newest one fails.
  const Case cases[] = {
      {"last folder", store_with(last, {newest_done}), fallback, last},
      {"deleted last folder", store_with(gone, {newest_done}), fallback, fallback},
      {"relative last folder", store_with("last", {newest_done}), fallback, fallback},
      {"newest completed", store_with(std::nullopt, {open_save, newest_done, older_done}), fallback, newest},
      {"newest completed gone", store_with(std::nullopt, {gone_done, older_done}), fallback, fallback},
      {"newest completed without path",
       store_with(std::nullopt, {download("p", DownloadStatus::complete), older_done}), fallback, fallback},
      {"no fallback", store_with(gone, {}), std::nullopt, std::nullopt},
      {"fallback gone", store_with(std::nullopt, {}), gone, std::nullopt},
      {"fallback relative", store_with(std::nullopt, {}), "fallback", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_save_folder(c.store, c.fallback), c.expected) << c.what;
  }
}

TEST(ToolPath, ValidatesAndCutsPagePaths) {
  // "/tools/" plus 213 characters is 220 characters, the longest accepted; one more is refused.
  const std::string longest = "/tools/" + std::string(213, 'a');
  // After cutting at the first '?' or '#', only ASCII letters, digits, '-', '_' and single '/'
  // separators may remain. Dots, spaces, '%', doubled slashes and non-ASCII bytes are refused, and
  // the length limit ignores the cut part.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/tools/", "/tools/"},
      {"/tools/a", "/tools/a"},
      {"/tools/A-Z_09/x", "/tools/A-Z_09/x"},
      {"/tools/a?x#y", "/tools/a"},
      {"/tools/a#x?y", "/tools/a"},
      {"/tools/a?x=../..", "/tools/a"},
      {longest, longest},
      {longest + "a", std::nullopt},
      {longest + "?" + std::string(300, 'q'), longest},
      {"/tools", std::nullopt},
      {"/Tools/a", std::nullopt},
      {"tools/abc", std::nullopt},
      {"", std::nullopt},
      {"/tools/a.b", std::nullopt},
      {"/tools/a/../b", std::nullopt},
      {"/tools/a//b", std::nullopt},
      {"/tools/a//", std::nullopt},
      {"/tools/\xC3\xA9", std::nullopt},
      {"/tools/a b", std::nullopt},
      {"/tools/a%20", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_valid_tool_path(text), expected) << text;
  }
}

TEST(CanOpenSavedFile, NeedsAKnownExtensionOnARegularFile) {
  TempFolder temp;
  const fs::path dir = temp.path();
  // The extension check ignores case, requires text before the final dot, and refuses a name with
  // nothing after the dot.
  for (const char* name : {"doc.PDF", "pic.png", ".png", "tool.exe", "trailing.", "..png", "a.Mp4"}) {
    write_file(dir / name, "x");
  }
  fs::create_directory(dir / "folder.png");
  // The link points at a valid file, so its refusal comes from being a link.
  fs::create_symlink(dir / "pic.png", dir / "link.png");
  // mkfifo makes a named pipe; the assert stops the test if it cannot be made, since a later case
  // depends on it.
  ASSERT_EQ(::mkfifo((dir / "pipe.mp3").c_str(), 0600), 0);

  const std::pair<std::string, bool> cases[] = {
      {dir / "doc.PDF", true},
      {dir / "pic.png", true},
      {dir / "a.Mp4", true},
      {dir / "..png", true},
      {dir / "folder.png", false},
      {dir / "link.png", false},
      {dir / "pipe.mp3", false},
      {dir / ".png", false},
      {dir / "tool.exe", false},
      {dir / "trailing.", false},
      {dir / "missing.png", false},
      {"relative/pic.png", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(can_open_saved_file(path), expected) << path;
  }
}

TEST(ShellStorePredicates, ClockAndStorablePaths) {
  // std::time gives whole seconds; the window allows one second earlier and five later for clock
  // reads on either side.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(now - 1, unix_now_secs());
  EXPECT_LE(unix_now_secs(), now + 5);

  // Valid UTF-8 is storable; an invalid byte or an encoded surrogate is not.
  EXPECT_TRUE(is_storable_path("/home/u/r\xC3\xA9sum\xC3\xA9.pdf"));
  EXPECT_FALSE(is_storable_path("/home/u/\xFF.pdf"));
  EXPECT_FALSE(is_storable_path("/home/u/\xED\xA0\x80.pdf"));  // an encoded surrogate
}

}  // namespace
}  // namespace corvale
