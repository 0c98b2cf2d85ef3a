// A file descriptor owned by one scope: closed when the scope ends unless released.
#pragma once

#include <unistd.h>

#include <utility>

namespace corvale {

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and reports whether the close succeeded (it can report a failed write).
  bool close() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace corvale
