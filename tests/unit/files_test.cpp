// The save protocol: names, headers, the active save, the dialog and the five commands.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "files/files.h"
#include "shell/support_actions.h"
#include "unit/app_fixture.h"
#include "unit/temp_folder.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::TempFolder;
namespace fs = std::filesystem;

// Every SaveTest call comes from this address unless a test passes another. Its query is part of
// the page's identity, so "?x=2" counts as another page, while an added fragment does not.
constexpr const char* kPage = "https://www.corvale.app/tools/resize?x=1";
// This is the same text as kPage, because an owner is the page address with its fragment dropped
// (see SaveOwnerTest) and kPage has no fragment. The SaveStateTest calls take the owner string
// directly, with no window.
constexpr const char* kOwner = "https://www.corvale.app/tools/resize?x=1";

// Copies the characters byte for byte into a Bytes body, the form in which write_download receives
// a chunk inside the message.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// ---------------------------------------------------------------------------------------
// Names

TEST(DownloadNameTest, CleansProposedNames) {
  // One name as the page proposes it, and the name the sanitizer must return for it.
  struct Case {
    std::string input;
    std::string expected;
  };
  // Two hundred single-byte characters, more than the 140 characters a cleaned name keeps, so the
  // cut shows.
  const std::string ordinary200(200, 'a');
  // The rules these cases show: only the part after the last '/' or '\' is kept, and a name that
  // ends up empty becomes the fallback. Reserved characters become '_', and control and format
  // characters are dropped. Outer spaces and dots are trimmed. A device name followed by the end
  // or by an extension gets the prefix. "com0", "com10", "console" and "CON " followed by an
  // extension stay as they are.
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"reports/2024\\summary.pdf", "summary.pdf"},
      {"folder/", "Corvale-download"},
      {"", "Corvale-download"},
      {"a<b>c.txt", "a_b_c.txt"},
      {"a:b\"c|d?e*f", "a_b_c_d_e_f"},
      {"ta\tb\nc\u0085d.txt", "tabcd.txt"},
      {"  ..report.pdf.. ", "report.pdf"},
      {"\u3000report.pdf\u00a0", "report.pdf"},
      {"....", "Corvale-download"},
      {"con", "Corvale-con"},
      {"Con.txt", "Corvale-Con.txt"},
      {"nul.tar.gz", "Corvale-nul.tar.gz"},
      {"lpt9.log", "Corvale-lpt9.log"},
      {"conout$.txt", "Corvale-conout$.txt"},
      {"CONIN$", "Corvale-CONIN$"},
      {"com0.txt", "com0.txt"},
      {"com10.txt", "com10.txt"},
      {"console.txt", "console.txt"},
      {"CON .txt", "CON .txt"},
      {ordinary200, std::string(140, 'a')},
      // Control characters do not use up the 140 kept characters.
      {std::string(10, '\x01') + ordinary200, std::string(140, 'a')},
      // The cut comes before the trim: a cut ending in spaces and dots gets shorter.
      {std::string(137, 'b') + " . tail", std::string(137, 'b')},
      {std::string(1024, 'c'), std::string(140, 'c')},
      {std::string(1000, 'd') + "/x.txt", "x.txt"},
      // Text direction controls go like control characters: no name reads backwards.
      {"\u202Etxt.exe", "txt.exe"},
      {"a\u200Eb\u200Fc\u202Ad\u2066e\u2069f\u061Cg.pdf", "abcdefg.pdf"},
      // "~" would send the dialog to the home folder.
      {"~", "Corvale-~"},
      {"~.txt", "Corvale-~.txt"},
      {"~a.txt", "~a.txt"},
  };
  // Each case must clean without error. The input is streamed with a failure so the failing case
  // can be found in the table.
  for (const auto& c : cases) {
    auto cleaned = sanitize_download_name(c.input);
    ASSERT_TRUE(cleaned.ok()) << c.input;
    EXPECT_EQ(cleaned.value(), c.expected) << c.input;
  }
}

// Builds long names from a multi-byte character by appending `text` `times` times. For example,
// repeat of the 3-byte character 90 times gives 270 bytes.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// 140 characters can be more than the 255 bytes a file name may have: the name is cut
// between characters, and the extension stays.
TEST(DownloadNameTest, LongNamesAreCutToTheFileSystemsByteLimit) {
  // One proposed name and its expected form after the byte cut.
  struct Case {
    std::string input;
    std::string expected;
  };
  // Eighty-five of these make exactly 255 bytes, the limit the last case checks.
  const std::string wen = "\u6587";        // 3 bytes
  const std::string smile = "\U0001F600";  // 4 bytes
  // Worked cuts. 90×3+4 = 274 bytes; keeping ".pdf" leaves 251, so 83 whole 3-byte characters fit
  // (249 bytes, 253 in all). For the 4-byte character, 251/4 gives 62. For é, 255/2 gives 127 (254
  // bytes). For the reserved stem, the 8-byte prefix plus "con." takes 12, and 243/3 gives 81. For
  // "a." plus 139 characters, 2+84×3 = 254 fits, while 85 characters would make 257.
  const Case cases[] = {
      {repeat(wen, 90) + ".pdf", repeat(wen, 83) + ".pdf"},
      {repeat(smile, 70) + ".txt", repeat(smile, 62) + ".txt"},
      {repeat("\u00e9", 140), repeat("\u00e9", 127)},
      // The cut stem is trimmed as a whole name is.
      {repeat(wen, 83) + "  " + repeat(wen, 2) + ".pdf", repeat(wen, 83) + ".pdf"},
      // An extension too long to keep is cut with the rest.
      {"a." + repeat(wen, 139), "a." + repeat(wen, 84)},
      // A reserved stem keeps its prefix within the limit.
      {"con." + repeat(wen, 100), "Corvale-con." + repeat(wen, 81)},
      {repeat(wen, 85), repeat(wen, 85)},  // exactly 255 bytes
  };
  // Besides the exact result, each output is checked against the 255-byte limit on its own.
  for (const auto& c : cases) {
    auto cleaned = sanitize_download_name(c.input);
    ASSERT_TRUE(cleaned.ok()) << c.input;
    EXPECT_EQ(cleaned.value(), c.expected) << c.input;
    EXPECT_LE(cleaned.value().size(), 255u) << c.input;
  }
}

// The 1,024-byte limit applies to the whole proposal before the folder part is dropped, so a short
// last part does not save an overlong input.
TEST(DownloadNameTest, RefusesNamesOver1024Bytes) {
  auto refused = sanitize_download_name(std::string(1020, 'x') + "/a.txt");  // 1,026 bytes
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Choose a shorter file name.");
  // A name of 1,025 single-byte characters, one byte over the limit, is refused as well.
  EXPECT_FALSE(sanitize_download_name(std::string(1025, 'x')).ok());
  // Multi-byte characters count in bytes: 342 x 3 bytes = 1,026.
  std::string wide;
  for (int i = 0; i < 342; ++i) wide += "\u3042";
  EXPECT_FALSE(sanitize_download_name(wide).ok());
}

