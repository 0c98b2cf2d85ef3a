/*
 * Reads and replaces the mini tools note file. Reading examines the entry with lstat, opens it
 * without following links or blocking, and checks with fstat that it is still a regular file. It
 * then reads at most one byte past the limit and accepts only valid UTF-8 within the limit. Saving
 * refuses a note that does not fit and leaves the replacement to replace_file, turning each
 * outcome into the sentence to show.
 */
#include "tools/mini_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "base/utf8.h"

namespace corvale {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNotExamined = "Could not read your saved note. It has not been changed.";
constexpr std::string_view kNotRead = "Could not read your saved note.";
constexpr std::string_view kTooLargeToOpen = "This saved note is too large to open here.";
constexpr std::string_view kNotSaved = "Could not save this note.";
constexpr std::string_view kNotMoved = "Could not save this note. Your previous saved note is unchanged.";

}  // namespace

Result<std::string> read_mini_note(const fs::path& path) {
  struct stat entry {};
  // lstat looks at the entry itself, never a link's target; a missing entry is an empty note, and
  // any other error is refused.
  if (::lstat(path.c_str(), &entry) != 0) {
    if (errno == ENOENT) return std::string();
    return fail(std::string(kNotExamined));
  }
  // A link, a folder or anything over 64,000 bytes, e.g. 64,001, is refused before the file is
  // opened.
  if (!S_ISREG(entry.st_mode) || static_cast<std::uint64_t>(entry.st_size) > kMiniNoteMaxBytes) {
    return fail(std::string(kNotExamined));
  }

  // The entry may change after it was examined: never follow a link that appeared
  // meanwhile, and never wait on a FIFO.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  // A failed open leaves a negative descriptor; fstat confirms the opened object is still a
  // regular file.
  if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(std::string(kNotRead));

  // One byte past the limit tells a file that grew after it was examined.
  std::string bytes(kMiniNoteMaxBytes + 1, '\0');
  std::size_t filled = 0;
  // Reads continue until the buffer is full or end of file; short reads are added up, and EINTR is
  // retried.
  while (filled < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string(kNotRead));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  // UTF-8 is checked before size, so a file that grew and whose first 64,001 bytes end
  // mid-character reports kNotRead rather than kTooLargeToOpen.
  if (!is_valid_utf8(bytes)) return fail(std::string(kNotRead));
  if (filled > kMiniNoteMaxBytes) return fail(std::string(kTooLargeToOpen));
  return bytes;
}

bool mini_note_fits(std::string_view note) {
  // Exactly 64,000 bytes passes; a NUL is refused even though it is valid UTF-8.
  return note.size() <= kMiniNoteMaxBytes && note.find('\0') == std::string_view::npos;
}

Status save_mini_note(const fs::path& path, std::string_view note) {
  if (!mini_note_fits(note)) return fail(std::string(kMiniNoteTooLong));
  // Only a written outcome succeeds; not_moved gets its own sentence saying the previous note is
  // unchanged.
  switch (replace_file(path, kMiniNoteTempPrefix, note)) {
    case WriteOutcome::written:
      return {};
    case WriteOutcome::not_moved:
      return fail(std::string(kNotMoved));
    case WriteOutcome::not_written:
      break;
  }
  // not_written, and any outcome not listed above, ends here.
  return fail(std::string(kNotSaved));
}

}  // namespace corvale
