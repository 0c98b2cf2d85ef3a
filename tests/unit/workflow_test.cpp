// Files handed over with --open-file: the intake's checks on real files, the queue with an
// injectable clock, the chunk reads, and the three commands and the announcement as the
// application wires them.

// GCC 12's optimiser sees the future's result freed as if it were not on the heap (a known
// false positive with std::async and a variant result); Clang and other GCCs are quiet. Set before
// the headers: the warning is reported at the allocator's own line.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "files/workflow.h"
#include "temp_folder.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::TempFolder;
using testing::write_file;

// The first argument. The intake does not look at it, as the row with an empty program shows.
constexpr const char* kProgram = "/usr/bin/corvale-studio";
// The exact request a window records when it is told that a file waits; events_in counts these.
constexpr const char* kIncomingEvent = "eval window.dispatchEvent(new Event('corvale:incoming-file'))";

// The only command line shape the intake accepts: the program, the flag, and one path.
std::vector<std::string> open_file(const fs::path& path) { return {kProgram, "--open-file", path.string()}; }

// Bytes that differ from offset to offset, so a chunk from the wrong place shows.
std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // Byte i is (i*131 + i/251) & 0xFF. Byte 2 is 262 & 0xFF, which is 6. Byte 251 is 32,881 + 1 =
  // 32,882, which is 114 after the mask. A chunk taken from the wrong offset therefore differs
  // from the expected bytes.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

// A file of `size` bytes without writing them (a hole reads as zeros).
void sized_file(const fs::path& path, std::uint64_t size) {
  write_file(path, "");
  // Resizing an empty file extends it without writing data, so a file of kMaxIncomingBytes takes
  // little time and disk to make.
  fs::resize_file(path, size);
}

std::string upper(std::string text) {
  // Casting to unsigned char keeps std::toupper defined for bytes above 0x7F.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Whether this process holds a descriptor open on `path`.
bool holds_open(const fs::path& path) {
  // One error code serves both calls, and only read_symlink's result is checked. If canonical
  // fails it returns an empty path, which no descriptor link matches.
  std::error_code error;
  auto target = fs::canonical(path, error);
  // Each entry of /proc/self/fd links to the file that descriptor has open, so a match means some
  // handle on the path is still open.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    auto linked = fs::read_symlink(entry.path(), error);
    if (!error && linked == target) return true;
  }
  return false;
}

// A clock the test moves by hand.
struct ManualClock {
  // Starts 1000 hours past the clock's zero and moves only when a test adds to it.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
  // Replaces the queue's time source under its lock. The lambda reads this clock, so the clock
  // must outlive any use of the queue's now.
  void attach(Guarded<IncomingFiles>& incoming) {
    (*incoming.lock())->now = [this] { return now; };
  }
};

class IncomingQueueTest : public ::testing::Test {
 protected:
  // Attaching in the constructor means every arrival and expiry in these tests uses the manual
  // clock.
  IncomingQueueTest() { clock_.attach(incoming_); }

  fs::path file(const std::string& name, const std::string& bytes) {
    auto path = temp_.path() / name;
    write_file(path, bytes);
    return path;
  }
  // Checks and queues; the id of the new record, or nothing.
  std::optional<std::string> hand_over(const fs::path& path) {
    // Checks the arguments as the intake does, then queues. A refused check or a refused queueing
    // gives no value; otherwise the result is the id of the record now at the back.
    auto candidate = check_open_file_args(open_file(path));
    if (!candidate || !queue_incoming_file(incoming_, std::move(*candidate))) return std::nullopt;
    return (*incoming_.lock())->queue.back().id;
  }
  std::vector<std::string> queued_names() {
    // The names are copied under the queue lock in queue order, oldest first.
    auto files = incoming_.lock();
    std::vector<std::string> names;
    for (const auto& f : (*files)->queue) names.push_back(f.name);
    return names;
  }
  std::string read_error(const std::string& id, std::uint64_t offset) {
    // Turns a successful read into a placeholder with its size, so either outcome compares as one
    // string.
    auto read = read_incoming_chunk(incoming_, id, offset);
    return read ? std::string("<read ") + std::to_string(read.value().size()) + " bytes>" : read.error();
  }

  TempFolder temp_;
  Guarded<IncomingFiles> incoming_;
  ManualClock clock_;
};

// ---------------------------------------------------------------------------------------
// The intake's checks