// Two calls must differ, and the text must have the lowercase 8-4-4-4-12 hex layout of a random
// version-4 UUID.
TEST(DownloadNameTest, TokensAreVersion4Uuids) {
  std::string a = new_save_token();
  std::string b = new_save_token();
  EXPECT_NE(a, b);
  // Thirty-two hex digits plus four hyphens give 36 characters.
  ASSERT_EQ(a.size(), 36u);
  // The first digit of the third group carries the version, which must be 4.
  EXPECT_EQ(a[14], '4');
  // The first digit of the fourth group carries the variant, which must be one of 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(a[i], '-');
    } else {
      // Every other character is a lowercase hex digit. Uppercase would fail here.
      EXPECT_NE(std::string("0123456789abcdef").find(a[i]), std::string::npos) << a;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Headers

TEST(SaveHeaderTest, OffsetText) {
  // `expected` holds the parsed offset, or nullopt when the text must be refused.
  struct Case {
    std::string text;
    std::optional<std::uint64_t> expected;
  };
  // Accepted are decimal digits with at most one leading '+', with leading zeros allowed, up to
  // UINT64_MAX. Refused are any minus sign, including "-0", any whitespace, empty or sign-only
  // text, exponent and hex forms, values past UINT64_MAX, and bytes outside ASCII.
  const Case cases[] = {
      {"0", 0},
      {"+0", 0},
      {"0000", 0},
      {"65536", 65536},
      {"+00012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"-0", std::nullopt},
      {" 0", std::nullopt},
      {"0 ", std::nullopt},
      {"0\t", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
      {"1+", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {std::string("1\x80", 2), std::nullopt},
  };
  // The quotes make leading or trailing whitespace visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_save_offset(c.text), c.expected) << "'" << c.text << "'";
}

// The token header keeps an empty value and inner spaces and tabs. A DEL byte, a newline or any
// non-ASCII byte refuses it, and so does a missing header. Header names match in any case.
TEST(SaveHeaderTest, TokenAndHeaderNames) {
  EXPECT_EQ(read_save_token({{"x-corvale-save-token", ""}}), std::string());
  EXPECT_EQ(read_save_token({{"X-Corvale-Save-Token", "Ab c\t"}}), std::string("Ab c\t"));
  EXPECT_EQ(read_save_token({{"x-corvale-save-token", "a\x7f"}}), std::nullopt);
  EXPECT_EQ(read_save_token({{"x-corvale-save-token", "a\n"}}), std::nullopt);
  EXPECT_EQ(read_save_token({{"x-corvale-save-token", "\xc3\xa9"}}), std::nullopt);
  EXPECT_EQ(read_save_token({}), std::nullopt);
  EXPECT_EQ(read_save_offset({{"X-CORVALE-SAVE-OFFSET", "+7"}}), 7u);
  // read_save_offset looks only at its own header, so a number under the token header's name gives
  // nothing.
  EXPECT_EQ(read_save_offset({{"x-corvale-save-token", "7"}}), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// The active save on its own

class SaveStateTest : public ::testing::Test {
 protected:
  // An absolute path inside this test's own temporary folder.
  std::string target(const std::string& name) const { return (folder_.path() / name).string(); }
  // Forwards to begin_active_save on this fixture's unguarded Downloads, with the clock passed in.
  Status begin(const std::string& token, const std::string& owner, std::uint64_t size, SteadyTime now) {
    return begin_active_save(downloads_, token, owner, size, now);
  }

  // Receives the temporary save files. It is removed with the fixture.
  TempFolder folder_;
  // The state under test, used directly without a lock, because nothing else runs here.
  Downloads downloads_;
  // All times below are offsets from this instant and are passed explicitly, so the idle limits
  // are tested without waiting.
  SteadyTime t0_ = std::chrono::steady_clock::now();
};

TEST_F(SaveStateTest, SizeLimitAndOneLiveSavePerPage) {
  // A size of exactly kMaxSaveBytes is allowed.
  EXPECT_TRUE(begin("a", kOwner, kMaxSaveBytes, t0_).ok());
  // One byte more is refused, even from another owner that could otherwise replace the live save.
  // The refusal leaves save "a" in place.
  auto too_large = begin("b", "https://corvale.app/", kMaxSaveBytes + 1, t0_);
  EXPECT_EQ(too_large.error(),
            "This file is too large to save in the app. Use your browser for this download.");
  EXPECT_EQ(downloads_.active->token, "a");

  // At 299.9 s the first save is still live, so the same page is refused.
  EXPECT_EQ(begin("b", kOwner, 1, t0_ + 299s + 900ms).error(), "Finish the current save before starting another.");
  // At 300 s of idleness the save counts as expired, and a new one from the same page replaces it.
  EXPECT_TRUE(begin("c", kOwner, 1, t0_ + 300s).ok());  // expired: replaced
  EXPECT_EQ(downloads_.active->token, "c");
}

// A save from another owner replaces a live one, even one second after it started.
TEST_F(SaveStateTest, AnotherPageReplacesALiveSaveAndItsTemporaryFile) {
  ASSERT_TRUE(begin("a", kOwner, 10, t0_).ok());
  // The temporary file is created in the target's folder, not under its final name.
  ASSERT_TRUE(create_temp_save_file(downloads_, "a", kOwner, target("a.txt"), t0_).ok());
  std::string temp = downloads_.active->temp_file->path();
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_TRUE(fs::path(temp).filename().string().starts_with(".corvale-save-"));
  // A 14-character hidden prefix followed by six more characters gives 20.
  EXPECT_EQ(fs::path(temp).filename().string().size(), 20u);

  ASSERT_TRUE(begin("b", "https://www.corvale.app/other", 10, t0_ + 1s).ok());
  // Replacing the save deletes its temporary file.
  EXPECT_FALSE(fs::exists(temp));
  // The replaced token can no longer write, even from its own page.
  EXPECT_FALSE(write_save_chunk(downloads_, "a", kOwner, 0, bytes_of("x"), t0_ + 2s).ok());
}

TEST_F(SaveStateTest, ChunksFollowTheOffsetAndTheIdleLimit) {
  ASSERT_TRUE(begin("a", kOwner, 3, t0_).ok());
  // A chunk before the temporary file exists is refused.
  EXPECT_FALSE(write_save_chunk(downloads_, "a", kOwner, 0, bytes_of("x"), t0_).ok());  // no file yet
  ASSERT_TRUE(create_temp_save_file(downloads_, "a", kOwner, target("a.txt"), t0_).ok());
  // A save holds one temporary file: a second create is refused, even for another target.
  EXPECT_FALSE(create_temp_save_file(downloads_, "a", kOwner, target("b.txt"), t0_).ok());  // one file only

  // Idleness counts from the last chunk. This one at 299 s is live, and the reply is the number of
  // bytes written.
  EXPECT_EQ(write_save_chunk(downloads_, "a", kOwner, 0, bytes_of("x"), t0_ + 299s).value(), 1u);
  // Idle from the last chunk: 299 s later is live, 300 s is not; cancel still finds it.
  EXPECT_EQ(write_save_chunk(downloads_, "a", kOwner, 1, bytes_of("y"), t0_ + 598s).value(), 1u);
  // 898 s is 300 s after the chunk at 598 s, so the save has expired.
  EXPECT_FALSE(write_save_chunk(downloads_, "a", kOwner, 2, bytes_of("z"), t0_ + 898s).ok());
  // The refused chunk did not move the written count.
  EXPECT_EQ(downloads_.active->written, 2u);
  // Completion is refused after expiry, as well as with one of the three bytes missing.
  EXPECT_FALSE(complete_active_save(downloads_, "a", kOwner, t0_ + 898s).ok());
  std::string temp = downloads_.active->temp_file->path();
  // Discarding matches by token and owner alone, so it still finds the expired save and removes
  // its file.
  EXPECT_TRUE(discard_matching_save(downloads_, "a", kOwner));
  EXPECT_FALSE(fs::exists(temp));
}

// Abort needs only the token: no owner is checked, and no expiry.
TEST_F(SaveStateTest, AbortIgnoresOwnerAndAge) {
  ASSERT_TRUE(begin("a", kOwner, 3, t0_).ok());
  ASSERT_TRUE(create_temp_save_file(downloads_, "a", kOwner, target("a.txt"), t0_).ok());
  std::string temp = downloads_.active->temp_file->path();
  // A wrong token returns false and leaves the save as it was.
  EXPECT_FALSE(abort_active_save(downloads_, "b"));
  // A matching token clears the active save and deletes its temporary file.
  EXPECT_TRUE(abort_active_save(downloads_, "a"));
  EXPECT_FALSE(downloads_.active);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(SaveStateTest, RefusedTargets) {
  ASSERT_TRUE(begin("a", kOwner, 3, t0_).ok());
  // A folder named "taken" stands in the way of a target of the same name.
  fs::create_directory(folder_.path() / "taken");
  struct Case {
    std::string target;
    std::string message;
  };
  // Relative paths, the root, a non-UTF-8 name, a folder at the target and a missing parent folder
  // all answer with the general sentence. Only the 256-byte name asks for a shorter name.
  const Case cases[] = {
      {"relative/a.txt", std::string(kSaveFailed)},
      {"/", std::string(kSaveFailed)},
      {target("bad\xff.txt"), std::string(kSaveFailed)},
      {target(std::string(256, 'n')), std::string(kShorterName)},
      {target("taken"), std::string(kSaveFailed)},
      {(folder_.path() / "missing" / "a.txt").string(), std::string(kSaveFailed)},
  };
  for (const auto& c : cases) {
    auto created = create_temp_save_file(downloads_, "a", kOwner, c.target, t0_);
    ASSERT_FALSE(created.ok()) << c.target;
    EXPECT_EQ(created.error(), c.message) << c.target;
    // A failed create leaves no temporary file attached, so a later create for the same save can
    // still succeed, as the last line shows.
    EXPECT_FALSE(downloads_.active->temp_file);
  }
  // None of the refusals left a file behind in the folder.
  EXPECT_EQ(testing::names_in(folder_.path()), std::vector<std::string>{"taken"});
  // A name of exactly the limit is fine.
  EXPECT_TRUE(create_temp_save_file(downloads_, "a", kOwner, target(std::string(255, 'n')), t0_).ok());
}

TEST_F(SaveStateTest, FinishedSaveBelongsToItsTokenAndPage) {
  // A save of size 0 completes without a single chunk.
  ASSERT_TRUE(begin("a", kOwner, 0, t0_).ok());
  ASSERT_TRUE(create_temp_save_file(downloads_, "a", kOwner, target("empty.txt"), t0_).ok());
  EXPECT_EQ(complete_active_save(downloads_, "a", kOwner, t0_).value(), target("empty.txt"));
  // A finished save is found again only with its own token and the exact owner, query included.
  EXPECT_EQ(find_finished_save(downloads_, "a", kOwner).value(), target("empty.txt"));
  // Without the "?x=1" query this is another page.
  EXPECT_FALSE(find_finished_save(downloads_, "a", "https://www.corvale.app/tools/resize").ok());
  EXPECT_FALSE(find_finished_save(downloads_, "b", kOwner).ok());
}

TEST_F(SaveStateTest, LastFinishedSavePath) {
  // An empty Guarded state has no finished save, so the user is told to save first.
  Guarded<Downloads> guarded;
  EXPECT_EQ(last_finished_save_path(guarded).error(), "Save a file first, then you can find it here.");
  (*guarded.lock())->finished = FinishedSave{"a", kOwner, "/x/y.png"};
  EXPECT_EQ(last_finished_save_path(guarded).value(), "/x/y.png");
  // A poisoned state answers with the general save sentence, not the "save first" one.
  guarded.poison();
  EXPECT_EQ(last_finished_save_path(guarded).error(), std::string(kSaveFailed));
}

// A save owner is the page address without its fragment. Only the window labelled "main"
// qualifies, and only over https on the default port, without user info, at one of the two service
// hosts shown. An explicit ":443" is normalised away.
TEST(SaveOwnerTest, OnlyTheMainWindowOnTheServiceOwnsSaves) {
  struct Case {
    std::string label;
    std::optional<std::string> url;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"main", "https://www.corvale.app/tools/a?q=1#frag", "https://www.corvale.app/tools/a?q=1"},
      {"main", "https://corvale.studio:443/", "https://corvale.studio/"},
      {"mini-tools", "https://www.corvale.app/", std::nullopt},
      {"main", "corvale://localhost/index.html", std::nullopt},
      {"main", "http://www.corvale.app/", std::nullopt},
      {"main", "https://user:pw@www.corvale.app/", std::nullopt},
      {"main", "https://www.corvale.app:8443/", std::nullopt},
      {"main", "https://example.com/", std::nullopt},
      {"main", "", std::nullopt},
      {"main", std::nullopt, std::nullopt},
  };
  // A success must give the expected owner; every refusal gives the general save sentence.
  for (const auto& c : cases) {
    auto owner = require_main_window(c.label, c.url);
    if (c.owner) {
      ASSERT_TRUE(owner.ok()) << c.url.value_or("-");
      EXPECT_EQ(owner.value(), *c.owner);
    } else {
      ASSERT_FALSE(owner.ok()) << c.url.value_or("-");
      EXPECT_EQ(owner.error(), std::string(kSaveFailed));
    }
  }
}

// ---------------------------------------------------------------------------------------
// The commands, through the access table and the dispatcher

class SaveTest : public testing::AppFixture {
 protected:
  using Dialog = std::shared_ptr<FakePlatform::PendingDialog>;

  // Each test gets a fake main window showing kPage, and a store file in its own temporary folder.
  // The dialog wait lasts as long as the test's hang guard, so the save's own limit does not cut
  // short a test that answers a dialog.
  explicit SaveTest(std::size_t workers = runtime_worker_count()) : AppFixture(workers) {
    main_ = platform_.add_window("main", kPage);
    (*states_.shell.lock())->store_file = store_file();
    (*states_.downloads.lock())->timings.dialog_wait = testing::kHangGuard;
  }

  // The persisted desktop state. Some tests delete it to see whether a step writes it again.
  fs::path store_file() const { return state_.path() / "desktop-state.json"; }
  // An absolute path inside the folder that receives saved files.
  std::string target(const std::string& name) const { return (saves_.path() / name).string(); }

  // Starts a call as the page would; the reply comes from a runtime task.
  std::shared_ptr<testing::CapturedReply> start(const std::string& command, CallBody body,
                                                Headers headers = {}, const std::string& page = kPage) {
    auto reply = std::make_shared<testing::CapturedReply>();
    // Commands check that the window still shows the calling page, so the window is moved to
    // `page` first.
    main_->set_url(page);  // the window shows the calling page
    // The call is dispatched like a page's call. Its reply arrives later, from a runtime task, in
    // `reply`.
    app_.handle_command(CommandCall{command, page, std::move(body), std::move(headers), main_, reply});
    return reply;
  }

  // Plays the main thread until `ready` holds, then one more turn; false after kHangGuard.
  template <typename Ready>
  bool pump_until(Ready ready) {
    // run_posted_until gives up after the hang guard. The extra turn runs any work that the
    // awaited step posted in turn.
    if (!run_posted_until(ready)) return false;
    run_posted();
    return true;
  }

  Reply settle(const std::shared_ptr<testing::CapturedReply>& reply) {
    // A reply that never comes turns into a "no reply" rejection, so a hang fails a comparison
    // instead of blocking the test.
    if (!pump_until([&] { return reply->count() > 0; })) return Rejection{"no reply"};
    return reply->wait().value_or(Rejection{"no reply"});
  }
  // The reply is kept in last_ticket_, so the returned reference, and pointers taken into it with
  // get_if, stay valid after the call.
  const Reply& ticket_reply(const std::shared_ptr<testing::CapturedReply>& reply) {
    last_ticket_ = settle(reply);
    return last_ticket_;
  }

  // dialogs_seen_ counts the dialogs already handed to a test. This waits for a newer one and
  // returns nullptr if none opens within the guard.
  Dialog next_dialog() {
    std::size_t seen = dialogs_seen_;
    EXPECT_TRUE(pump_until([&] { return platform_.dialogs.size() > seen; })) << "no dialog";
    if (platform_.dialogs.size() <= seen) return nullptr;
    return platform_.dialogs[dialogs_seen_++];
  }

  // Taking the callback out fails a second answer to the same dialog, and lets the wait see that
  // the dialog is done.
  static void answer(const Dialog& dialog, std::optional<std::string> path) {
    ASSERT_TRUE(dialog && dialog->done);
    std::exchange(dialog->done, nullptr)(FileDialogAnswer(std::move(path)));
  }

  // begin_download answered with `path` (nothing: the dialog is dismissed).
  Reply begin(const std::string& name, std::uint64_t size, std::optional<std::string> path,
              const std::string& page = kPage) {
    // Waits for whichever comes first: a reply refused before any dialog, or a new dialog. Only a
    // dialog gets answered.
    auto reply = start("begin_download", Json{{"name", name}, {"size", size}}, {}, page);
    std::size_t seen = dialogs_seen_;
    EXPECT_TRUE(pump_until([&] { return reply->count() > 0 || platform_.dialogs.size() > seen; }));
    if (platform_.dialogs.size() > seen) answer(platform_.dialogs[dialogs_seen_++], std::move(path));
    return settle(reply);
  }

  // A save prepared into `path`; its token.
  std::string begin_into(const std::string& path, std::uint64_t size, const std::string& page = kPage) {
    // The proposed name is the target's file name, and the dialog answer is the full target.
    Reply ticket = begin(fs::path(path).filename().string(), size, path, page);
    const Json* json = std::get_if<Json>(&ticket);
    EXPECT_TRUE(json && json->is_object()) << rejection(ticket);
    if (!json || !json->is_object()) return {};
    // Comparing dumps also rejects any key beyond the token and the 65,536-byte chunk size.
    EXPECT_EQ(json->dump(), Json({{"token", (*json)["token"]}, {"chunkBytes", 65536}}).dump());
    // On failure an empty token is returned, which callers either check or see refused later.
    return (*json)["token"].get<std::string>();
  }

  Reply write(const std::string& token, const std::string& offset, CallBody body,
              const std::string& page = kPage) {
    // Each chunk carries its token and its offset in headers; the body is the bytes.
    Headers headers{{"x-corvale-save-token", token}, {"x-corvale-save-offset", offset}};
    return settle(start("write_download", std::move(body), std::move(headers), page));
  }
  Reply finish(const std::string& token, const std::string& page = kPage) {
    return settle(start("finish_download", Json{{"token", token}}, {}, page));
  }
  Reply cancel(const std::string& token, std::optional<bool> failed = std::nullopt, const std::string& page = kPage) {
    Json args{{"token", token}};
    // "failed" is sent only when given, so a cancel without the flag is tested as well.
    if (failed) args["failed"] = *failed;
    return settle(start("cancel_download", args, {}, page));
  }
  Reply reveal(const std::string& token, const std::string& page = kPage) {
    return settle(start("reveal_download", Json{{"token", token}}, {}, page));
  }

  std::optional<SavedDownload> record(const std::string& id) {
    // Tests look records up by save token, because a save's record id equals its token.
    return find_saved_download((*states_.shell.lock())->store, id);
  }
  std::vector<std::string> saved_names() const { return testing::names_in(saves_.path()); }
  // A null Json reply is a success that carries no value, such as a cancel.
  static bool is_null(const Reply& reply) {
    const Json* json = std::get_if<Json>(&reply);
    return json && json->is_null();
  }
  // Successes and rejections become one comparable string, a rejection in angle brackets, so a
  // list of answers can be matched in one comparison.
  static std::string json_of(const Reply& reply) {
    const Json* json = std::get_if<Json>(&reply);
    if (json) return json->dump();
    // Appended, not "<" + ...: GCC 12's optimiser reports a false overlap in that form.
    std::string text = "<";
    text += rejection(reply);
    text += '>';
    return text;
  }

  // Holds the store file, and in some tests the preferences.
  TempFolder state_;
  TempFolder saves_;
  std::shared_ptr<testing::FakeWindow> main_;
  // How many of platform_.dialogs the test has taken through next_dialog or begin.
  std::size_t dialogs_seen_ = 0;
  Reply last_ticket_;
};

// With one runtime worker, an open save dialog or a slow file manager holds no worker:
// other calls are answered meanwhile.
class OneWorkerTest : public SaveTest {
 protected:
  // A single runtime worker, so a call that held its worker while waiting would block every other
  // call.
  OneWorkerTest() : SaveTest(1) {}
};

TEST_F(OneWorkerTest, OtherCallsAreAnsweredWhileTheSaveDialogIsOpen) {
  auto ticket = start("begin_download", Json{{"name", "a.txt"}, {"size", 1}});
  Dialog dialog = next_dialog();
  ASSERT_TRUE(dialog);
  // Both commands are answered while the save dialog waits for the user, so the wait holds no
  // worker.
  EXPECT_TRUE(is_null(settle(start("desktop_download_action", Json{{"id", "other"}, {"action", "cancel"}}))));
  EXPECT_TRUE(is_null(settle(start("cancel_download", Json{{"token", "other"}}))));
  // The begin_download reply stays open until the user chooses.
  EXPECT_EQ(ticket->count(), 0) << "answered before the user chose";
  answer(dialog, target("a.txt"));
  const Json* json = std::get_if<Json>(&ticket_reply(ticket));
  ASSERT_TRUE(json && json->is_object());
  std::string token = (*json)["token"].get<std::string>();
  // One byte at offset 0 is accepted, and the reply is the count written.
  ASSERT_EQ(json_of(write(token, "0", bytes_of("x"))), "1");
  ASSERT_TRUE(std::holds_alternative<Json>(finish(token)));
  EXPECT_EQ(saved_names(), std::vector<std::string>{"a.txt"});
}

TEST_F(OneWorkerTest, OtherCallsAreAnsweredWhileTheFolderPickerIsOpen) {
  // The folder choice is stored as a preference, which this places in the temporary folder.
  testing::ScopedEnv config("XDG_CONFIG_HOME", state_.path().string());  // the preferences land here
  auto picked = start("desktop_choose_folder", Json{{"kind", "documents"}});
  Dialog dialog = next_dialog();
  ASSERT_TRUE(dialog);
  // The picker is the folder kind of dialog, not the save dialog.
  EXPECT_EQ(dialog->kind, "folder");
  EXPECT_TRUE(is_null(settle(start("cancel_download", Json{{"token", "other"}}))));
  EXPECT_EQ(picked->count(), 0);
  // The answer sets the documents folder, and the reply is the desktop state as Json.
  answer(dialog, saves_.path().string());
  const Json* state = std::get_if<Json>(&ticket_reply(picked));
  ASSERT_TRUE(state) << rejection(last_ticket_);
}

TEST_F(OneWorkerTest, OtherCallsAreAnsweredWhileTheFileManagerTakesItsTime) {
  // A finished empty save gives a file that reveal_download can show.
  std::string token = begin_into(target("b.txt"), 0);
  ASSERT_TRUE(std::holds_alternative<Json>(finish(token)));
  std::promise<void> go_on;
  std::shared_future<void> gate = go_on.get_future().share();
  // The fake file manager blocks until go_on is set, standing in for a slow desktop.
  platform_.on_file_manager = [gate] { gate.wait(); };
  auto shown = start("reveal_download", Json{{"token", token}});
  // While the reveal blocks, another call is still answered.
  EXPECT_TRUE(is_null(settle(start("desktop_download_action", Json{{"id", "other"}, {"action", "cancel"}}))));
  EXPECT_EQ(shown->count(), 0);
  // Lets the reveal finish; it then answers null.
  go_on.set_value();
  EXPECT_TRUE(is_null(settle(shown)));
}

TEST_F(SaveTest, ASaveInChunksArrivesWhole) {
  // One full chunk of 65,536 bytes plus one byte more.
  std::string token = begin_into(target("photo.png"), 65'537);
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(saved_names().size(), 1u);
  // Until the finish, only the hidden temporary file is in the folder.
  EXPECT_TRUE(saved_names()[0].starts_with(".corvale-save-"));
  EXPECT_EQ(record(token)->status, DownloadStatus::saving);
  EXPECT_EQ(record(token)->path, target("photo.png"));

  Bytes full(65'536, 'a');
  // An empty chunk is refused. The save has bytes left, so a zero-byte write would not move it on.
  EXPECT_EQ(rejection(write(token, "0", Bytes{})), std::string(kSaveFailed));
  // A chunk larger than the 65,536-byte chunk size is refused.
  EXPECT_EQ(rejection(write(token, "0", Bytes(65'537, 'a'))), std::string(kSaveFailed));
  // A Json body is refused: a chunk must be bytes.
  EXPECT_EQ(rejection(write(token, "0", Json::array({1, 2}))), std::string(kSaveFailed));
  EXPECT_EQ(json_of(write(token, "0", full)), "65536");
  EXPECT_EQ(record(token)->written, 65'536u);  // in memory only
  // Offset 0 again after 65,536 bytes are written is refused: chunks must follow the written
  // count.
  EXPECT_EQ(rejection(write(token, "0", full)), std::string(kSaveFailed));               // resent offset
  // At offset 65,536 only one byte remains of 65,537, so two bytes overrun the size.
  EXPECT_EQ(rejection(write(token, "65536", bytes_of("bc"))), std::string(kSaveFailed));  // beyond the size
  // "+0065536" parses to 65,536, the next expected offset.
  EXPECT_EQ(json_of(write(token, "+0065536", bytes_of("b"))), "1");

  Reply saved = finish(token);
  // canOpen is true for this PNG and false for the .bin in AnEmptyFileNeedsNoChunk.
  EXPECT_EQ(json_of(saved),
            Json({{"token", token}, {"name", "photo.png"}, {"folder", saves_.path().string()}, {"canOpen", true}})
                .dump());
  EXPECT_EQ(saved_names(), std::vector<std::string>{"photo.png"});
  EXPECT_EQ(testing::read_file(target("photo.png")), std::string(65'536, 'a') + "b");
  auto done = record(token);
  EXPECT_EQ(done->status, DownloadStatus::complete);
  EXPECT_EQ(done->written, 65'537u);
  // The save's folder becomes the remembered folder for the next save dialog.
  EXPECT_EQ((*states_.shell.lock())->store.last_save_dir, saves_.path().string());
  // The launcher followed the chunks.
  auto calls = platform_.system_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "progress 0.990000"), calls.end());
}

TEST_F(SaveTest, RefusedChunkHeaders) {
  std::string token = begin_into(target("a.txt"), 5);
  // Sends one byte with the given headers and returns the rejection text.
  auto refused = [&](Headers headers) {
    return rejection(settle(start("write_download", bytes_of("x"), std::move(headers))));
  };
  // The rules tested, one per line: the token is missing, the offset is missing, the offset has a
  // space, the token is empty, the offset is far beyond the size, and the token has an extra
  // character.
  EXPECT_EQ(refused({{"x-corvale-save-offset", "0"}}), std::string(kSaveFailed));
  EXPECT_EQ(refused({{"x-corvale-save-token", token}}), std::string(kSaveFailed));
  EXPECT_EQ(refused({{"x-corvale-save-token", token}, {"x-corvale-save-offset", " 0"}}), std::string(kSaveFailed));
  EXPECT_EQ(refused({{"x-corvale-save-token", ""}, {"x-corvale-save-offset", "0"}}), std::string(kSaveFailed));
  EXPECT_EQ(refused({{"x-corvale-save-token", token}, {"x-corvale-save-offset", "18446744073709551615"}}),
            std::string(kSaveFailed));
  EXPECT_EQ(refused({{"X-Corvale-Save-Token", token + "x"}, {"x-corvale-save-offset", "0"}}),
            std::string(kSaveFailed));
  // Header names in any case; nothing above moved the save on.
  EXPECT_EQ(json_of(settle(start("write_download", bytes_of("hello"),
                                 {{"X-Corvale-Save-Token", token}, {"X-CORVALE-SAVE-OFFSET", "0000"}}))),
            "5");
}

// The page that began the save is the only one that may write to it or finish it.
TEST_F(SaveTest, ChunksAndFinishBelongToTheOwnerPage) {
  std::string token = begin_into(target("a.txt"), 2);
  // The fragment plays no part; the query does.
  EXPECT_EQ(json_of(write(token, "0", bytes_of("a"), std::string(kPage) + "#part")), "1");
  // A different query is another page.
  EXPECT_EQ(rejection(write(token, "1", bytes_of("b"), "https://www.corvale.app/tools/resize?x=2")),
            std::string(kSaveFailed));
  // A different host is another page.
  EXPECT_EQ(rejection(write(token, "1", bytes_of("b"), "https://corvale.app/tools/resize?x=1")),
            std::string(kSaveFailed));
  EXPECT_EQ(json_of(write(token, "1", bytes_of("b"))), "1");
  // A finish from another page is refused, and the save stays active.
  EXPECT_EQ(rejection(finish(token, "https://www.corvale.app/other")), std::string(kSaveFailed));
  EXPECT_TRUE((*states_.downloads.lock())->active);
  EXPECT_EQ(rejection(reveal(token)), std::string(kSaveFailed));  // not finished yet
  // A fragment on the page address is ignored, so this finish is accepted.
  ASSERT_TRUE(std::holds_alternative<Json>(finish(token, std::string(kPage) + "#done")));
  // After a successful finish the save is gone, so a second finish is refused.
  EXPECT_EQ(rejection(finish(token)), std::string(kSaveFailed));  // only once
  EXPECT_EQ(testing::read_file(target("a.txt")), "ab");
}

TEST_F(SaveTest, OneSavePerPageAnotherPageReplacesIt) {
  std::string first = begin_into(target("a.txt"), 3);
  // A different fragment alone is the same page, so the live save blocks this one.
  EXPECT_EQ(rejection(begin("b.txt", 3, target("b.txt"), std::string(kPage) + "#other")),
            "Finish the current save before starting another.");
  // The refusal comes before any dialog: the only dialog is the one begin_into opened.
  EXPECT_EQ(platform_.dialogs.size(), 1u);  // refused before any dialog
  // A refused begin adds no record.
  EXPECT_EQ((*states_.shell.lock())->store.downloads.size(), 1u);

  // Another page replaces the live save, even while it is live.
  std::string second = begin_into(target("c.txt"), 3, "https://www.corvale.app/tools/other");
  EXPECT_EQ(saved_names().size(), 1u);  // the first temporary file went
  // The replaced save is recorded as interrupted, and its token writes no more.
  EXPECT_EQ(record(first)->status, DownloadStatus::interrupted);
  EXPECT_EQ(rejection(write(first, "0", bytes_of("abc"))), std::string(kSaveFailed));
  EXPECT_EQ(json_of(write(second, "0", bytes_of("abc"), "https://www.corvale.app/tools/other")), "3");
}

TEST_F(SaveTest, CompletionReplacesAnExistingFileWithNormalPermissions) {
  for (mode_t mask : {mode_t{022}, mode_t{027}}) {
    // The umask is set before the save and restored after the finish, so the created file is
    // subject to it.
    mode_t old = ::umask(mask);
    testing::write_file(target("report.pdf"), "old content that is longer");
    ::chmod(target("report.pdf").c_str(), 0600);
    std::string token = begin_into(target("report.pdf"), 3);
    ASSERT_EQ(json_of(write(token, "0", bytes_of("new"))), "3");
    ASSERT_TRUE(std::holds_alternative<Json>(finish(token)));
    ::umask(old);
    EXPECT_EQ(testing::read_file(target("report.pdf")), "new");
    EXPECT_EQ(saved_names(), std::vector<std::string>{"report.pdf"});
    struct stat info {};
    ASSERT_EQ(::stat(target("report.pdf").c_str(), &info), 0);
    // The new file has the usual mode: 0666 less the umask gives 0644 for 022 and 0640 for 027.
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
}

TEST_F(SaveTest, AnEmptyFileNeedsNoChunk) {
  std::string token = begin_into(target("empty.bin"), 0);
  // A save of size 0 accepts no bytes at all.
  EXPECT_EQ(rejection(write(token, "0", bytes_of("x"))), std::string(kSaveFailed));
  Reply saved = finish(token);
  EXPECT_EQ(json_of(saved),
            Json({{"token", token}, {"name", "empty.bin"}, {"folder", saves_.path().string()}, {"canOpen", false}})
                .dump());
  // The finish creates the file with no bytes.
  EXPECT_EQ(fs::file_size(target("empty.bin")), 0u);
}

TEST_F(SaveTest, CancelAfterFinishChangesNothing) {
  std::string token = begin_into(target("a.txt"), 1);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("a"))), "1");
  ASSERT_TRUE(std::holds_alternative<Json>(finish(token)));
  // With the store file gone, any write of the state would make it reappear, as the check after
  // the cancels shows.
  fs::remove(store_file());
  // A cancel after the finish answers null and changes neither the file nor the record, with or
  // without "failed".
  EXPECT_TRUE(is_null(cancel(token, true)));
  EXPECT_TRUE(is_null(cancel(token)));
  EXPECT_EQ(testing::read_file(target("a.txt")), "a");
  EXPECT_EQ(record(token)->status, DownloadStatus::complete);
  EXPECT_FALSE(fs::exists(store_file()));  // not written again

  EXPECT_TRUE(is_null(reveal(token)));
  auto calls = platform_.system_calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reveal " + target("a.txt")), calls.end());
  // A reveal is bound to the owner page too.
  EXPECT_EQ(rejection(reveal(token, "https://www.corvale.app/tools/resize")), std::string(kSaveFailed));
  // A failing file manager gives the sentence that points at the shown location.
  platform_.system_calls_fail = true;
  EXPECT_EQ(rejection(reveal(token, std::string(kPage) + "#x")),
            "Could not open this folder. You can find the file at the location shown.");
}

TEST_F(SaveTest, NoTemporaryFileStaysBehind) {
  // A cancel mid-way.
  std::string token = begin_into(target("a.txt"), 3);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("a"))), "1");
  EXPECT_TRUE(is_null(cancel(token)));
  EXPECT_TRUE(saved_names().empty());
  EXPECT_EQ(record(token)->status, DownloadStatus::cancelled);

  // A finish with a byte missing fails and keeps the save; the page's cancel ends it.
  token = begin_into(target("b.txt"), 2);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("b"))), "1");
  // A finish refused for a missing byte keeps the save and its temporary file, so the page can
  // still end it.
  EXPECT_EQ(rejection(finish(token)), std::string(kSaveFailed));
  EXPECT_EQ(saved_names().size(), 1u);
  // A cancel with "failed" removes the file and records the save as failed.
  EXPECT_TRUE(is_null(cancel(token, true)));
  EXPECT_TRUE(saved_names().empty());
  EXPECT_EQ(record(token)->status, DownloadStatus::failed);

  // The move fails (a folder now stands at the target): the save is gone with its file.
  token = begin_into(target("c.txt"), 1);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("c"))), "1");
  // A non-empty folder now stands at the target, so moving the temporary file onto it fails.
  fs::create_directories(saves_.path() / "c.txt" / "inside");
  EXPECT_EQ(rejection(finish(token)), std::string(kSaveFailed));
  // Only the folder remains; the temporary file was removed.
  EXPECT_EQ(saved_names(), std::vector<std::string>{"c.txt"});
  EXPECT_FALSE((*states_.downloads.lock())->active);
  // The record still reads "saving", because only the page's cancel changes it.
  EXPECT_EQ(record(token)->status, DownloadStatus::saving);  // the page's cancel marks it

  // The application goes away mid-save, also with the state poisoned.
  token = begin_into(target("d.txt"), 1);
  // The exit clean-up removes the active save's temporary file.
  discard_active_save_on_exit(states_.downloads);
  EXPECT_EQ(saved_names(), std::vector<std::string>{"c.txt"});
  token = begin_into(target("e.txt"), 1);
  // A poisoned state must not stop the clean-up at exit.
  states_.downloads.poison();
  discard_active_save_on_exit(states_.downloads);
  EXPECT_EQ(saved_names(), std::vector<std::string>{"c.txt"});
}

// Chunks sent before the earlier ones are answered meet the same checks, in the order
// they were sent, as chunks sent one at a time; bodies that lie in a page's shared ring
// (in flight here) are written as bodies inside the message are.
TEST_F(SaveTest, ChunksInFlightAreAnsweredAsOneAtATime) {
  // The chunk size that begin_into expects in the ticket.
  constexpr std::uint64_t C = 65'536;
  struct Chunk {
    std::uint64_t at;
    std::uint64_t bytes;
    // A stale chunk carries the token of the previous case's save.
    bool stale = false;  // carries the token of the save before
  };
  struct Case {
    const char* name;
    std::uint64_t size;
    std::vector<Chunk> chunks;
    std::vector<std::string> answers;
    bool complete;
  };
  // The json_of form of a rejection with the general save sentence.
  const std::string no = "<" + std::string(kSaveFailed) + ">";
  // Traces. "Out of order": 2C is refused while C is expected, then C is accepted, so 2C of 3C
  // bytes make the finish fail. "Oversized": C+1 bytes exceed the chunk size; after C bytes, two
  // more would pass the size C+1, but one byte completes it. "Duplicate": each repeated offset is
  // refused.
  const Case cases[] = {
      {"in order", 3 * C, {{0, C}, {C, C}, {2 * C, C}}, {"65536", "65536", "65536"}, true},
      {"out of order", 3 * C, {{0, C}, {2 * C, C}, {C, C}}, {"65536", no, "65536"}, false},
      {"duplicate", 2 * C, {{0, C}, {0, C}, {C, C}, {C, C}}, {"65536", no, "65536", no}, true},
      {"oversized", C + 1, {{0, C + 1}, {0, C}, {C, 2}, {C, 1}}, {no, "65536", no, "1"}, true},
      {"stale token", 2 * C, {{0, C}, {C, C, true}, {C, C}}, {"65536", no, "65536"}, true},
  };
  // The stale case comes after the others, so it always uses the token of a save already finished
  // or cancelled.
  std::string previous_token = "none";
  // In flight, every chunk is sent before any reply is awaited; otherwise each reply is awaited
  // before the next chunk is sent.
  for (bool in_flight : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_flight ? ", in flight" : ", one at a time"));
      // Each case and mode gets its own target, so no save lands on another's file.
      const std::string path = target(std::string(c.name) + (in_flight ? ".ring" : ".msg"));
      std::string token = begin_into(path, c.size);
      // Two bytes beyond the size, so a chunk that reaches past the save's end still has data to
      // read.
      auto file = std::make_shared<Bytes>(c.size + 2);
      // The byte values depend on position and size, so a chunk written at the wrong offset
      // changes the file's content.
      for (std::size_t i = 0; i < file->size(); ++i) (*file)[i] = static_cast<std::uint8_t>(i * 7 + c.size);
      auto body_of = [&](const Chunk& chunk) -> CallBody {
        std::span<const std::uint8_t> bytes(file->data() + chunk.at, chunk.bytes);
        // A SharedBytes body keeps the buffer alive through the shared pointer and points into it
        // with the span, as a body in a page's shared ring does.
        if (in_flight) return SharedBytes{file, bytes};
        return Bytes(bytes.begin(), bytes.end());
      };
      auto send = [&](const Chunk& chunk) {
        Headers headers{{"x-corvale-save-token", chunk.stale ? previous_token : token},
                        {"x-corvale-save-offset", std::to_string(chunk.at)}};
        return start("write_download", body_of(chunk), std::move(headers));
      };
      std::vector<std::string> answers;
      if (in_flight) {
        std::vector<std::shared_ptr<testing::CapturedReply>> sent;
        for (const auto& chunk : c.chunks) sent.push_back(send(chunk));
        // Replies are collected in sending order and must match the one-at-a-time answers.
        for (const auto& reply : sent) answers.push_back(json_of(settle(reply)));
      } else {
        for (const auto& chunk : c.chunks) answers.push_back(json_of(settle(send(chunk))));
      }
      EXPECT_EQ(answers, c.answers);
      EXPECT_EQ(std::holds_alternative<Json>(finish(token)), c.complete);
      if (c.complete) {
        EXPECT_EQ(testing::read_file(path), std::string(file->begin(), file->begin() + c.size));
      } else {
        // An incomplete save is ended by the page's cancel, which removes its temporary file
        // before the next case begins.
        EXPECT_TRUE(is_null(cancel(token, true)));
      }
      // The next case's stale chunk uses this token.
      previous_token = token;
    }
  }
  // No hidden temporary file survives any of the cases.
  for (const auto& name : saved_names()) EXPECT_FALSE(name.starts_with(".corvale-save-")) << name;
}

