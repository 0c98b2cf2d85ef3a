#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/utf8.h"

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;
using Fd = SingleInstance::Fd;

// Sent back by the running instance once it has taken a payload.
constexpr char kAck = 'k';

// ---------------------------------------------------------------- files and folders

std::string errno_text() { return std::strerror(errno); }

// A folder no one else can reach: a real directory (not a link), ours, closed to others.
bool is_private_folder(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// This user's cache folder: $XDG_CACHE_HOME when absolute, else .cache in the home folder.
std::optional<std::string> user_cache_folder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
      home = found->pw_dir;
    }
  }
  if (home.empty()) return std::nullopt;
  return home + "/.cache";
}

// Makes `folder` (0700) unless it exists; true when it is then a private folder of ours.
bool make_private_folder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return is_private_folder(folder);
}

// Where the lock file and the socket live, the same for every launch of this user:
// $XDG_RUNTIME_DIR when it is a private folder of this user; else /tmp/<identifier>-<uid>;
// and when another user took that name first (or left a link, a file or a folder open to
// others there), a folder in this user's cache folder, which no one else can create.
Result<std::string> runtime_folder(const std::string& identifier) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/' && is_private_folder(xdg)) return std::string(xdg);

  const std::string shared = "/tmp/" + identifier + "-" + std::to_string(getuid());
  if (make_private_folder(shared)) return shared;

  const auto cache = user_cache_folder();
  if (!cache) return fail("The folder " + shared + " is not a private folder of this user, and no home folder is set.");
  std::error_code ignored;
  std::filesystem::create_directories(*cache, ignored);  // a plain cache folder, as any program makes it
  const std::string own = *cache + "/" + identifier;
  if (!make_private_folder(own)) {
    return fail("Neither " + shared + " nor " + own + " is a private folder of this user.");
  }
  return own;
}

bool valid_identifier(const std::string& identifier) {
  return !identifier.empty() && identifier != "." && identifier != ".." &&
         identifier.find('/') == std::string::npos && identifier.find('\0') == std::string::npos;
}

Result<Fd> open_lock_file(const std::string& path) {
  Fd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid()) return fail("The lock file " + path + " could not be opened: " + errno_text() + ".");
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    return fail("The lock file " + path + " is not a regular file of this user.");
  }
  return fd;
}

// ---------------------------------------------------------------- sockets

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool peer_is_this_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof(credentials) && credentials.uid == getuid();
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One non-blocking connect; nothing when no one listens (yet) or the backlog is full.
Fd try_connect(const sockaddr_un& address) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  while (connect(fd.get(), generic, sizeof(address)) != 0) {
    if (errno != EINTR) return {};
  }
  return fd;
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool receive_ack(int fd, Clock::time_point deadline) {
  for (;;) {
    char reply = 0;
    const ssize_t got = recv(fd, &reply, 1, 0);
    if (got == 1) return reply == kAck;
    if (got == 0) return false;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLIN, deadline)) return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// How one connection of a later launch ended.
enum class Delivery { taken, closed, timed_out };

// Sends the payload on a connected socket and waits for the running instance to say it
// took it.
Delivery deliver(int fd, std::string_view payload) {
  const auto deadline = Clock::now() + SingleInstance::kDeliveryTimeout;
  if (send_all(fd, payload, deadline) && shutdown(fd, SHUT_WR) == 0 && receive_ack(fd, deadline)) {
    return Delivery::taken;
  }
  return Clock::now() >= deadline ? Delivery::timed_out : Delivery::closed;
}

}  // namespace

// ---------------------------------------------------------------- payload

std::string encode_handover(const std::string& working_folder, const std::vector<std::string>& args) {
  std::string payload = working_folder;
  for (const auto& arg : args) {
    payload.push_back('\0');
    payload.append(arg);
  }
  return payload;
}

Handover decode_handover(std::string_view payload) {
  Handover handover;
  std::size_t start = 0;
  std::size_t end = payload.find('\0');
  handover.working_folder = utf8_lossy(payload.substr(0, end));
  while (end != std::string_view::npos) {
    start = end + 1;
    end = payload.find('\0', start);
    const auto piece = end == std::string_view::npos ? payload.substr(start) : payload.substr(start, end - start);
    handover.args.push_back(utf8_lossy(piece));
  }
  return handover;
}

// ---------------------------------------------------------------- SingleInstance::Fd

Fd& SingleInstance::Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int SingleInstance::Fd::release() { return std::exchange(fd_, -1); }

void SingleInstance::Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

// ---------------------------------------------------------------- SingleInstance

SingleInstance::SingleInstance(Role role, std::string socket_path, Fd lock)
    : role_(role), socket_path_(std::move(socket_path)), lock_(std::move(lock)) {}

SingleInstance::~SingleInstance() {
  // Remove the socket while the lock is still held, so no new primary's socket is removed.
  if (listener_.valid()) unlink(socket_path_.c_str());
}