TEST_F(IncomingQueueTest, OnlyTheExactFormWithAnAbsolutePathAndAKnownExtensionIsTaken) {
  fs::create_directory(temp_.path() / "pics");
  // Every file here has ten bytes, so size never decides a row.
  for (const char* name : {"cat.PNG", "photo.JPEG", "archive.tar.png", ".png", "ends.png.", "notes.txt", "noext",
                           "song.flac", "clip.mov"}) {
    write_file(temp_.path() / "pics" / name, "0123456789");
  }
  const std::string pics = (temp_.path() / "pics").string();
  struct Case {
    std::vector<std::string> args;
    bool taken;
  };
  // Only the form program, exactly --open-file, then one absolute path is taken. The path may hold
  // .. and repeated slashes, which are resolved. It is refused if relative, empty, a file URL,
  // ended by a slash, without a known extension, or naming a missing file. A second path, or the
  // flag in another place or form, is refused too.
  const Case cases[] = {
      {{kProgram, "--open-file", pics + "/cat.PNG"}, true},
      {{kProgram, "--open-file", pics + "/photo.JPEG"}, true},
      {{kProgram, "--open-file", pics + "/archive.tar.png"}, true},
      {{kProgram, "--open-file", pics + "/song.flac"}, true},
      {{kProgram, "--open-file", pics + "/clip.mov"}, true},
      {{kProgram, "--open-file", pics + "/../pics//./cat.PNG"}, true},  // resolved, not refused
      {{"", "--open-file", pics + "/cat.PNG"}, true},                    // the program path is not looked at
      {{kProgram, "--OPEN-FILE", pics + "/cat.PNG"}, false},
      {{kProgram, "--open-file=" + pics + "/cat.PNG"}, false},
      {{kProgram, "--open-file"}, false},
      {{kProgram, "--open-file", pics + "/cat.PNG", pics + "/clip.mov"}, false},
      {{kProgram, pics + "/cat.PNG", "--open-file"}, false},
      {{kProgram, "--open-file", "pics/cat.PNG"}, false},  // relative: no working folder is used
      {{kProgram, "--open-file", "./cat.PNG"}, false},
      {{kProgram, "--open-file", ""}, false},
      {{kProgram, "--open-file", "file://" + pics + "/cat.PNG"}, false},
      {{kProgram, "--open-file", pics + "/.png"}, false},
      {{kProgram, "--open-file", pics + "/ends.png."}, false},
      {{kProgram, "--open-file", pics + "/notes.txt"}, false},
      {{kProgram, "--open-file", pics + "/noext"}, false},
      {{kProgram, "--open-file", pics + "/missing.png"}, false},
      {{kProgram, "--open-file", pics + "/cat.PNG/"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Each argument is shown in brackets, so an empty one is still visible in a failure.
    for (const auto& a : c.args) shown += "[" + a + "] ";
    EXPECT_EQ(check_open_file_args(c.args).has_value(), c.taken) << shown;
  }
}

TEST_F(IncomingQueueTest, TakesOneToThirtyTwoMebibytesOfARegularFileThatIsNoLink) {
  // The size limits: 0 bytes refused, exactly kMaxIncomingBytes taken, one byte more refused.
  sized_file(temp_.path() / "empty.png", 0);
  sized_file(temp_.path() / "largest.mp4", kMaxIncomingBytes);
  sized_file(temp_.path() / "over.mp4", kMaxIncomingBytes + 1);
  write_file(temp_.path() / "target.png", "fine");
  // The path ends in a link whose target passes on its own. A link as the last component is
  // refused, while a linked parent folder is accepted in the next test.
  fs::create_symlink(temp_.path() / "target.png", temp_.path() / "link.png");
  fs::create_directory(temp_.path() / "x.png");
  // A FIFO must be refused without being opened, since opening one with no writer blocks.
  ASSERT_EQ(::mkfifo((temp_.path() / "pipe.png").c_str(), 0600), 0);

  EXPECT_FALSE(check_open_file_args(open_file(temp_.path() / "empty.png")));
  auto largest = check_open_file_args(open_file(temp_.path() / "largest.mp4"));
  ASSERT_TRUE(largest);
  // The candidate carries the size the check measured.
  EXPECT_EQ(largest->size, kMaxIncomingBytes);
  EXPECT_FALSE(check_open_file_args(open_file(temp_.path() / "over.mp4")));
  EXPECT_TRUE(check_open_file_args(open_file(temp_.path() / "target.png")));
  EXPECT_FALSE(check_open_file_args(open_file(temp_.path() / "link.png"))) << "a link, though its target passes";
  EXPECT_FALSE(check_open_file_args(open_file(temp_.path() / "x.png"))) << "a folder";
  EXPECT_FALSE(check_open_file_args(open_file(temp_.path() / "pipe.png"))) << "a pipe is never opened";
}

TEST_F(IncomingQueueTest, NamesComeFromTheCanonicalPathCleaned) {
  fs::create_directory(temp_.path() / "real");
  // via is a directory link to real, so a path through it resolves to the file in real.
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "via");
  write_file(temp_.path() / "real" / "Cat.png", "meow");
  write_file(temp_.path() / "real" / std::string("a\x01tab\tb\x7f.png"), "x");
  write_file(temp_.path() / "real" / (std::string(196, 'n') + ".png"), "x");
  write_file(temp_.path() / "real" / "caf\xc3\xa9\xff.gif", "x");

  auto through_link = check_open_file_args(open_file(temp_.path() / "via" / "Cat.png"));
  ASSERT_TRUE(through_link);
  // The stored path is the canonical one, so two spellings of one file become the same path.
  EXPECT_EQ(through_link->path, fs::canonical(temp_.path() / "real" / "Cat.png").string());
  EXPECT_EQ(through_link->name, "Cat.png");
  // The control bytes 0x01, tab and 0x7F are dropped, and the rest is kept in order.
  EXPECT_EQ(check_open_file_args(open_file(temp_.path() / "real" / std::string("a\x01tab\tb\x7f.png")))->name,
            "atabb.png");
  // The 200-character name is cut to its first 180 characters, which loses .png from the shown
  // name. The check itself still passed on the path's extension.
  EXPECT_EQ(check_open_file_args(open_file(temp_.path() / "real" / (std::string(196, 'n') + ".png")))->name,
            std::string(180, 'n'));
  // The stray byte 0xFF becomes U+FFFD, encoded EF BF BD, while the valid é before it is kept.
  EXPECT_EQ(check_open_file_args(open_file(temp_.path() / "real" / "caf\xc3\xa9\xff.gif"))->name,
            "caf\xc3\xa9\xef\xbf\xbd.gif");
}

TEST(IncomingNames, CleaningCountsCharactersNotBytesAndSkipsControlCharacters) {
  // C0 controls and DEL are dropped, and so are U+0080 and U+009F from the C1 range. The no-break
  // space U+00A0 just past that range stays.
  EXPECT_EQ(clean_incoming_file_name("a\x1f\x7f" "b\xc2\x80\xc2\x9f" "c\xc2\xa0.png"), "abc\xc2\xa0.png");
  std::string accented;
  for (int i = 0; i < 200; ++i) accented += "\xc3\xa9";  // é
  std::string first180;
  for (int i = 0; i < 180; ++i) first180 += "\xc3\xa9";
  // 200 two-byte characters shorten to 180 characters, which is 360 bytes, not 180 bytes.
  EXPECT_EQ(clean_incoming_file_name(accented), first180);
  // Control characters do not count towards the 180.
  EXPECT_EQ(clean_incoming_file_name(std::string(50, '\x01') + std::string(180, 'z') + "tail"), std::string(180, 'z'));
}

// Controls of the text direction would show the name as another one ("inv\u202Egnp.exe.png"
// reads as "invgnp.exe.png" backwards): they go, as in saved names, and do not count.
TEST(IncomingNames, CleaningDropsControlsOfTheTextDirection) {
  // With U+202E gone, the name displays in the order its bytes are stored, ending in .png.
  EXPECT_EQ(clean_incoming_file_name("inv\u202Egnp.exe.png"), "invgnp.exe.png");
  // The left-to-right and right-to-left marks, the embedding and override controls, the isolates
  // and U+061C are all dropped.
  EXPECT_EQ(clean_incoming_file_name("a\u200Eb\u200Fc\u202Ad\u202Be\u202Cf\u202Dg\u2066h\u2067i\u2068j\u2069k\u061Cl.pdf"),
            "abcdefghijkl.pdf");
  // Their neighbours stay.
  EXPECT_EQ(clean_incoming_file_name("\u200D\u2065\u206A\u202F\u061B\u061D.gif"),
            "\u200D\u2065\u206A\u202F\u061B\u061D.gif");
  std::string marked;
  for (int i = 0; i < 30; ++i) marked += "\u202E";
  // Thirty U+202E marks before 200 z leave exactly 180 z, so dropped marks do not use up the
  // limit.
  EXPECT_EQ(clean_incoming_file_name(marked + std::string(200, 'z')), std::string(180, 'z'));
}

TEST(IncomingNames, ExtensionsAndTheirTypes) {
  struct Case {
    const char* path;
    const char* extension;
    const char* mime;
  };
  // The extension is the text after the last dot of the last component, with ASCII letters
  // lowered. A leading dot, a trailing dot, a dot only in a parent folder, or a byte that is not
  // valid UTF-8 gives none. Any extension outside the known list maps to application/octet-stream.
  const Case cases[] = {
      {"/p/a.PNG", "png", "image/png"},         {"/p/a.jpg", "jpg", "image/jpeg"},
      {"/p/a.Jpeg", "jpeg", "image/jpeg"},      {"/p/a.webp", "webp", "image/webp"},
      {"/p/a.gif", "gif", "image/gif"},         {"/p/a.bmp", "bmp", "image/bmp"},
      {"/p/a.avif", "avif", "image/avif"},      {"/p/a.pdf", "pdf", "application/pdf"},
      {"/p/a.mp3", "mp3", "audio/mpeg"},        {"/p/a.wav", "wav", "audio/wav"},
      {"/p/a.m4a", "m4a", "audio/mp4"},         {"/p/a.ogg", "ogg", "audio/ogg"},
      {"/p/a.flac", "flac", "audio/flac"},      {"/p/a.mp4", "mp4", "video/mp4"},
      {"/p/a.MOV", "mov", "video/quicktime"},   {"/p/a.webm", "webm", "video/webm"},
      {"/p/a.jpgx", "jpgx", "application/octet-stream"},
      {"/p.png/a", "", "application/octet-stream"},
      {"/p/.png", "", "application/octet-stream"},
      {"/p/a.", "", "application/octet-stream"},
      {"/p/a.\xff", "", "application/octet-stream"},
      {"/p/a.\xc3\x89", "\xc3\x89", "application/octet-stream"},  // only ASCII letters are lowered
  };
  for (const auto& c : cases) {
    EXPECT_EQ(incoming_extension(c.path), c.extension) << c.path;
    // The MIME type is looked up from the extension alone, so every row checks both steps in turn.
    EXPECT_EQ(mime_for_extension(incoming_extension(c.path)), c.mime) << c.path;
  }
}

// ---------------------------------------------------------------------------------------
// The queue

TEST_F(IncomingQueueTest, TheSameFileIsQueuedOnceAlsoThroughALinkedParent) {
  fs::create_directory(temp_.path() / "real");
  fs::create_directory_symlink(temp_.path() / "real", temp_.path() / "via");
  auto path = temp_.path() / "real" / "cat.png";
  write_file(path, "meow");
  auto first = hand_over(path);
  ASSERT_TRUE(first);
  // The id is 36 characters of lowercase hex digits and dashes.
  EXPECT_EQ(first->size(), 36u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef-"), std::string::npos);
  // Handing over the same path again is refused, and so is the spelling through via, since both
  // resolve to one canonical path.
  EXPECT_FALSE(hand_over(path));
  EXPECT_FALSE(hand_over(temp_.path() / "via" / "cat.png"));
  EXPECT_EQ(queued_names(), std::vector<std::string>{"cat.png"});
}

TEST_F(IncomingQueueTest, AnEditedFileHandedOverAgainReplacesItsStaleRecord) {
  auto path = file("draft.pdf", "first");
  auto old_id = hand_over(path);
  ASSERT_TRUE(old_id);
  // The first read opens the handle, which holds_open then finds.
  ASSERT_TRUE(read_incoming_chunk(incoming_, *old_id, 0));
  EXPECT_TRUE(holds_open(path));
  file("other.pdf", "x");
  ASSERT_TRUE(hand_over(temp_.path() / "other.pdf"));

  // The rewrite changes the size, and the ten seconds make the new arrival time differ from the
  // first one.
  write_file(path, "second, longer");
  clock_.now += 10s;
  auto new_id = hand_over(path);
  ASSERT_TRUE(new_id) << "a changed file is queued afresh, and so announced";
  EXPECT_NE(*new_id, *old_id);
  // The fresh record goes to the back, after other.pdf, and the stale one is gone.
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"other.pdf", "draft.pdf"}));
  // The old id is now unknown, so it gets the sentence for an id with no record.
  EXPECT_EQ(read_error(*old_id, 0), "Choose the file again in your file manager.");
  EXPECT_FALSE(holds_open(path)) << "the stale record's handle is closed";
  auto read = read_incoming_chunk(incoming_, *new_id, 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(text_of(read.value()), "second, longer");
  EXPECT_EQ((*incoming_.lock())->queue.back().arrival, clock_.now);
}