// Holds runtime workers until released. The gate belongs to the parked tasks, so a
// worker still on its way out never touches a finished test; the destructor lets them go
// also when an assertion ends the test early.
class ParkedWorkers {
 public:
  ParkedWorkers(Runtime& runtime, std::size_t count) : count_(count) {
    for (std::size_t i = 0; i < count; ++i) {
      // Each task holds the gate through its own shared pointer, so the gate lives as long as the
      // last task that still uses it.
      runtime.spawn([gate = gate_] {
        std::unique_lock lock(gate->mutex);
        ++gate->parked;
        gate->changed.notify_all();
        // The predicate re-checks `released` after every wake-up, so a spurious wake-up or the
        // notify for `parked` does not let a task out.
        gate->changed.wait(lock, [&gate] { return gate->released; });
      });
    }
  }
  ParkedWorkers(const ParkedWorkers&) = delete;
  ParkedWorkers& operator=(const ParkedWorkers&) = delete;
  // Releases even when an assertion leaves the test early, so no worker stays blocked after the
  // test.
  ~ParkedWorkers() { release(); }

  // True once every one is parked (bounded).
  bool all_parked() {
    std::unique_lock lock(gate_->mutex);
    // True once every task counts itself parked. The wait is bounded by the hang guard and returns
    // false if they never all get there.
    return gate_->changed.wait_for(lock, testing::kHangGuard, [this] { return gate_->parked == count_; });
  }
  void release() {
    // The flag is set under the mutex, so a task between checking the predicate and waiting cannot
    // miss it.
    std::lock_guard lock(gate_->mutex);
    gate_->released = true;
    gate_->changed.notify_all();
  }

