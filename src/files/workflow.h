// Files handed over by the file manager ("Open with") or the command line, waiting for
// the page to read them.
//
// A later launch's "--open-file PATH" (or the process's own, at the first launch) is
// checked without a word to anybody, queued without reading the file, and announced to
// the main window's page when that page is on the hosted service. The page then lists the
// queue and reads a file in chunks by its id; it never sees the path.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/result.h"
#include "bridge/dispatch.h"
#include "platform/window.h"

namespace corvale {

inline constexpr std::uint64_t kMaxIncomingBytes = 33'554'432;  // 32 MiB
inline constexpr std::size_t kMaxIncomingFiles = 6;
inline constexpr std::chrono::seconds kIncomingLifetime{900};
inline constexpr std::size_t kIncomingChunkBytes = 65'536;
inline constexpr std::size_t kMaxIncomingNameChars = 180;

// The extensions the intake accepts (and the file manager entry offers), in this order.
inline constexpr std::array<std::string_view, 16> kIncomingExtensions = {
    "png", "jpg", "jpeg", "webp", "gif", "bmp", "avif", "pdf",
    "mp3", "wav", "m4a",  "ogg",  "flac", "mp4", "webm", "mov"};

// A file's last-write time as the file system keeps it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileTime&) const = default;
};

// The read handle of one queued file, opened by its first chunk read and closed when the
// last holder lets go (the record, or a read still under way when the record left).
struct IncomingHandle;

struct IncomingFile {
  std::shared_ptr<IncomingHandle> open_file;  // never null; holds no file until the first read
  std::string id;                             // version-4 UUID, lower-case, hyphenated
  std::string path;                           // canonical: links resolved, absolute
  std::string name;                           // display name, cleaned
  std::chrono::steady_clock::time_point arrival;
  std::uint64_t size = 0;                     // at intake, 1 to kMaxIncomingBytes
  std::optional<FileTime> modified;           // at intake
  // The file itself at intake: a read never hands over another file found at the path.
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads count bytes at offset into buffer: the bytes read, 0 at the end, -1 on failure
// (errno set). pread(2) in the product; tests put a slow disk in its place.
using ReadAt = std::function<ssize_t(int fd, void* buffer, std::size_t count, off_t offset)>;

struct IncomingFiles {
  std::deque<IncomingFile> queue;  // oldest first, at most kMaxIncomingFiles
  // The monotonic clock that ages the records.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  ReadAt read_at;  // empty: pread(2)
};

struct WorkflowDeps {
  Windows& windows;
  Guarded<IncomingFiles>& incoming;
};

// ---------------------------------------------------------------------------------------
// Names

// The MIME type for a lower-case extension; "application/octet-stream" for any other.
std::string_view mime_for_extension(std::string_view extension);

// The extension of a path's last component (after its last dot, when that dot is not the
// component's first character), ASCII letters lower-cased; empty when there is none or it
// is not valid UTF-8.
std::string incoming_extension(std::string_view path);

// Drops every control character and every control of the text direction (as saved names
// do), then keeps the first 180 characters of what remains. The text is valid UTF-8.
std::string clean_incoming_file_name(std::string_view name);

// ---------------------------------------------------------------------------------------
// Intake

// What the checks of a command line found: the file as it will be queued.
struct IncomingCandidate {
  std::string path;  // canonical
  std::string name;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  dev_t device = 0;
  ino_t inode = 0;
};

// The checks, in order: exactly program path, "--open-file", one path; an absolute path;
// one of the sixteen extensions; the entry itself (not followed) a regular file of 1 to
// 32 MiB; its canonical path; its cleaned name. Nothing when any fails. Never reads the
// file's content.
std::optional<IncomingCandidate> check_open_file_args(const std::vector<std::string>& args);

// Queues a checked file: expired records go first; the same file again (same path, size,
// time and inode) is not queued twice; a record of the same path whose file has changed
// since is replaced by a fresh one; with six queued the oldest leaves. True when a record
// was added, which is then announced.
bool queue_incoming_file(Guarded<IncomingFiles>& incoming, IncomingCandidate file);

// The whole intake of a later launch's arguments (program path first): check, queue,
// announce. Silent; never fails. Main thread.
void handle_open_file_args(WorkflowDeps& deps, const std::vector<std::string>& args);
// The same over this process's own arguments, before the main window exists: the file
// waits for the first hosted page.
void handle_launch_open_file_args(WorkflowDeps& deps, const std::vector<std::string>& args);

// Raises "corvale:incoming-file" in the main window's page when files wait and that page
// is on the hosted service. Main thread; silent.
void notify_incoming_files(WorkflowDeps& deps);

// ---------------------------------------------------------------------------------------
// Queue operations; the caller holds the lock.

// Drops the records 900 seconds old or older, keeping the others in order.
void expire_incoming_files(IncomingFiles& files);
// Drops every record with this id; nothing when none has it.
void remove_incoming_file(IncomingFiles& files, std::string_view id);

// ---------------------------------------------------------------------------------------
// Commands

// The bytes of a queued file from offset on, at most 64 KiB, or the sentence of the first
// check that fails. The queue's lock is held only to find the record, never across a disk
// access: the main thread's intake and commands never wait for a slow disk.
Result<Bytes> read_incoming_chunk(Guarded<IncomingFiles>& incoming, const std::string& id, std::uint64_t offset);
// The same, read into `out` (which must hold kIncomingChunkBytes): the count of bytes read.
Result<std::size_t> read_incoming_chunk_into(Guarded<IncomingFiles>& incoming, const std::string& id,
                                             std::uint64_t offset, std::span<std::uint8_t> out);

// The rows of desktop_incoming_files, desktop_incoming_dismiss and desktop_incoming_chunk.
std::vector<CommandRow> workflow_commands(WorkflowDeps& deps);

}  // namespace corvale
