#include "files/workflow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "access/app_config.h"
#include "base/path_text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "files/save_names.h"
#include "shell/callers.h"
#include "shell/page_events.h"
#include "shell/url_policy.h"

namespace corvale {

struct IncomingHandle {
  IncomingHandle() = default;
  IncomingHandle(const IncomingHandle&) = delete;
  IncomingHandle& operator=(const IncomingHandle&) = delete;
  ~IncomingHandle() {
    if (fd >= 0) ::close(fd);
  }

  std::mutex mutex;                  // one read of this file at a time; never taken with the queue's lock
  int fd = -1;                       // under mutex
  std::atomic<bool> dropped{false};  // the record left the queue
};

namespace {

constexpr std::string_view kOpenFileSwitch = "--open-file";

// The sentences of desktop_incoming_chunk, in the order of its checks.
constexpr std::string_view kQueueUnavailable = "Could not open this file.";
constexpr std::string_view kNotQueued = "Choose the file again in your file manager.";
constexpr std::string_view kOffsetPastEnd = "This file could not be read. Choose it again.";
constexpr std::string_view kMovedOrRemoved = "This file was moved or removed.";
constexpr std::string_view kNotRegular = "Choose a regular file.";
constexpr std::string_view kCannotRead = "Could not read this file.";
constexpr std::string_view kChanged = "This file changed. Choose it again in your file manager.";
constexpr std::string_view kShortRead = "Could not finish reading this file.";

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

FileTime modified_time(const struct stat& info) {
  return FileTime{static_cast<std::int64_t>(info.st_mtim.tv_sec), static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

// Takes a record out of the queue's life: a read still under way keeps its handle until
// it ends, and finds the record gone the next time.
void drop_record(IncomingFile& file) {
  if (file.open_file) file.open_file->dropped.store(true, std::memory_order_release);
}

bool same_file(const IncomingFile& queued, const IncomingCandidate& file) {
  return queued.size == file.size && queued.modified == file.modified && queued.device == file.device &&
         queued.inode == file.inode;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Names

std::string_view mime_for_extension(std::string_view extension) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr Type kTypes[] = {
      {"png", "image/png"},        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},      {"gif", "image/gif"},         {"bmp", "image/bmp"},
      {"avif", "image/avif"},      {"pdf", "application/pdf"},   {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"m4a", "audio/mp4"},         {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},      {"mp4", "video/mp4"},         {"mov", "video/quicktime"},
      {"webm", "video/webm"},
  };
  for (const auto& type : kTypes) {
    if (type.extension == extension) return type.mime;
  }
  return "application/octet-stream";
}

std::string incoming_extension(std::string_view path) {
  auto extension = name_extension(last_component(path));
  if (!extension || !is_valid_utf8(*extension)) return {};
  return ascii_lowercase(*extension);
}

std::string clean_incoming_file_name(std::string_view name) {
  std::string cleaned;
  std::size_t kept = 0;
  for (char32_t c : decode_utf8_lossy(name)) {
    if (is_dropped_from_shown_names(c)) continue;
    if (kept == kMaxIncomingNameChars) break;
    append_utf8(cleaned, c);
    ++kept;
  }
  return cleaned;
}

// ---------------------------------------------------------------------------------------
// Intake

std::optional<IncomingCandidate> check_open_file_args(const std::vector<std::string>& args) {
  // The form: program path (not looked at), the switch exactly, one path, nothing more.
  if (args.size() != 3 || args[1] != kOpenFileSwitch) return std::nullopt;
  const std::string& path = args[2];
  // Only an absolute path: nothing is resolved against anybody's working folder.
  if (path.empty() || path.front() != '/') return std::nullopt;

  auto extension = incoming_extension(path);
  if (std::find(kIncomingExtensions.begin(), kIncomingExtensions.end(), extension) == kIncomingExtensions.end()) {
    return std::nullopt;
  }

  // The entry itself, links not followed: a link is refused even when its target would do.
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
  if (!S_ISREG(entry.st_mode)) return std::nullopt;
  if (entry.st_size <= 0 || static_cast<std::uint64_t>(entry.st_size) > kMaxIncomingBytes) return std::nullopt;

  auto canonical = real_path(path);
  if (!canonical) return std::nullopt;
  // The canonical path must still name the entry that was checked.
  struct stat resolved {};
  if (::lstat(canonical->c_str(), &resolved) != 0 || resolved.st_dev != entry.st_dev ||
      resolved.st_ino != entry.st_ino) {
    return std::nullopt;
  }

  IncomingCandidate file;
  file.name = clean_incoming_file_name(utf8_lossy(last_component(*canonical)));
  file.path = std::move(*canonical);
  file.size = static_cast<std::uint64_t>(entry.st_size);
  file.modified = modified_time(entry);
  file.device = entry.st_dev;
  file.inode = entry.st_ino;
  return file;
}

bool queue_incoming_file(Guarded<IncomingFiles>& incoming, IncomingCandidate file) {
  auto files = incoming.lock();
  if (!files) return false;
  auto& queue = (*files)->queue;
  expire_incoming_files(**files);

  auto queued = std::find_if(queue.begin(), queue.end(), [&](const IncomingFile& f) { return f.path == file.path; });
  if (queued != queue.end()) {
    if (same_file(*queued, file)) return false;
    // Edited or replaced since it was queued: the old record could only answer that the
    // file changed, so the fresh one takes its place.
    drop_record(*queued);
    queue.erase(queued);
  }
  if (queue.size() >= kMaxIncomingFiles) {
    drop_record(queue.front());
    queue.pop_front();
  }

  IncomingFile record;
  record.open_file = std::make_shared<IncomingHandle>();
  record.id = new_save_token();
  record.path = std::move(file.path);
  record.name = std::move(file.name);
  record.arrival = (*files)->now();
  record.size = file.size;
  record.modified = file.modified;
  record.device = file.device;
  record.inode = file.inode;
  queue.push_back(std::move(record));
  return true;
}

void handle_open_file_args(WorkflowDeps& deps, const std::vector<std::string>& args) {
  auto file = check_open_file_args(args);
  if (!file) return;
  if (queue_incoming_file(deps.incoming, std::move(*file))) notify_incoming_files(deps);
}

void handle_launch_open_file_args(WorkflowDeps& deps, const std::vector<std::string>& args) {
  // The main window does not exist yet, so the announcement finds no page; the first
  // hosted page's load announces the file.
  handle_open_file_args(deps, args);
}

void notify_incoming_files(WorkflowDeps& deps) {
  std::size_t waiting = 0;
  {
    auto files = deps.incoming.lock();
    if (!files) return;
    expire_incoming_files(**files);
    waiting = (*files)->queue.size();
  }
  if (waiting == 0) return;
  auto main = deps.windows.find_window(kMainWindowLabel);
  if (!main) return;
  auto address = main->current_url();
  if (!address) return;
  auto url = parse_url(*address);
  if (!url || !is_maker_site_url(*url)) return;
  (void)main->evaluate_script(page_event_script(page_events::kIncomingFile));
}

// ---------------------------------------------------------------------------------------
// Queue operations

void expire_incoming_files(IncomingFiles& files) {
  const auto now = files.now();
  std::erase_if(files.queue, [&](IncomingFile& file) {
    if (now - file.arrival < kIncomingLifetime) return false;
    drop_record(file);
    return true;
  });
}

void remove_incoming_file(IncomingFiles& files, std::string_view id) {
  std::erase_if(files.queue, [&](IncomingFile& file) {
    if (file.id != id) return false;
    drop_record(file);
    return true;
  });
}

// ---------------------------------------------------------------------------------------
// Chunk reads

namespace {

// What a chunk read needs of a record, taken under the queue's lock.
struct ChunkTarget {
  std::shared_ptr<IncomingHandle> handle;
  std::string path;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  dev_t device = 0;
  ino_t inode = 0;
  ReadAt read_at;
};

Result<ChunkTarget> find_chunk_target(Guarded<IncomingFiles>& incoming, const std::string& id,
                                      std::uint64_t offset) {
  auto files = incoming.lock();
  if (!files) return fail(std::string(kQueueUnavailable));
  expire_incoming_files(**files);
  const auto& queue = (*files)->queue;
  auto record = std::find_if(queue.begin(), queue.end(), [&](const IncomingFile& f) { return f.id == id; });
  if (record == queue.end()) return fail(std::string(kNotQueued));
  if (offset >= record->size) return fail(std::string(kOffsetPastEnd));
  return ChunkTarget{record->open_file, record->path,  record->size,         record->modified,
                     record->device,    record->inode, (*files)->read_at};
}

// The first read opens the file found at the record's path, which must be the very file
// that was queued: links are not followed, and a different file put there since answers
// that the file changed.
Status open_incoming_file(IncomingHandle& handle, const ChunkTarget& target) {
  struct stat entry {};
  if (::lstat(target.path.c_str(), &entry) != 0) return fail(std::string(kMovedOrRemoved));
  // Only a regular file is opened: a folder, a link, and also a device or a pipe whose
  // opening could hang or act.
  if (!S_ISREG(entry.st_mode)) return fail(std::string(kNotRegular));
  int fd = ::open(target.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::string(errno == ELOOP ? kNotRegular : kCannotRead));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    ::close(fd);
    return fail(std::string(kCannotRead));
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail(std::string(kNotRegular));
  }
  if (opened.st_dev != target.device || opened.st_ino != target.inode) {
    ::close(fd);
    return fail(std::string(kChanged));
  }
  handle.fd = fd;
  return {};
}

// Fills `out` from the file at offset.
Status read_exactly(const ChunkTarget& target, int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    auto at = static_cast<off_t>(offset + done);
    ssize_t got = target.read_at ? target.read_at(fd, out.data() + done, out.size() - done, at)
                                 : ::pread(fd, out.data() + done, out.size() - done, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail(std::string(kShortRead));
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

Result<Bytes> read_incoming_chunk(Guarded<IncomingFiles>& incoming, const std::string& id, std::uint64_t offset) {
  Bytes bytes(kIncomingChunkBytes);
  auto count = read_incoming_chunk_into(incoming, id, offset, bytes);
  if (!count) return fail(count.error());
  bytes.resize(count.value());
  return bytes;
}

Result<std::size_t> read_incoming_chunk_into(Guarded<IncomingFiles>& incoming, const std::string& id,
                                             std::uint64_t offset, std::span<std::uint8_t> out) {
  auto target = find_chunk_target(incoming, id, offset);
  if (!target) return fail(target.error());
  // From here on only this file's own lock is held: the disk may be slow, the queue and
  // the main thread must not wait for it.
  IncomingHandle& handle = *target.value().handle;
  std::lock_guard reading(handle.mutex);
  if (handle.dropped.load(std::memory_order_acquire)) return fail(std::string(kNotQueued));
  if (handle.fd < 0) {
    if (auto opened = open_incoming_file(handle, target.value()); !opened) return fail(opened.error());
  }
  // Before every chunk: the file must still be as it was queued.
  struct stat now {};
  if (::fstat(handle.fd, &now) != 0) return fail(std::string(kCannotRead));
  if (static_cast<std::uint64_t>(now.st_size) != target.value().size ||
      std::optional<FileTime>(modified_time(now)) != target.value().modified) {
    return fail(std::string(kChanged));
  }
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(kIncomingChunkBytes, target.value().size - offset));
  if (count > out.size()) return fail(std::string(kShortRead));
  if (auto read = read_exactly(target.value(), handle.fd, offset, out.first(count)); !read) return fail(read.error());
  return count;
}

// ---------------------------------------------------------------------------------------
// Commands

namespace {

Reply list_incoming(WorkflowDeps& deps) {
  auto files = deps.incoming.lock();
  if (!files) return refuse("Could not open your files.");
  expire_incoming_files(**files);
  Json rows = Json::array();
  for (const auto& file : (*files)->queue) {
    rows.push_back(Json{{"id", file.id},
                        {"name", file.name},
                        {"size", file.size},
                        {"mime", std::string(mime_for_extension(incoming_extension(file.path)))}});
  }
  return rows;
}

Reply dismiss_incoming(WorkflowDeps& deps, const std::string& id) {
  auto files = deps.incoming.lock();
  if (!files) return refuse("Could not close this file.");
  remove_incoming_file(**files, id);
  return Json(nullptr);
}

Reply read_incoming(WorkflowDeps& deps, const CommandCall& call, const std::string& id, std::uint64_t offset) {
  // Straight into the page's ring slot when the call brought one.
  if (call.reply_room && call.reply_room->bytes.size() >= kIncomingChunkBytes) {
    auto count = read_incoming_chunk_into(deps.incoming, id, offset, call.reply_room->bytes);
    if (!count) return refuse(count);
    return BytesInRoom{count.value()};
  }
  auto bytes = read_incoming_chunk(deps.incoming, id, offset);
  if (!bytes) return refuse(bytes);
  return std::move(bytes).value();
}

}  // namespace

std::vector<CommandRow> workflow_commands(WorkflowDeps& deps) {
  return {
      {.name = "desktop_incoming_files", .runs = RunsOn::main, .callers = main_window_page,
       .failure = "Could not open your files.",
       .body = [&deps](const CommandCall&, const Json&) -> Reply { return list_incoming(deps); }},
      {.name = "desktop_incoming_dismiss", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"id", check_string}}, .failure = "Could not close this file.",
       .body = [&deps](const CommandCall&, const Json& args) -> Reply {
         return dismiss_incoming(deps, args.at("id").get<std::string>());
       }},
      {.name = "desktop_incoming_chunk", .runs = RunsOn::task, .callers = main_window_page,
       .args = {{"id", check_string}, {"offset", check_u64}}, .failure = "Could not read this file.",
       .body = [&deps](const CommandCall& call, const Json& args) -> Reply {
         return read_incoming(deps, call, args.at("id").get<std::string>(), args.at("offset").get<std::uint64_t>());
       }},
  };
}

}  // namespace corvale