 private:
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t parked = 0;
    bool released = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::size_t count_;
};

// The chunks and the finish of a save run on the one writer thread: a save goes on while
// every runtime worker is taken.
TEST_F(SaveTest, WritesAndTheFinishNeedNoFreeWorker) {
  std::string token = begin_into(target("busy.bin"), 2);
  // As many blocking tasks as there are workers leave no worker free.
  ParkedWorkers parked(runtime_, runtime_worker_count());
  // The writes below mean something only once every worker is in fact taken.
  ASSERT_TRUE(parked.all_parked());
  EXPECT_EQ(json_of(write(token, "0", bytes_of("a"))), "1");
  EXPECT_EQ(json_of(write(token, "1", bytes_of("b"))), "1");
  // The finish is accepted too, with every worker still taken.
  EXPECT_TRUE(std::holds_alternative<Json>(finish(token)));
  parked.release();
  EXPECT_EQ(testing::read_file(target("busy.bin")), "ab");
}

// The page's address may change while it saves (an in-page route change); the token it
// holds still ends its own save, and nothing else does.
TEST_F(SaveTest, ACancelCarryingTheTokenEndsTheSaveFromAnyAddressOfThePage) {
  const std::string moved = "https://www.corvale.app/elsewhere/in/the/app";
  std::string token = begin_into(target("routed.bin"), 3);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("a"))), "1");
  // A chunk from the moved address is refused: writes stay bound to the owner page.
  EXPECT_EQ(rejection(write(token, "1", bytes_of("b"), moved)), std::string(kSaveFailed));
  // An unknown token answers null and changes nothing; the temporary file is still there.
  EXPECT_TRUE(is_null(cancel("00000000-0000-4000-8000-000000000000", true, moved)));
  EXPECT_EQ(saved_names().size(), 1u);
  // The save's own token ends it from the moved address, with the record marked failed.
  EXPECT_TRUE(is_null(cancel(token, true, moved)));
  EXPECT_TRUE(saved_names().empty());
  EXPECT_FALSE((*states_.downloads.lock())->active);
  EXPECT_EQ(record(token)->status, DownloadStatus::failed);
}