TEST_F(IncomingQueueTest, TheSeventhFileEvictsTheOldestAndClosesItsHandle) {
  std::vector<std::string> ids;
  // Six files fill the queue, so the seventh evicts f1, the oldest.
  for (int i = 1; i <= 6; ++i) {
    auto id = hand_over(file("f" + std::to_string(i) + ".png", "file " + std::to_string(i)));
    ASSERT_TRUE(id);
    ids.push_back(*id);
  }
  // Reading f1 opens its handle, so the eviction can be shown to close it.
  ASSERT_TRUE(read_incoming_chunk(incoming_, ids[0], 0));
  ASSERT_TRUE(holds_open(temp_.path() / "f1.png"));

  ASSERT_TRUE(hand_over(file("f7.png", "file 7")));
  EXPECT_EQ(queued_names(), (std::vector<std::string>{"f2.png", "f3.png", "f4.png", "f5.png", "f6.png", "f7.png"}));
  EXPECT_FALSE(holds_open(temp_.path() / "f1.png"));
  EXPECT_EQ(read_error(ids[0], 0), "Choose the file again in your file manager.");
}

TEST_F(IncomingQueueTest, RecordsExpireAtNineHundredSecondsAtTheNextLook) {
  auto path = file("old.png", pattern_bytes(100'000));
  auto id = hand_over(path);
  ASSERT_TRUE(id);
  ASSERT_TRUE(read_incoming_chunk(incoming_, *id, 0));

  // 899.9 s after arrival the record still reads, and that read does not restart its age.
  clock_.now += 899'900ms;
  EXPECT_TRUE(read_incoming_chunk(incoming_, *id, 65'536)) << "899.9 s: still there";
  // At exactly 900 s the record is due, yet the queue still holds it: nothing removes it until an
  // operation looks at the queue.
  clock_.now += 100ms;
  EXPECT_EQ((*incoming_.lock())->queue.size(), 1u) << "no timer: it waits for the next look";
  // This read is that look. It drops the record, closes its handle and answers as for an unknown
  // id.
  EXPECT_EQ(read_error(*id, 0), "Choose the file again in your file manager.")
      << "the age counts from the arrival, not from the last read";
  EXPECT_TRUE(queued_names().empty());
  EXPECT_FALSE(holds_open(path));
  // The same path later is a new arrival.
  EXPECT_TRUE(hand_over(path));
}

// ---------------------------------------------------------------------------------------
// Chunk reads

TEST_F(IncomingQueueTest, ReadsInChunksOfSixtyFourKibibytes) {
  // 100,000 bytes split into a full chunk of 65,536 and a last one of 34,464. exact is exactly one
  // chunk, and tiny is one byte.
  const auto bytes = pattern_bytes(100'000);
  auto id = hand_over(file("big.png", bytes));
  auto exact = hand_over(file("exact.png", pattern_bytes(65'536)));
  auto tiny = hand_over(file("tiny.png", "z"));
  ASSERT_TRUE(id && exact && tiny);

  struct Case {
    std::string id;
    std::uint64_t offset;
    std::string expected;  // the bytes, or the sentence
    bool ok;
  };
  // A read returns up to 65,536 bytes from its offset. Offset 1 gives bytes 1 to 65,536, and
  // 99,999 gives only the last byte. An offset at or past the size, including UINT64_MAX, is
  // refused with the unreadable sentence rather than answered with an empty chunk.
  const Case cases[] = {
      {*id, 0, bytes.substr(0, 65'536), true},
      {*id, 65'536, bytes.substr(65'536), true},
      {*id, 100'000, "This file could not be read. Choose it again.", false},
      {*id, 1, bytes.substr(1, 65'536), true},  // reads carry no position: any offset, any order
      {*id, 99'999, bytes.substr(99'999), true},
      {*id, UINT64_MAX, "This file could not be read. Choose it again.", false},
      {*exact, 0, pattern_bytes(65'536), true},
      {*exact, 65'536, "This file could not be read. Choose it again.", false},
      {*tiny, 0, "z", true},
      {"not-an-id", 0, "Choose the file again in your file manager.", false},
      {upper(*id), 0, "Choose the file again in your file manager.", false},  // ids compare byte for byte
  };
  for (const auto& c : cases) {
    auto read = read_incoming_chunk(incoming_, c.id, c.offset);
    // ASSERT stops at the first wrong outcome, so the next line never takes the value of a failed
    // read.
    ASSERT_EQ(read.ok(), c.ok) << c.id << " @" << c.offset << ": " << (read ? "" : read.error());
    EXPECT_EQ(read ? text_of(read.value()) : read.error(), c.expected) << c.id << " @" << c.offset;
  }
}

TEST_F(IncomingQueueTest, AFileChangedSinceItsHandOverIsRefusedAtEveryRead) {
  auto before_first = file("before.png", pattern_bytes(100'000));
  auto later = file("later.png", pattern_bytes(100'000));
  auto renamed = file("renamed.png", pattern_bytes(100'000));
  auto before_id = hand_over(before_first);
  auto later_id = hand_over(later);
  auto renamed_id = hand_over(renamed);
  ASSERT_TRUE(before_id && later_id && renamed_id);

  // The file is rewritten with 99,999 bytes where 100,000 were handed over. The size differs, so
  // the read is refused, and refused again on the next try because the record stays.
  write_file(before_first, pattern_bytes(99'999));
  EXPECT_EQ(read_error(*before_id, 0), "This file changed. Choose it again in your file manager.");
  EXPECT_EQ(read_error(*before_id, 0), "This file changed. Choose it again in your file manager.");

  ASSERT_TRUE(read_incoming_chunk(incoming_, *later_id, 0));
  // Same size, new time: edited in place between two reads.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  // UTIME_OMIT leaves the access time alone. Only the modification time moves, to 12345 seconds,
  // while the size stays the same.
  ASSERT_EQ(::utimensat(AT_FDCWD, later.c_str(), times, 0), 0);
  EXPECT_EQ(read_error(*later_id, 65'536), "This file changed. Choose it again in your file manager.");
  EXPECT_EQ(read_error(*later_id, 0), "This file changed. Choose it again in your file manager.");

  // Moved after its first read: the kept handle goes on reading.
  ASSERT_TRUE(read_incoming_chunk(incoming_, *renamed_id, 0));
  // The rename does not matter, because after the first read the open handle is used, not the
  // path.
  fs::rename(renamed, temp_.path() / "elsewhere.png");
  EXPECT_TRUE(read_incoming_chunk(incoming_, *renamed_id, 65'536));
  // All three records remain, although two of them now fail every read.
  EXPECT_EQ(queued_names().size(), 3u) << "no failure removes a record";
}

TEST_F(IncomingQueueTest, TheFirstReadOpensOnlyTheQueuedFileItself) {
  auto deleted = file("deleted.png", "abc");
  auto folder = file("folder.png", "abc");
  auto linked = file("linked.png", "abc");
  auto swapped = file("swapped.png", "abc");
  auto deleted_id = hand_over(deleted);
  auto folder_id = hand_over(folder);
  auto linked_id = hand_over(linked);
  auto swapped_id = hand_over(swapped);
  ASSERT_TRUE(deleted_id && folder_id && linked_id && swapped_id);

  // The four paths change between hand over and first read: one removed, one replaced by a folder,
  // one by a link to an identical copy, and one by another file with the same size and time.
  fs::remove(deleted);
  fs::remove(folder);
  fs::create_directory(folder);
  // A link to a copy that would pass every other check.
  auto copy = file("copy.bin", "abc");
  fs::remove(linked);
  fs::create_symlink(copy, linked);
  // Another file with the same size and time in the same place.
  struct stat original {};
  ASSERT_EQ(::stat(swapped.c_str(), &original), 0);
  auto replacement = file("replacement.png", "xyz");
  // Giving the replacement the original's modification time makes size and time match. The refusal
  // below therefore shows the check looks at more than those two.
  struct timespec times[2] = {{0, UTIME_OMIT}, original.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, replacement.c_str(), times, 0), 0);
  fs::rename(replacement, swapped);

  EXPECT_EQ(read_error(*deleted_id, 0), "This file was moved or removed.");
  EXPECT_EQ(read_error(*folder_id, 0), "Choose a regular file.");
  EXPECT_EQ(read_error(*linked_id, 0), "Choose a regular file.");
  EXPECT_EQ(read_error(*swapped_id, 0), "This file changed. Choose it again in your file manager.");
  // Neither the link's target nor the swapped-in file is left open after the refusals.
  EXPECT_FALSE(holds_open(copy));
  EXPECT_FALSE(holds_open(swapped));
}

// A disk that answers only when the test says so.
class SlowDisk {
 public:
  void attach(Guarded<IncomingFiles>& incoming) {
    (*incoming.lock())->read_at = [this](int fd, void* buffer, std::size_t count, off_t offset) {
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // The wait releases mutex_ while blocked, so release can take it and set released_.
      changed_.wait(lock, [this] { return released_; });
      return ::pread(fd, buffer, count, offset);
    };
  }
  bool wait_entered() {
    std::unique_lock lock(mutex_);
    // Bounded by kHangGuard, so a read that never reaches the disk fails the test instead of
    // hanging it.
    return changed_.wait_for(lock, testing::kHangGuard, [this] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // released_ stays true, so later reads through the hook pass straight through.
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// While a read waits for the disk, the main thread's work on the queue goes on: listing,
// queueing, dismissing the very file being read. The read then ends with its bytes and
// the next one finds the file gone.
TEST_F(IncomingQueueTest, AReadWaitingForTheDiskHoldsNoQueueLock) {
  auto path = file("slow.png", pattern_bytes(100'000));
  auto id = hand_over(path);
  ASSERT_TRUE(id);
  SlowDisk disk;
  disk.attach(incoming_);
  // The read runs on its own thread and is held inside the disk hook until release.
  auto reading = std::async(std::launch::async, [&] { return read_incoming_chunk(incoming_, *id, 0); });
  ASSERT_TRUE(disk.wait_entered());

  // The queue work runs on another thread, so this thread can give up after kHangGuard if the read
  // holds the queue lock.
  auto main_work = std::async(std::launch::async, [&] {
    EXPECT_TRUE(hand_over(file("meanwhile.png", "x")));
    EXPECT_EQ(queued_names(), (std::vector<std::string>{"slow.png", "meanwhile.png"}));
    // Removes the very record whose read is still in flight.
    remove_incoming_file(**incoming_.lock(), *id);
  });
  const bool finished = main_work.wait_for(testing::kHangGuard) == std::future_status::ready;
  // Released before checking the result, so the reader always finishes and reading.get cannot
  // hang.
  disk.release();
  EXPECT_TRUE(finished) << "the queue waited for the disk";
  main_work.get();

  auto read = reading.get();
  ASSERT_TRUE(read);
  // The read already under way still ends with the first chunk's bytes.
  EXPECT_EQ(text_of(read.value()), pattern_bytes(65'536));
  // The record was removed, so the next read finds no record.
  EXPECT_EQ(read_error(*id, 65'536), "Choose the file again in your file manager.");
  EXPECT_FALSE(holds_open(path)) << "the handle closes once the read under way has ended";
}

TEST_F(IncomingQueueTest, AFileThatEndsEarlyIsAFailedReadAndStaysQueued) {
  auto path = file("short.png", pattern_bytes(100'000));
  auto id = hand_over(path);
  ASSERT_TRUE(id);
  // The size the handle reports stays right, the bytes run out: as a truncated network file.
  (*incoming_.lock())->read_at = [](int, void*, std::size_t, off_t) -> ssize_t { return 0; };
  EXPECT_EQ(read_error(*id, 0), "Could not finish reading this file.");
  (*incoming_.lock())->read_at = [](int, void*, std::size_t, off_t) -> ssize_t {
    // A read error gives the same sentence as running out of bytes.
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(read_error(*id, 65'536), "Could not finish reading this file.");
  (*incoming_.lock())->read_at = nullptr;
  EXPECT_TRUE(read_incoming_chunk(incoming_, *id, 0));
}

// ---------------------------------------------------------------------------------------
// The commands and the announcement, as the application wires them

class IncomingCommandsTest : public AppFixture {
 protected:
  // The app's own queue uses the manual clock, so ages in these tests move only when a test adds
  // time.
  IncomingCommandsTest() { clock_.attach(states_.incoming_files); }

  fs::path file(const std::string& name, const std::string& bytes) {
    auto path = temp_.path() / name;
    write_file(path, bytes);
    return path;
  }
  std::shared_ptr<testing::FakeWindow> main_on(const std::string& url) {
    // Reuses the main window if the platform has one, so a second call changes the URL instead of
    // adding another window.
    auto main = platform_.fake_window("main");
    if (!main) main = platform_.add_window("main");
    main->set_url(url);
    return main;
  }
  static std::size_t events_in(const testing::FakeWindow& window) {
    std::size_t count = 0;
    for (const auto& r : window.requests()) count += r == kIncomingEvent;
    return count;
  }
  Json listed() {
    auto reply = call("desktop_incoming_files", Json::object());
    // A rejection is wrapped as a JSON string, so the caller can print or size the reply either
    // way.
    return std::holds_alternative<Json>(reply) ? std::get<Json>(reply) : Json(rejection(reply));
  }

  TempFolder temp_;
  ManualClock clock_;
};

TEST_F(IncomingCommandsTest, ListsReadsAndDismissesThroughTheDispatcher) {
  auto main = main_on("https://www.corvale.app/studio");
  const auto bytes = pattern_bytes(100'000);
  // on_second_instance takes the second launch's arguments and its working folder. These paths are
  // absolute, so the folder plays no part.
  app_.on_second_instance(open_file(file("cat.PNG", bytes)), "/somewhere");
  app_.on_second_instance(open_file(file("talk.m4a", "abc")), "/somewhere");

  auto rows = listed();
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // Each row has exactly id, name and size plus mime. It is compared as text, so both member order
  // and number types count.
  EXPECT_EQ(rows[0].dump(), Json({{"id", rows[0]["id"]}, {"name", "cat.PNG"}, {"size", 100'000},
                                  {"mime", "image/png"}}).dump());
  EXPECT_TRUE(rows[0]["size"].is_number_unsigned());
  EXPECT_EQ(rows[1]["mime"], "audio/mp4");
  const std::string id = rows[0]["id"];

  auto first = call("desktop_incoming_chunk", Json{{"id", id}, {"offset", 0}});
  ASSERT_TRUE(std::holds_alternative<Bytes>(first)) << rejection(first);
  EXPECT_EQ(text_of(std::get<Bytes>(first)), bytes.substr(0, 65'536));
  auto second = call("desktop_incoming_chunk", Json{{"id", id}, {"offset", 65'536}});
  ASSERT_TRUE(std::holds_alternative<Bytes>(second)) << rejection(second);
  // The second chunk is 100,000 - 65,536 = 34,464 bytes.
  EXPECT_EQ(std::get<Bytes>(second).size(), 34'464u);
  EXPECT_EQ(rejection(call("desktop_incoming_chunk", Json{{"id", id}, {"offset", 100'000}})),
            "This file could not be read. Choose it again.");

  auto dismissed = call("desktop_incoming_dismiss", Json{{"id", id}});
  ASSERT_TRUE(std::holds_alternative<Json>(dismissed));
  // Dismissing answers null, and so does dismissing an id that was never queued.
  EXPECT_TRUE(std::get<Json>(dismissed).is_null());
  EXPECT_TRUE(std::get<Json>(call("desktop_incoming_dismiss", Json{{"id", "unknown"}})).is_null());
  EXPECT_EQ(listed().size(), 1u);
  EXPECT_EQ(rejection(call("desktop_incoming_chunk", Json{{"id", id}, {"offset", 0}})),
            "Choose the file again in your file manager.");
}

// A call that brings a reply room (its ring slot) gets the chunk written there, once, and
// only its length in the reply; a room too small for a chunk is left alone.
TEST_F(IncomingCommandsTest, ReadsAChunkStraightIntoTheCallsReplyRoom) {
  main_on("https://www.corvale.app/studio");
  const auto bytes = pattern_bytes(100'000);
  app_.on_second_instance(open_file(file("cat.png", bytes)), "/somewhere");
  const std::string id = listed()[0]["id"];
  // Filling the room with 0xEE tells written bytes apart from untouched ones.
  auto room_bytes = std::make_shared<Bytes>(65'536, std::uint8_t{0xEE});
  const ReplyRoom room{room_bytes, *room_bytes};
  auto read = [&](std::uint64_t offset, std::optional<ReplyRoom> into) {
    return call(app_.dispatcher(), "desktop_incoming_chunk", Json{{"id", id}, {"offset", offset}}, "main",
                "https://www.corvale.app/studio", std::move(into));
  };
  const auto in_room = [&](std::size_t length) { return text_of(Bytes(room_bytes->begin(), room_bytes->begin() + length)); };

  // With a room, the reply is BytesInRoom carrying only the length, and the bytes themselves are
  // in the room.
  auto first = read(0, room);
  ASSERT_TRUE(std::holds_alternative<BytesInRoom>(first)) << rejection(first);
  EXPECT_EQ(std::get<BytesInRoom>(first).length, 65'536u);
  EXPECT_EQ(in_room(65'536), bytes.substr(0, 65'536));
  auto last = read(65'536, room);
  ASSERT_TRUE(std::holds_alternative<BytesInRoom>(last)) << rejection(last);
  // The last chunk writes 34,464 bytes, and in_room compares only that prefix.
  EXPECT_EQ(std::get<BytesInRoom>(last).length, 34'464u);
  EXPECT_EQ(in_room(34'464), bytes.substr(65'536));
  // A refused read is refused the same way whether or not a room is given.
  EXPECT_EQ(rejection(read(100'000, room)), "This file could not be read. Choose it again.");

  auto small = std::make_shared<Bytes>(100, std::uint8_t{0xEE});
  // A 100-byte room cannot hold a 65,536-byte chunk. The reply carries the bytes itself, and the
  // room keeps its 0xEE filling.
  auto beside = read(0, ReplyRoom{small, *small});
  ASSERT_TRUE(std::holds_alternative<Bytes>(beside)) << rejection(beside);
  EXPECT_EQ(std::get<Bytes>(beside).size(), 65'536u);
  EXPECT_EQ(*small, Bytes(100, 0xEE));
}

TEST_F(IncomingCommandsTest, ListingDropsExpiredRecordsDismissingDoesNotLookAtAges) {
  main_on("https://www.corvale.app/");
  // a arrives at time 0 and b at 600 s. At 900 s, a is exactly 900 s old and b is 300 s old.
  app_.on_second_instance(open_file(file("a.png", "a")), "/");
  clock_.now += 600s;
  app_.on_second_instance(open_file(file("b.png", "b")), "/");
  clock_.now += 300s;
  {
    auto files = states_.incoming_files.lock();
    // Dismissing an unknown id removes nothing and does not expire a either.
    remove_incoming_file(**files, "no such id");
    EXPECT_EQ((*files)->queue.size(), 2u);
  }
  // Listing looks at ages, drops a and leaves only b.
  auto rows = listed();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "b.png");
}

TEST_F(IncomingCommandsTest, GuardAndPoisonedQueueAnswerTheirSentences) {
  struct Case {
    const char* command;
    Json args;
    const char* window;
    const char* page;
    const char* expected;
  };
  // Each row calls from a place the guard refuses. The mini-tools window gets the unavailable
  // sentence, and main with an empty page gets the sentence for an action that cannot open.
  const Case guarded[] = {
      {"desktop_incoming_files", Json::object(), "mini-tools", "corvale://localhost/mini-tools.html",
       "This action is unavailable here."},
      {"desktop_incoming_dismiss", Json{{"id", "x"}}, "main", "", "Could not open this app action."},
      {"desktop_incoming_chunk", Json{{"id", "x"}, {"offset", 0}}, "main", "", "Could not open this app action."},
  };
  for (const auto& c : guarded) {
    // The window exists only for its own row and is removed afterwards.
    platform_.add_window(c.window, c.page);
    EXPECT_EQ(rejection(call_admitted(c.command, c.args, c.window, c.page)), c.expected) << c.command;
    platform_.remove_window(c.window);
  }

  // With the queue poisoned, each command answers with its own sentence instead of touching the
  // queue.
  states_.incoming_files.poison();
  EXPECT_EQ(rejection(call("desktop_incoming_files", Json::object())), "Could not open your files.");
  EXPECT_EQ(rejection(call("desktop_incoming_dismiss", Json{{"id", "x"}})), "Could not close this file.");
  EXPECT_EQ(rejection(call("desktop_incoming_chunk", Json{{"id", "x"}, {"offset", 0}})), "Could not open this file.");
  // Nothing is queued or announced any more.
  auto main = main_on("https://www.corvale.app/");
  // A hand over into the poisoned queue is neither queued nor announced.
  app_.on_second_instance(open_file(file("late.png", "x")), "/");
  EXPECT_EQ(events_in(*main), 0u);
}

TEST_F(IncomingCommandsTest, OnlyAServicePageIsToldAndOnlyOfANewFile) {
  // The app's start page is not a service page, so nothing is announced. The window is still
  // shown, unminimised and focused.
  auto main = main_on("corvale://localhost/index.html");
  auto path = file("pic.png", "x");
  app_.on_second_instance(open_file(path), "/");
  EXPECT_EQ(events_in(*main), 0u) << "the app's own start page is never told";
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"show", "unminimize", "focus"}));

  // The same path again is a duplicate, so nothing is announced even on a service page.
  main->set_url("https://www.corvale.app/studio");
  app_.on_second_instance(open_file(path), "/");
  EXPECT_EQ(events_in(*main), 0u) << "a duplicate announces nothing";
  app_.on_second_instance({kProgram, "--open-file"}, "/");
  EXPECT_EQ(events_in(*main), 0u) << "nor does a command line that is dropped";
  app_.on_second_instance(open_file(file("pic2.png", "y")), "/");
  EXPECT_EQ(events_in(*main), 1u);

  // Each finished load of a service page tells it while files wait.
  notify_incoming_files(app_.workflow());
  EXPECT_EQ(events_in(*main), 2u);
  // A URL that carries a user name and password is not told, even though files wait.
  main->set_url("https://user:pw@www.corvale.app/");
  notify_incoming_files(app_.workflow());
  EXPECT_EQ(events_in(*main), 2u);
  main->set_url("https://www.corvale.app/");
  // Both files arrived at the same time, so after 900 s both are expired, nothing waits and
  // nothing is announced.
  clock_.now += 900s;
  notify_incoming_files(app_.workflow());
  EXPECT_EQ(events_in(*main), 2u) << "expired files are not announced";
}

TEST_F(IncomingCommandsTest, AFileGivenAtStartWaitsForTheFirstHostedPage) {
  TempFolder config;
  // The config home points at a temporary folder, so setup's configuration lookups stay inside it.
  testing::ScopedEnv config_home{"XDG_CONFIG_HOME", config.path().string()};
  auto path = file("first.webm", "x");
  // setup receives the first launch's own arguments, so the file is queued before the main window
  // exists.
  ASSERT_TRUE(app_.setup(open_file(path)).ok());
  auto main = platform_.fake_window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(events_in(*main), 0u);
  EXPECT_EQ(listed().size(), 1u) << "queued before the window existed";

  // The load hook on the start page announces nothing. After the switch to a service page, the
  // same hook announces once.
  main->hooks.on_load_finished(*main);  // the start page
  EXPECT_EQ(events_in(*main), 0u);
  main->set_url("https://www.corvale.app/");
  main->hooks.on_load_finished(*main);
  EXPECT_EQ(events_in(*main), 1u);
}

}  // namespace
}  // namespace corvale
