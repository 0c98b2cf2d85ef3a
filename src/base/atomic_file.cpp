/*
 * Reads settings files with guards and replaces files whole by writing a temporary sibling and
 * renaming it over the target. A replacement creates an exclusively named temporary (the prefix
 * plus six random letters or digits), sets its mode, writes and fsyncs it, then renames it and
 * syncs the folder. PendingReplacement holds the temporary between the two steps and unlinks it if
 * it is never committed, and remove_stale_temporaries finds leftovers by the same name pattern.
 */
#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>

#include "base/unique_fd.h"

namespace corvale {

namespace fs = std::filesystem;

FileRead read_settings_file(const fs::path& path, std::size_t cap) {
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK makes opening a FIFO
  // return at once, and fstat then tells it apart from a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return ReadRefusal::missing;
    // With O_NOFOLLOW, ELOOP means the final component is a symbolic link, reported as
    // not_regular; every other error is unreadable.
    return errno == ELOOP ? ReadRefusal::not_regular : ReadRefusal::unreadable;
  }
  UniqueFd file(fd);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return ReadRefusal::unreadable;
  if (!S_ISREG(info.st_mode)) return ReadRefusal::not_regular;
  // A size already over the cap is refused before any byte is read.
  if (static_cast<std::uint64_t>(info.st_size) > cap) return ReadRefusal::too_large;

  // The file may grow after fstat: read at most one byte past the cap to notice.
  std::string bytes(cap + 1, '\0');
  std::size_t filled = 0;
  // Short reads keep filling the buffer. With cap 10 the buffer holds 11 bytes, so a file that
  // grew to 11 or more bytes fills it and is refused below, while a 7-byte file stops at end of
  // file with filled at 7.
  while (filled < bytes.size()) {
    ssize_t got = ::read(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadRefusal::unreadable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > cap) return ReadRefusal::too_large;
  bytes.resize(filled);
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

std::string random_suffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread, so concurrent callers share no generator state.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kRandomNameChars; ++i) suffix.push_back(kAlphabet[pick(generator)]);
  return suffix;
}

bool is_ascii_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    // A zero-byte write counts as a failure so that the loop cannot spin.
    if (done <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return true;
}

}  // namespace

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  // With prefix "s-", "s-a1B2c3" matches, "s-a1B2c" is too short, and "s-a1B2c_" holds a character
  // that is not a letter or digit.
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kRandomNameChars) return false;
  name.remove_prefix(prefix.size());
  return std::all_of(name.begin(), name.end(), is_ascii_letter_or_digit);
}

int create_exclusive_file(const fs::path& folder, std::string_view prefix, fs::path& created) {
  return create_exclusive_file(folder, prefix, created, random_suffix);
}

int create_exclusive_file(const fs::path& folder, std::string_view prefix, fs::path& created,
                          const std::function<std::string()>& draw) {
  for (int attempt = 0; attempt < kExclusiveNameDraws; ++attempt) {
    created = folder / (std::string(prefix) + draw());
    // 0666: the umask decides, as for any file the user's programs create.
    int fd = ::open(created.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    // Only a taken name is drawn again; any other error, such as a missing folder, gives up at
    // once.
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::size_t remove_stale_temporaries(const fs::path& folder, std::span<const std::string_view> prefixes) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* entries = ::fdopendir(fd);
  if (entries == nullptr) {
    ::close(fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    // Names matching none of the prefixes are skipped, so an empty prefix list removes nothing.
    if (std::none_of(prefixes.begin(), prefixes.end(),
                     [name](std::string_view prefix) { return is_temporary_name(name, prefix); })) {
      continue;
    }
    // Looked at and deleted by name within the opened folder: a link is seen as a link, and
    // unlinkat() would remove a link itself, never what it points to.
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(entries);  // closes fd too
  return removed;
}

WriteOutcome replace_file(const fs::path& target, std::string_view prefix, std::string_view bytes,
                          std::optional<mode_t> mode) {
  auto pending = PendingReplacement::prepare(target, prefix, bytes, mode);
  // A failed prepare leaves nothing on disk, and a failed commit has already unlinked its
  // temporary.
  if (!pending) return WriteOutcome::not_written;
  return pending->commit() ? WriteOutcome::written : WriteOutcome::not_moved;
}

Status atomic_write(const fs::path& target, std::string_view prefix, std::string_view bytes) {
  if (replace_file(target, prefix, bytes) != WriteOutcome::written) return fail("Could not save the settings.");
  return {};
}

std::optional<PendingReplacement> PendingReplacement::prepare(const fs::path& target, std::string_view prefix,
                                                              std::string_view bytes, std::optional<mode_t> mode) {
  fs::path folder = target.parent_path();
  // A bare name such as "settings" has no parent folder and a path ending in a slash has no
  // filename; both are refused.
  if (folder.empty() || !target.has_filename()) return std::nullopt;
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::nullopt;

  fs::path temp;
  int fd = create_exclusive_file(folder, prefix, temp);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  // The mode is set on the descriptor before any byte is written. Short-circuiting skips the write
  // when fchmod fails and the fsync when the write fails.
  bool written = (!mode || ::fchmod(file.get(), *mode) == 0) && write_all(file.get(), bytes) &&
                 ::fsync(file.get()) == 0;
  // close() is called first so that the descriptor is closed even after an earlier failure, and a
  // failed close also counts as not written.
  written = file.close() && written;
  if (!written) {
    ::unlink(temp.c_str());
    return std::nullopt;
  }
  return PendingReplacement(target, std::move(temp));
}

// Exchanging leaves the source's temp_ empty, so its destructor removes nothing that now belongs
// to this object.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, fs::path())) {}

PendingReplacement::~PendingReplacement() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool PendingReplacement::commit() {
  if (temp_.empty()) return false;
  // temp_ is cleared before renaming, so neither this object nor its destructor can later unlink
  // what is now the target.
  fs::path temp = std::exchange(temp_, fs::path());
  if (::rename(temp.c_str(), target_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The folder is synced only after a successful rename, to make the new name durable.
  sync_folder(target_.parent_path());
  return true;
}

}  // namespace corvale
