/*
 * Unit tests for the strict JSON reader and writer, UTF-8 checks, capped settings-file reads,
 * atomic writes and exclusive temporary names, stale-temporary cleanup, and the base-directory
 * lookups. Each test builds its own inputs, in a TempFolder per fixture or per test, and checks
 * both returned values and what is left on disk. The location tests set variables through
 * ScopedEnv objects declared per block or per loop pass. The runtime-folder tests branch on
 * whether the process runs as root, and the read-only-mount test forks a child whose exit status
 * carries its answer back.
 */
#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "base/strict_json.h"
#include "base/utf8.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>

#include "temp_folder.h"
#include "waits.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempFolder;

// Each case pairs a text with whether the parser must accept it. The refused ones cover empty
// input, trailing content, whitespace JSON does not allow, malformed numbers and literals,
// unterminated strings, bad escapes and surrogates, and malformed UTF-8 bytes.
TEST(StrictJson, AcceptsAndRefusesDocuments) {
  struct Case {
    std::string text;
    bool accepted;
  };
  // The last case is built with an explicit length of 5 so that the NUL stays inside the quotes; a
  // plain C string would end at it.
  const Case cases[] = {
      {"{}", true},
      {"[]", true},
      {" {\"a\" : [1, 2.5, -3e2, true, false, null, \"x\"]} \t\r\n", true},
      {"0", true},
      {"-0", true},
      {"1E+2", true},
      {"\"\\u00e9\\ud83d\\ude00\"", true},
      {"", false},
      {" \n", false},
      {"\xEF\xBB\xBF{}", false},  // byte order mark
      {"{} x", false},            // trailing garbage
      {"{}{}", false},
      {"{}\f", false},  // form feed is not JSON whitespace
      {"{}\v", false},
      {"{,}", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{1:2}", false},
      {"01", false},
      {"1.", false},
      {".5", false},
      {"+1", false},
      {"-", false},
      {"1e", false},
      {"1e+", false},
      {"NaN", false},
      {"Infinity", false},
      {"'a'", false},
      {"tru", false},
      {"nul", false},
      {"\"abc", false},
      {"\"a\tb\"", false},                // raw control character
      {"\"\\ud800\"", false},             // lone high surrogate
      {"\"\\ud800\\u0041\"", false},      // high surrogate without its low half
      {"\"\\udc00\"", false},             // lone low surrogate
      {"\"\\x41\"", false},               // unknown escape
      {"\"\\u12\"", false},               // short hex
      {"\"\\u+123\"", false},             // signed hex
      {"\"\xC3\"", false},                // truncated UTF-8
      {"\"\xC0\xAF\"", false},            // overlong UTF-8
      {"\"\xED\xA0\x80\"", false},        // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", false},    // above U+10FFFF
      {std::string("\"a\0b\"", 5), false},
  };
  // The case's text is streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_strict_json(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST(StrictJson, DecodesStringEscapes) {
  auto value = parse_strict_json(R"("q\"b\\s\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00")");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->text, std::string("q\"b\\s/\b\f\n\r\t\0\xC3\xA9\xF0\x9F\x98\x80", 18));
}