TEST_F(SaveTest, DismissedDialog) {
  Reply reply = begin("a.txt", 3, std::nullopt);
  // A dismissed dialog is no error: the reply is null, and the record reads cancelled.
  EXPECT_TRUE(is_null(reply));
  auto& downloads = (*states_.shell.lock())->store.downloads;
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].status, DownloadStatus::cancelled);
  EXPECT_FALSE((*states_.downloads.lock())->active);
  EXPECT_TRUE(saved_names().empty());
}

TEST_F(SaveTest, TheDialogIsClosedWhenTheWaitEndsAndALateAnswerSavesNothing) {
  Dialog dialog;
  // A copy of the dialog's callback, kept to answer after the save has given up.
  std::function<void(FileDialogAnswer)> late;  // an answer that arrives after the limit
  // The limit is to pass while the dialog is open. On a busy machine it may pass before
  // the dialog opened: then the save fails without one, and is tried again.
  ASSERT_TRUE(testing::attempt_with_longer_limits(100ms, [&](std::chrono::milliseconds limit) {
    (*states_.downloads.lock())->timings.dialog_wait = limit;
    auto reply = start("begin_download", Json{{"name", "late.txt"}, {"size", 3}});
    const std::size_t seen = platform_.dialogs.size();
    // No turn after the dialog opens: the stop at the limit would run in it.
    EXPECT_TRUE(run_posted_until([&] { return reply->count() > 0 || platform_.dialogs.size() > seen; }));
    if (platform_.dialogs.size() > seen) {
      dialog = platform_.dialogs.back();
      late = dialog->done;
    }
    // Once the limit passes, the save fails with the general sentence.
    EXPECT_EQ(rejection(settle(reply)), std::string(kSaveFailed));
    // An attempt counts only if a dialog opened before the limit passed.
    return dialog != nullptr;
  }));
  // The app closes the dialog once its wait has ended.
  ASSERT_TRUE(pump_until([&] { return dialog->closed; }));
  ASSERT_TRUE(late);
  // The late answer is posted to the main thread, so the extra turn lets it run.
  late(FileDialogAnswer(std::optional<std::string>(target("late.txt"))));
  run_posted();
  EXPECT_TRUE(saved_names().empty());
  EXPECT_FALSE((*states_.downloads.lock())->active);
  // Every record from the attempts, whether or not a dialog opened, ends as failed.
  for (const auto& download : (*states_.shell.lock())->store.downloads) {
    EXPECT_EQ(download.status, DownloadStatus::failed);
  }
}