Result<SingleInstance> SingleInstance::acquire(const std::string& identifier) {
  if (!valid_identifier(identifier)) return fail("The application identifier is not a valid file name.");
  auto folder = runtime_folder(identifier);
  if (!folder) return fail(folder.error());

  const std::string base = folder.value() + "/" + identifier;
  std::string socket_path = base + ".sock";
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return fail("The socket path " + socket_path + " is too long.");

  auto lock = open_lock_file(base + ".lock");
  if (!lock) return fail(lock.error());
  while (flock(lock.value().get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return SingleInstance(Role::secondary, std::move(socket_path), Fd());
    if (errno != EINTR) return fail("The lock file could not be locked: " + errno_text() + ".");
  }

  SingleInstance instance(Role::primary, std::move(socket_path), std::move(lock.value()));
  if (auto listening = instance.listen(); !listening) return fail(listening.error());
  return instance;
}

Status SingleInstance::listen() {
  sockaddr_un address{};
  fill_address(socket_path_, address);
  Fd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.valid()) return fail("The instance socket could not be created: " + errno_text() + ".");
  // We hold the lock, so whatever sits at the path was left by an instance that is gone.
  if (unlink(socket_path_.c_str()) != 0 && errno != ENOENT) {
    return fail("The old socket " + socket_path_ + " could not be removed: " + errno_text() + ".");
  }
  const auto* generic = reinterpret_cast<const sockaddr*>(&address);
  if (bind(listener.get(), generic, sizeof(address)) != 0) {
    return fail("The socket " + socket_path_ + " could not be created: " + errno_text() + ".");
  }
  listener_ = std::move(listener);  // from here on the destructor removes the file
  if (chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listener_.get(), SOMAXCONN) != 0) {
    return fail("The socket " + socket_path_ + " could not be set up: " + errno_text() + ".");
  }
  epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener_.get();
  if (!epoll_.valid() || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event) != 0) {
    return fail("The socket " + socket_path_ + " could not be watched: " + errno_text() + ".");
  }
  return {};
}

// Each peer keeps its own buffer and everything is non-blocking, rather than reading a peer
// to the end under a short deadline: a peer that connects and stalls (or sends slowly) must
// not freeze the main loop even briefly. watch_fd() is an epoll set holding the listener
// and every pending peer, so one main-loop watch covers them all.
void SingleInstance::process_incoming(const std::function<void(Handover)>& on_handover) {
  if (role_ != Role::primary || !epoll_.valid()) return;
  // Only clears the set's ready list; every peer is read below anyway.
  epoll_event events[32];
  while (epoll_wait(epoll_.get(), events, 32, 0) == 32) {
  }

  std::vector<Peer> finished;
  const auto now = Clock::now();
  for (std::size_t i = 0; i < peers_.size();) {
    const ReadState state = read_peer(peers_[i]);
    if (state == ReadState::waiting && now <= peers_[i].deadline) {
      ++i;
      continue;
    }
    Peer peer = take_peer(i);
    if (state == ReadState::complete) finished.push_back(std::move(peer));
  }
  accept_waiting(finished);

  // Called last, so a handler that re-enters the loop finds a consistent peer list. A
  // later launch hears that its payload was taken only once the handler has run.
  for (auto& peer : finished) {
    on_handover(decode_handover(peer.data));
    send(peer.fd.get(), &kAck, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

void SingleInstance::accept_waiting(std::vector<Peer>& finished) {
  for (std::size_t turn = 0; turn < kMaxAcceptsPerTurn; ++turn) {
    Fd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd.valid()) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: nobody else waiting; anything else: try again on the next wake-up
    }
    if (!peer_is_this_user(fd.get())) continue;
    Peer peer{std::move(fd), {}, Clock::now() + kDeliveryTimeout};
    // A later launch has mostly sent its whole payload by the time it is accepted: taking
    // it at once keeps a burst of launches out of the bounded pending list.
    const ReadState state = read_peer(peer);
    if (state == ReadState::complete) {
      finished.push_back(std::move(peer));
      continue;
    }
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = peer.fd.get();
    if (state == ReadState::dropped || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, peer.fd.get(), &event) != 0) continue;
    peers_.push_back(std::move(peer));
    // The peer let go learns it from the closed connection and looks again.
    if (peers_.size() > kMaxPendingPeers) take_peer(0);
  }
}

SingleInstance::ReadState SingleInstance::read_peer(Peer& peer) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = read(peer.fd.get(), buffer, sizeof(buffer));
    if (got > 0) {
      if (peer.data.size() + static_cast<std::size_t>(got) > kMaxPayload) return ReadState::dropped;
      peer.data.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return ReadState::complete;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReadState::waiting;
    } else if (errno != EINTR) {
      return ReadState::dropped;
    }
  }
}

SingleInstance::Peer SingleInstance::take_peer(std::size_t index) {
  epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, peers_[index].fd.get(), nullptr);
  Peer peer = std::move(peers_[index]);
  peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
  return peer;
}

Status SingleInstance::hand_over(const std::string& working_folder, const std::vector<std::string>& args) const {
  if (role_ != Role::secondary) return fail("This launch is the running instance.");
  const std::string payload = encode_handover(working_folder, args);
  if (payload.size() > kMaxPayload) return fail("The command line is too long to hand over.");
  sockaddr_un address{};
  if (!fill_address(socket_path_, address)) return fail("The socket path " + socket_path_ + " is too long.");

  bool reached = false;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kConnectInterval);
    Fd fd = try_connect(address);
    if (!fd.valid()) continue;
    // The folder is private, but never hand a command line to a listener of another user.
    if (!peer_is_this_user(fd.get())) return fail("The running instance's socket belongs to another user.");
    reached = true;
    switch (deliver(fd.get(), payload)) {
      case Delivery::taken:
        return {};
      case Delivery::timed_out:
        return fail("The running instance did not take the command line within 10 seconds.");
      case Delivery::closed:
        break;  // let go before it took the payload (its pending list was full): look again
    }
  }
  return fail(reached ? "The running instance closed every connection before taking the command line."
                      : "No running instance answered within 1 second.");
}

}  // namespace corvale
