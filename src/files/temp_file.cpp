/*
 * Each TempSaveFile owns one open descriptor and one path, and the path sits on the live list
 * exactly while the object holds it. discard() is the one way out without keeping the bytes: it
 * closes, unlinks and takes the path off the list, and the destructor and move assignment both
 * call it. A moved-from object is left with fd -1 and an empty path, so its destructor does
 * nothing. Both moves end in settle_move(), which either discards the file or hands the bytes to
 * the target and drops only the list entry.
 */
#include "files/temp_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include "base/atomic_file.h"
#include "files/live_saves.h"

namespace corvale {

namespace fs = std::filesystem;

// Every temporary file is on the process's list of live ones from its creation until it
// is moved into place or deleted.

TempSaveFile::TempSaveFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) { live_save_files().add(path_); }

TempSaveFile::TempSaveFile(TempSaveFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, std::string())) {}

TempSaveFile& TempSaveFile::operator=(TempSaveFile&& other) noexcept {
  if (this != &other) {
    // The file this object already holds is closed and deleted first; otherwise it would stay on
    // disk and on the live list.
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

TempSaveFile::~TempSaveFile() { discard(); }

void TempSaveFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) {
    ::unlink(path_.c_str());  // a failed deletion is ignored
    live_save_files().remove(path_);
    path_.clear();
  }
}

std::optional<TempSaveFile> TempSaveFile::create_in(const std::string& folder) {
  fs::path created;
  int fd = create_exclusive_file(folder, kTempSavePrefix, created);
  if (fd < 0) return std::nullopt;
  return TempSaveFile(fd, created.string());
}

bool TempSaveFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // pwrite may write fewer bytes than asked, so the rest is retried further on: 65,536 bytes
    // written as 40,000 and then 25,536 at offset + 40,000.
    ssize_t done = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin forever.
    if (done <= 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(done));
    offset += static_cast<std::uint64_t>(done);
  }
  return true;
}

bool TempSaveFile::flush() { return fd_ >= 0 && ::fsync(fd_) == 0; }

Status TempSaveFile::move_onto(const std::string& target) && {
  return settle_move(fd_ >= 0 && !path_.empty() && ::rename(path_.c_str(), target.c_str()) == 0, target);
}

Status TempSaveFile::move_to_free_name(const std::string& target) && {
  bool moved = fd_ >= 0 && !path_.empty() &&
               ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  // The link fallback runs only when the kernel or file system rejects renameat2 or its flag, not
  // when the name is taken (EEXIST).
  if (!moved && fd_ >= 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without an exclusive rename: a new link fails just as well on a taken name.
    moved = ::link(path_.c_str(), target.c_str()) == 0;
    if (moved) ::unlink(path_.c_str());
  }
  return settle_move(moved, target);
}

Status TempSaveFile::settle_move(bool moved, const std::string& target) {
  if (!moved) {
    discard();
    return fail("Could not save this file. Please try again.");
  }
  ::close(std::exchange(fd_, -1));
  live_save_files().remove(path_);
  path_.clear();
  sync_folder(fs::path(target).parent_path());
  return {};
}

std::optional<std::uint64_t> TempSaveFile::flush_by_path() const {
  if (path_.empty()) return std::nullopt;
  // This opens whatever now sits at the path, not fd_. O_NOFOLLOW refuses a link there, and the
  // reported size comes from that same descriptor.
  int fd = ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

void delete_every_live_temp_file() { live_save_files().delete_all(); }

}  // namespace corvale