// The app ends (the loop ends) with its dialogs open: each is closed and its wait ends
// at once, instead of holding the end up to the dialog's limit or for ever. The save's
// record reads "interrupted", like every save that the end breaks off.
TEST_F(SaveTest, DialogsStillOpenWhenTheAppEndsAreClosed) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", state_.path().string());
  auto saving = start("begin_download", Json{{"name", "a.txt"}, {"size", 3}});
  Dialog save = next_dialog();
  auto picking = start("desktop_choose_folder", Json{{"kind", "documents"}});
  Dialog picker = next_dialog();
  ASSERT_TRUE(save && picker);
  // The first record belongs to this save, and its id is the save's token.
  std::string token = (*states_.shell.lock())->store.downloads[0].id;

  // Closing the main loop is the app's end. It must close both open dialogs at once.
  runtime_.main().close();
  EXPECT_TRUE(save->closed);
  EXPECT_TRUE(picker->closed);
  auto ended = [&] {
    auto record = this->record(token);
    return record && record->status == DownloadStatus::interrupted && !(*states_.downloads.lock())->active;
  };
  // The save's end is posted to the main thread, so it is pumped until the record reads
  // interrupted and no save is active.
  EXPECT_TRUE(pump_until(ended)) << download_status_text(record(token)->status);
  for (const auto& dialog : {save, picker}) {
    // Lets a wait that is still open go, so the runtime can end.
    if (dialog->done) std::exchange(dialog->done, nullptr)(FileDialogAnswer(std::optional<std::string>()));
  }
  EXPECT_TRUE(saved_names().empty());
}