TEST(StrictJson, LimitsNestingDepth) {
  // nested(3) is "[[[]]]": depth counts open brackets, so kMaxJsonDepth nested arrays pass and one
  // more is refused.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_strict_json(nested(kMaxJsonDepth)));
  EXPECT_FALSE(parse_strict_json(nested(kMaxJsonDepth + 1)));
  // The object around the deepest allowed array adds a level, so objects count toward the same
  // limit.
  EXPECT_FALSE(parse_strict_json("{\"a\":" + nested(kMaxJsonDepth) + "}"));
  // Far beyond the limit: refused, not a stack overflow.
  EXPECT_FALSE(parse_strict_json(std::string(200'000, '[')));
}

TEST(StrictJson, KeepsIntegersApartFromOtherNumbers) {
  struct Case {
    const char* text;
    bool integer;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    std::optional<double> real;
  };
  constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
  // 18446744073709551615 fits u64 but not i64, and one more fits neither. A negative fits only
  // i64, and -0 gives i64 0. 1.0 and 1e3 are whole but are not integer literals. 1e400 overflows a
  // double, so as_double is empty, while 1e-400 gives 0.
  const Case cases[] = {
      {"0", true, 0, 0, 0.0},
      {"18446744073709551615", true, u64_max, std::nullopt, 18446744073709551615.0},
      {"18446744073709551616", true, std::nullopt, std::nullopt, 18446744073709551616.0},
      {"-1", true, std::nullopt, -1, -1.0},
      {"-0", true, std::nullopt, 0, -0.0},
      {"1.0", false, std::nullopt, std::nullopt, 1.0},
      {"1e3", false, std::nullopt, std::nullopt, 1000.0},
      {"1.25", false, std::nullopt, std::nullopt, 1.25},
      {"1e400", false, std::nullopt, std::nullopt, std::nullopt},  // beyond a double
      {"1e-400", false, std::nullopt, std::nullopt, 0.0},          // rounds to zero
  };
  for (const auto& c : cases) {
    auto value = parse_strict_json(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->integer_literal, c.integer) << c.text;
    EXPECT_EQ(value->as_u64(), c.u64) << c.text;
    EXPECT_EQ(value->as_i64(), c.i64) << c.text;
    EXPECT_EQ(value->as_double(), c.real) << c.text;
  }
}

TEST(StrictJson, TakeFieldsRefusesRepeatedFieldsOnly) {
  constexpr std::string_view names[] = {"a", "b"};
  auto parsed = [](const char* text) {
    auto value = parse_strict_json(text);
    EXPECT_TRUE(value) << text;
    // value_or keeps the test going after a parse failure, which EXPECT_TRUE has already reported.
    return value.value_or(JsonValue{});
  };

  // Fields not among the names are ignored even when repeated, like "x" here; a name that is
  // absent gives a null pointer.
  const JsonValue unknown_twice = parsed(R"({"x":1,"b":"two","x":{"deep":[1]}})");
  auto fields = take_fields(unknown_twice, names);
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0], nullptr);
  ASSERT_NE((*fields)[1], nullptr);
  EXPECT_EQ((*fields)[1]->text, "two");

  // A named field given twice is refused even with equal values. An array longer than the names
  // list and a value that is neither object nor array are refused as well.
  for (const char* refused : {R"({"a":1,"a":1})", R"({"a":null,"a":null})", "[1,2,3]", R"("ab")"}) {
    EXPECT_FALSE(take_fields(parsed(refused), names)) << refused;
  }

  // An array is taken by position: a shorter one leaves the later fields null, and the number 7 is
  // held as its text "7".
  const JsonValue short_array = parsed("[7]");
  auto by_position = take_fields(short_array, names);
  ASSERT_TRUE(by_position);
  EXPECT_EQ((*by_position)[0]->text, "7");
  EXPECT_EQ((*by_position)[1], nullptr);
}

TEST(JsonWriter, EscapesStringsExactly) {
  std::string out;
  ASSERT_TRUE(append_json_string(out, "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9\xF0\x9F\x98\x80"));
  EXPECT_EQ(out, "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\"");

  // Invalid UTF-8 is refused and leaves the output exactly as it was, with nothing half-appended.
  std::string refused = "kept";
  EXPECT_FALSE(append_json_string(refused, "/home/\xFF.png"));
  EXPECT_EQ(refused, "kept");
}

TEST(JsonWriter, WritesShortestRoundTripDoubles) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep a ".0", so they read back as non-integer literals. Exponents carry a sign
  // and at least two digits, as 1e+21 and 2.5e-07 show.
  const Case cases[] = {
      {1.0, "1.0"},   {1.25, "1.25"},   {2.0, "2.0"},       {100.0, "100.0"}, {0.1, "0.1"},
      {-0.0, "-0.0"}, {1.5, "1.5"},     {1.1, "1.1"},       {1e21, "1e+21"},  {2.5e-7, "2.5e-07"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(append_json_double(out, c.value));
    EXPECT_EQ(out, c.text);
    auto back = parse_strict_json(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->as_double(), c.value) << out;
    EXPECT_FALSE(back->integer_literal) << out;
  }
  // NaN and infinity have no JSON form: both are refused and append nothing to the shared output.
  std::string out;
  EXPECT_FALSE(append_json_double(out, std::nan("")));
  EXPECT_FALSE(append_json_double(out, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(out, "");
}

TEST(Utf8, ValidatesAndReplacesInvalidSequences) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));  // cut short
  // Each invalid sequence, whether a lone byte or one cut short, becomes one `\xEF\xBF\xBD`
  // sequence, while valid text passes unchanged.
  EXPECT_EQ(utf8_lossy("a\xFF" "b\xE2\x82"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xC3\xA9"), "\xC3\xA9");
}

class SettingsFileTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Members are built in declaration order, so temp_ exists before its path is taken here.
  fs::path dir_ = temp_.path();
};

// The cap is inclusive: exactly 1024 bytes are read whole, 1025 is refused as too_large rather
// than truncated, and an empty file reads as an empty string.
TEST_F(SettingsFileTest, ReadsUpToTheCapOnly) {
  const fs::path file = dir_ / "settings.json";
  testing::write_file(file, std::string(1024, 'x'));
  auto exact = read_settings_file(file, 1024);
  ASSERT_TRUE(std::holds_alternative<std::string>(exact));
  EXPECT_EQ(std::get<std::string>(exact).size(), 1024u);

  testing::write_file(file, std::string(1025, 'x'));
  EXPECT_EQ(std::get<ReadRefusal>(read_settings_file(file, 1024)), ReadRefusal::too_large);

  testing::write_file(file, "");
  EXPECT_EQ(std::get<std::string>(read_settings_file(file, 1024)), "");
}

// A symlink is refused as not_regular even though it points at a regular file, as are a folder and
// a device. Only an absent path gives missing.
TEST_F(SettingsFileTest, RefusesEntriesThatAreNotRegularFiles) {
  const fs::path real = dir_ / "real.json";
  testing::write_file(real, "{}");
  const fs::path link = dir_ / "link.json";
  fs::create_symlink(real, link);
  const fs::path folder = dir_ / "folder.json";
  fs::create_directory(folder);

  EXPECT_EQ(std::get<ReadRefusal>(read_settings_file(dir_ / "absent.json", 1024)), ReadRefusal::missing);
  EXPECT_EQ(std::get<ReadRefusal>(read_settings_file(link, 1024)), ReadRefusal::not_regular);
  EXPECT_EQ(std::get<ReadRefusal>(read_settings_file(folder, 1024)), ReadRefusal::not_regular);
  EXPECT_EQ(std::get<ReadRefusal>(read_settings_file("/dev/zero", 1024)), ReadRefusal::not_regular);
}

TEST_F(SettingsFileTest, FifoIsRefusedWithoutBlocking) {
  const fs::path fifo = dir_ / "settings.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread, so a blocking open on the FIFO cannot hang the test past
  // kHangGuard.
  auto read = std::async(std::launch::async, [&] { return read_settings_file(fifo, 1024); });
  if (read.wait_for(testing::kHangGuard) != std::future_status::ready) {
    // Free the blocked reader so that the test fails instead of hanging.
    std::ofstream(fifo) << "x";
    FAIL() << "reading a FIFO blocked";
  }
  auto outcome = read.get();
  ASSERT_TRUE(std::holds_alternative<ReadRefusal>(outcome));
  EXPECT_EQ(std::get<ReadRefusal>(outcome), ReadRefusal::not_regular);
}

TEST_F(SettingsFileTest, AtomicWriteCreatesFoldersAndUsesNormalPermissions) {
  const fs::path target = dir_ / "a" / "b" / "settings.json";
  // The umask is fixed at 022 around the write so the expected 0644 does not depend on the
  // caller's mask. The previous mask is restored right after.
  mode_t previous = ::umask(022);
  Status written = atomic_write(target, ".test-", "{\"a\":1}");
  ::umask(previous);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(testing::read_file(target), "{\"a\":1}");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // A second write replaces the content and leaves only the target in its folder: no ".test-"
  // temporary remains.
  ASSERT_TRUE(atomic_write(target, ".test-", "second").ok());
  EXPECT_EQ(testing::read_file(target), "second");
  EXPECT_EQ(testing::names_in(target.parent_path()), std::vector<std::string>{"settings.json"});
}

// A taken name is drawn again, however many are taken, up to the bound; any other failure
// ends the attempt at once.
TEST_F(SettingsFileTest, ExclusiveFilesDrawTakenNamesAgain) {
  // name(7) is "000007": six digits, zero-padded, the form each draw hands to
  // create_exclusive_file.
  auto name = [](int n) {
    std::string digits = std::to_string(n);
    return std::string(6 - digits.size(), '0') + digits;
  };
  // Names 000000 to 000149 are taken, so the 151st draw, 000150, is the first free one.
  for (int n = 0; n < 150; ++n) testing::write_file(dir_ / (".test-" + name(n)), "taken");
  int draws = 0;
  auto next = [&] { return name(draws++); };
  fs::path created;
  int fd = create_exclusive_file(dir_, ".test-", created, next);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(created, dir_ / ".test-000150");
  EXPECT_EQ(draws, 151);

  draws = 0;
  // Drawing modulo 150 yields only taken names, so the call gives up with -1 after exactly
  // kExclusiveNameDraws draws.
  EXPECT_EQ(create_exclusive_file(dir_, ".test-", created, [&] { return name(draws++ % 150); }), -1);
  EXPECT_EQ(draws, kExclusiveNameDraws);

  draws = 0;
  // A missing folder fails for a reason other than a taken name, so a single draw is made.
  EXPECT_EQ(create_exclusive_file(dir_ / "missing", ".test-", created, next), -1);
  EXPECT_EQ(draws, 1);
}

TEST_F(SettingsFileTest, AtomicWriteReplacesALinkWithoutWritingThroughIt) {
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  testing::write_file(elsewhere, "untouched");
  const fs::path target = dir_ / "settings.json";
  fs::create_symlink(elsewhere, target);

  // The link itself is replaced by a regular file, and the file it pointed to keeps its content.
  ASSERT_TRUE(atomic_write(target, ".test-", "new").ok());
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(testing::read_file(elsewhere), "untouched");
}

TEST_F(SettingsFileTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  // A folder where the file goes: the rename fails after the temporary file was written.
  const fs::path folder_target = dir_ / "settings.json";
  // The subfolder makes the folder non-empty. The test then checks that it survives and that
  // settings.json stays the only entry, with no temporary beside it.
  fs::create_directories(folder_target / "inside");
  EXPECT_FALSE(atomic_write(folder_target, ".test-", "data").ok());
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_EQ(testing::names_in(dir_), std::vector<std::string>{"settings.json"});

  // A file where the folder goes: the folder cannot be made.
  const fs::path blocker = dir_ / "blocker";
  testing::write_file(blocker, "old");
  // The file standing where the folder would go keeps its old content.
  EXPECT_FALSE(atomic_write(blocker / "settings.json", ".test-", "data").ok());
  EXPECT_EQ(testing::read_file(blocker), "old");

  EXPECT_FALSE(atomic_write("settings.json", ".test-", "data").ok());  // no folder at all
}

// What a kill left of replacements goes; nothing else of the folder, and nothing through a
// link.
TEST_F(SettingsFileTest, StaleTemporariesOfTheGivenPrefixesAreRemoved) {
  // kept.txt lies outside the cleaned folder and is reachable only through links, to show the
  // cleanup does not follow them.
  const fs::path outside = temp_.path() / "outside";
  fs::create_directory(outside);
  testing::write_file(outside / "kept.txt", "the user's");
  const fs::path folder = dir_ / "app";
  fs::create_directory(folder);
  // As the expectations show, only a prefix followed by exactly six letters or digits is removed:
  // the first three names. Five or seven characters, an underscore, non-ASCII bytes, another
  // prefix, or no leading dot all stay.
  for (const char* name : {".desktop-settings-Ab12Cd", ".mini-note-zzzzzz", ".desktop-settings-000000", "settings.json",
                           ".desktop-settings-Ab12C", ".desktop-settings-Ab12Cd7", ".desktop-settings-Ab_2Cd",
                           ".desktop-settings-Ab12C\xc3\xa9", ".desktop-comfort-Ab12Cd", "desktop-settings-Ab12Cd"}) {
    testing::write_file(folder / name, "x");
  }
  // A link, a folder link, a folder and a FIFO, each with a six-character suffix, stay as well:
  // only regular files go.
  fs::create_symlink(outside / "kept.txt", folder / ".desktop-settings-Link01");
  fs::create_directory_symlink(outside, folder / ".mini-note-Link02");
  fs::create_directory(folder / ".mini-note-Dir001");
  ASSERT_EQ(::mkfifo((folder / ".mini-note-Fifo01").c_str(), 0600), 0);

  constexpr std::string_view kPrefixes[] = {".desktop-settings-", ".mini-note-"};
  EXPECT_EQ(remove_stale_temporaries(folder, kPrefixes), 3u);
  EXPECT_EQ(testing::names_in(folder),
            (std::vector<std::string>{".desktop-comfort-Ab12Cd", ".desktop-settings-Ab12C",
                                      ".desktop-settings-Ab12Cd7", ".desktop-settings-Ab12C\xc3\xa9",
                                      ".desktop-settings-Ab_2Cd", ".desktop-settings-Link01", ".mini-note-Dir001",
                                      ".mini-note-Fifo01", ".mini-note-Link02", "desktop-settings-Ab12Cd",
                                      "settings.json"}));
  EXPECT_EQ(testing::names_in(outside), std::vector<std::string>{"kept.txt"});
  // A missing folder removes nothing and returns 0.
  EXPECT_EQ(remove_stale_temporaries(dir_ / "missing", kPrefixes), 0u);
}

TEST(SettingsLocations, FollowTheBaseDirectoryRules) {
  // HOME is fixed so the fallbacks are known: an unset or relative XDG_CONFIG_HOME gives
  // $HOME/.config.
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv config("XDG_CONFIG_HOME", "/tmp/config-here");
    EXPECT_EQ(user_config_dir(), fs::path("/tmp/config-here"));
    EXPECT_EQ(app_data_dir("app.corvale.studio"), fs::path("/tmp/config-here/app.corvale.studio"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");  // ignored: not absolute
    EXPECT_EQ(user_config_dir(), fs::path("/home/someone/.config"));
  }
  {
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(user_config_dir(), fs::path("/home/someone/.config"));
  }
  // The data folder by the same rules.
  for (const auto& [data, expected] : {std::pair<std::optional<std::string>, std::string>{"/tmp/data-here", "/tmp/data-here"},
                                       {"relative/data", "/home/someone/.local/share"},
                                       {std::nullopt, "/home/someone/.local/share"}}) {
    ScopedEnv variable("XDG_DATA_HOME", data);
    // A relative or unset XDG_DATA_HOME falls back to $HOME/.local/share. The value, or "unset",
    // is streamed so a failing case is named.
    EXPECT_EQ(user_data_dir(), fs::path(expected)) << data.value_or("unset");
  }
}

// The login's runtime folder counts only where it is this user's own, closed to others,
// and writable by this process: from another user's shell (`su`) it names the login's.
TEST(SettingsLocations, TheRuntimeFolderOnlyWhereItIsThisUsersOwnAndWritable) {
  TempFolder folder;
  const fs::path own = folder.path() / "own";
  fs::create_directory(own);
  // owner_all leaves the folder closed to group and others, so "own" is the one case that counts.
  // "link" points at it but is refused as a link, and "open" is open to others.
  fs::permissions(own, fs::perms::owner_all);
  fs::create_directory_symlink(own, folder.path() / "link");
  fs::create_directory(folder.path() / "open");
  fs::permissions(folder.path() / "open", fs::perms(0755));
  struct Case {
    std::optional<std::string> runtime;
    bool counts;
  };
  std::vector<Case> cases = {{std::nullopt, false},
                             {"relative/run", false},
                             {own.string(), true},
                             {(folder.path() / "link").string(), false},
                             {(folder.path() / "open").string(), false},
                             {(folder.path() / "missing").string(), false}};
  // Root writes through any mode, so its extra case is a folder owned by uid and gid 65534. Other
  // users get a folder they may not write in.
  if (::geteuid() == 0) {
    // Root may write anywhere: another user's folder stands for the login's seen from `su`.
    const fs::path theirs = folder.path() / "theirs";
    fs::create_directory(theirs);
    fs::permissions(theirs, fs::perms::owner_all);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    cases.push_back({theirs.string(), false});
  } else {
    const fs::path read_only = folder.path() / "read-only";
    fs::create_directory(read_only);
    fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({read_only.string(), false});
  }
  for (const Case& c : cases) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    // A folder that counts comes back exactly as given in the variable.
    EXPECT_EQ(private_runtime_dir(), c.counts ? std::optional<fs::path>(*c.runtime) : std::nullopt)
        << c.runtime.value_or("unset");
  }
}

// Root writes through any permissions, but not onto a read-only mount: its own private
// folder there does not count. The mount is made in a child of its own mount namespace,
// which tells private_runtime_dir()'s answer by its exit status.
TEST(SettingsLocations, TheRuntimeFolderOnAReadOnlyMountDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "other users meet a folder they may not write in the test above";
  TempFolder folder;
  const fs::path own = folder.path() / "own";
  fs::create_directory(own);
  fs::permissions(own, fs::perms::owner_all);
  ScopedEnv runtime("XDG_RUNTIME_DIR", own.string());
  ASSERT_EQ(private_runtime_dir(), own) << "writable, it counts";
  // refused is 10, counted 11 and no_namespace 12: distinct exit statuses the parent reads back.
  enum Answer { refused = 10, counted, no_namespace };
  const char* const path = own.c_str();
  // The child inherits XDG_RUNTIME_DIR from the ScopedEnv set before the fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The folder is bound onto itself and only that bind is remounted read-only. _exit leaves the
  // child without running the test framework's exit handlers or destructors.
  if (child == 0) {
    // Nothing reaches the test's own mounts: a namespace of the child's, private from "/" down.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(path, path, nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(no_namespace);
    }
    ::_exit(private_runtime_dir() ? counted : refused);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so that case fails here before WEXITSTATUS is
  // read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  const int answer = WEXITSTATUS(status);
  // no_namespace means the setup failed rather than the answer, so the test is skipped instead of
  // failed.
  if (answer == no_namespace) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(answer, refused) << (answer == counted ? "the read-only folder counted" : "the child failed");
}

}  // namespace
}  // namespace corvale