TEST_F(SaveTest, ADialogThatDropsItsCallbackEndsTheWait) {
  // Beyond the test's own guard: only the dropped callback can end the wait in time.
  (*states_.downloads.lock())->timings.dialog_wait = 2 * testing::kHangGuard;
  auto reply = start("begin_download", Json{{"name", "a.txt"}, {"size", 3}});
  Dialog dialog = next_dialog();
  ASSERT_TRUE(dialog);
  // Dropping the callback without calling it must end the wait with the general sentence.
  dialog->done = nullptr;
  EXPECT_EQ(rejection(settle(reply)), std::string(kSaveFailed));
}

TEST_F(SaveTest, ThePageMustStayWhileTheDialogIsOpen) {
  auto reply = start("begin_download", Json{{"name", "a.txt"}, {"size", 3}});
  Dialog dialog = next_dialog();
  ASSERT_TRUE(dialog);
  // A change of query while the dialog is open makes the window show another page, so the answer
  // is refused.
  main_->set_url("https://www.corvale.app/tools/resize?x=2");
  answer(dialog, target("a.txt"));
  EXPECT_EQ(rejection(settle(reply)), std::string(kSaveFailed));
  EXPECT_TRUE(saved_names().empty());
  // The refused save's record reads failed, and no file was made.
  EXPECT_EQ((*states_.shell.lock())->store.downloads[0].status, DownloadStatus::failed);

  // A new fragment alone is the same page.
  main_->set_url(std::string(kPage) + "#open");
  // begin_into opens the next dialog, which this page answers for a new save.
  EXPECT_FALSE(begin_into(target("b.txt"), 3).empty());
}

TEST_F(SaveTest, LongProposalsAreShortenedAndOverlongChoicesRefused) {
  // The proposal: 130 two-byte characters and ".txt" are 264 bytes; the extension stays.
  (void)begin(repeat("\u00e9", 130) + ".txt", 3, std::nullopt);
  ASSERT_EQ(platform_.dialogs.size(), 1u);
  EXPECT_EQ(platform_.dialogs[0]->request.proposed_name, repeat("\u00e9", 125) + ".txt");

  // The chosen name.
  EXPECT_EQ(rejection(begin("a.txt", 3, target(std::string(256, 'n')))), "Choose a shorter file name.");
  EXPECT_TRUE(saved_names().empty());
  EXPECT_EQ((*states_.shell.lock())->store.downloads[0].status, DownloadStatus::failed);

  // A chosen path that is not UTF-8: refused, and the record stays writable.
  EXPECT_EQ(rejection(begin("a.txt", 3, target("caf\xe9.txt"))), std::string(kSaveFailed));
  EXPECT_TRUE(saved_names().empty());
  EXPECT_EQ((*states_.shell.lock())->store.downloads[0].status, DownloadStatus::failed);
  EXPECT_TRUE((*states_.shell.lock())->storage_ok);
}

TEST_F(SaveTest, FileAddressAnswers) {
  // A file address answer is decoded: "%20" becomes a space in the saved name.
  std::string token = begin_into("file://" + (saves_.path() / "with%20space.txt").string(), 1);
  ASSERT_EQ(json_of(write(token, "0", bytes_of("s"))), "1");
  ASSERT_TRUE(std::holds_alternative<Json>(finish(token)));
  EXPECT_EQ(saved_names(), std::vector<std::string>{"with space.txt"});
  // A file address with a host is refused.
  EXPECT_EQ(rejection(begin("a.txt", 1, "file://elsewhere/share/a.txt")), std::string(kSaveFailed));
}

TEST_F(SaveTest, TheDialogStartsInTheBestKnownFolder) {
  // Three real folders, because a start folder that does not exist is ignored.
  TempFolder favourite, last, downloads;
  platform_.known_folders[KnownFolder::downloads] = downloads.path().string();
  auto start_folder = [&](const std::string& name) {
    (void)begin(name, 1, std::nullopt);
    const auto& request = platform_.dialogs.back()->request;
    EXPECT_EQ(request.title, "Save your file");
    return request.start_folder;
  };
  // With nothing remembered, the dialog starts in the desktop's Downloads folder.
  EXPECT_EQ(start_folder("a.txt"), downloads.path().string());
  (*states_.shell.lock())->store.last_save_dir = last.path().string();
  // The last save folder takes precedence over Downloads.
  EXPECT_EQ(start_folder("a.txt"), last.path().string());
  (*states_.workbench.prefs.lock())->folders["documents"] = favourite.path().string();
  // The documents preference applies to this .pdf name ahead of the last folder.
  EXPECT_EQ(start_folder("a.pdf"), favourite.path().string());
  (*states_.shell.lock())->store.last_save_dir = "/no/such/folder";
  platform_.known_folders.clear();
  // With the last folder gone and no known folders, no start folder is given, even with the
  // documents preference set, for this .png name.
  EXPECT_EQ(start_folder("a.png"), std::nullopt);
  // The cleaned name is proposed and recorded first.
  (void)begin("dir/con.txt", 1, std::nullopt);
  EXPECT_EQ(platform_.dialogs.back()->request.proposed_name, "Corvale-con.txt");
  EXPECT_EQ((*states_.shell.lock())->store.downloads[0].name, "Corvale-con.txt");
}

TEST_F(SaveTest, WithoutADownloadsFolderTheDialogStartsAtHome) {
  TempFolder home;
  // Without a known Downloads folder, home is the fallback.
  platform_.known_folders.erase(KnownFolder::downloads);
  platform_.known_folders[KnownFolder::home] = home.path().string();
  auto start_folder = [&] {
    (void)begin("a.bin", 1, std::nullopt);
    return platform_.dialogs.back()->request.start_folder;
  };
  EXPECT_EQ(start_folder(), home.path().string());
  fs::create_directory(home.path() / "Downloads");
  // A Downloads folder inside home is used once it exists.
  EXPECT_EQ(start_folder(), (home.path() / "Downloads").string());
  // A Downloads folder the desktop names but that is gone counts as none.
  platform_.known_folders[KnownFolder::downloads] = (home.path() / "Gone").string();
  // A named Downloads folder that does not exist is ignored in favour of the one inside home.
  EXPECT_EQ(start_folder(), (home.path() / "Downloads").string());
}

TEST_F(SaveTest, APoisonedStateRefusesWithTheSaveSentence) {
  // With the downloads state poisoned, each of the five commands gives the general sentence.
  states_.downloads.poison();
  EXPECT_EQ(rejection(settle(start("begin_download", Json{{"name", "a"}, {"size", 1}}))), std::string(kSaveFailed));
  EXPECT_EQ(rejection(cancel("t")), std::string(kSaveFailed));
  EXPECT_EQ(rejection(finish("t")), std::string(kSaveFailed));
  EXPECT_EQ(rejection(write("t", "0", bytes_of("x"))), std::string(kSaveFailed));
  EXPECT_EQ(rejection(reveal("t")), std::string(kSaveFailed));
  // begin_download refused before opening any dialog.
  EXPECT_TRUE(platform_.dialogs.empty());
}

// ---------------------------------------------------------------------------------------
// Showing and opening saved files

TEST(SavedDownloadActionTest, RevealAndOpenSentences) {
  TempFolder folder;
  FakePlatform platform;
  auto file = [&](const std::string& name) {
    testing::write_file(folder.path() / name, "x");
    return (folder.path() / name).string();
  };
  std::string pdf = file("Report.PDF");
  std::string zip = file("archive.zip");
  std::string link = (folder.path() / "link.pdf").string();
  // A link to the PDF, which open_saved_download must refuse although its target is a PDF.
  fs::create_symlink(pdf, link);
  std::string gone = (folder.path() / "gone.pdf").string();

  EXPECT_TRUE(reveal_saved_download(platform, pdf).ok());
  EXPECT_EQ(reveal_saved_download(platform, gone).error(),
            "This file was moved or removed. Check the folder where you saved it.");
  // Whatever is not a regular file answers as a missing one, and no file manager is asked.
  std::string fifo = (folder.path() / "fifo.pdf").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string socket_path = (folder.path() / "socket.pdf").string();
  // A bound Unix socket puts a socket file at the path.
  int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // A folder, a FIFO, a socket and a device all answer as a missing file.
  for (const std::string& special : {folder.path().string(), fifo, socket_path, std::string("/dev/null")}) {
    EXPECT_EQ(reveal_saved_download(platform, special).error(),
              "This file was moved or removed. Check the folder where you saved it.")
        << special;
  }
  ::close(listening);
  // Only the regular PDF opens. The zip, the link and the missing file all point the user to Show
  // in folder.
  EXPECT_TRUE(open_saved_download(platform, pdf).ok());
  const std::string show = "Use Show in folder to open this file from its saved location.";
  EXPECT_EQ(open_saved_download(platform, zip).error(), show);
  EXPECT_EQ(open_saved_download(platform, link).error(), show);
  EXPECT_EQ(open_saved_download(platform, gone).error(), show);
  // The file manager was asked exactly twice. The refused cases above made no system call.
  EXPECT_EQ(platform.system_calls(), (std::vector<std::string>{"reveal " + pdf, "open " + pdf}));

  platform.system_calls_fail = true;
  EXPECT_EQ(reveal_saved_download(platform, pdf).error(), "Could not open this folder.");
  EXPECT_EQ(reveal_last_save(platform, pdf).error(), "Could not open this folder.");
  // Here the missing file gives the folder sentence with the location hint, not the "moved or
  // removed" sentence.
  EXPECT_EQ(reveal_finished_save(platform, gone).error(),
            "Could not open this folder. You can find the file at the location shown.");
  EXPECT_EQ(open_saved_download(platform, pdf).error(), "Could not open this file. Use Show in folder to find it.");
}

}  // namespace
}  // namespace corvale
