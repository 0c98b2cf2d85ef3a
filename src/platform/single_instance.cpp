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

#include "base/app_paths.h"
#include "base/utf8.h"

namespace corvale {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Fd = SingleInstance::Fd;

// Sent back by the running instance once it has taken a payload.
constexpr char kAck = 'k';

// In the settings folder: the running instance's lock, and the record of where it listens
// (its process id, then its socket's address, a line each), replaced whole through the
// temporary name.
constexpr char kSettingsLockName[] = "instance.lock";
constexpr char kAddressName[] = "instance.address";
constexpr char kAddressTempName[] = "instance.address.new";
constexpr std::size_t kMaxAddressRecord = 256;

// ---------------------------------------------------------------- files and folders

std::string errno_text() { return std::strerror(errno); }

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
// $XDG_RUNTIME_DIR when it is a private folder of this user that it may write in
// (private_runtime_dir); else /tmp/<identifier>-<uid>;
// and when another user took that name first (or left a link, a file or a folder open to
// others there), a folder in this user's cache folder, which no one else can create.
Result<std::string> runtime_folder(const std::string& identifier) {
  if (auto runtime = private_runtime_dir()) return runtime->string();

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

// Opens (making it when missing) the lock file `name` in the folder `folder` (AT_FDCWD
// with a full path); `shown` names it in messages. An existing lock file in a folder this
// user cannot write in is opened for reading, which locks all the same. Nothing, without a
// failure, when there is no lock file and none can be made there.
Result<std::optional<Fd>> open_lock_file(int folder, const std::string& name, const std::string& shown) {
  Fd fd(openat(folder, name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
  if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd.reset(openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid() && errno == ENOENT) return std::optional<Fd>();
  }
  if (!fd.valid() && errno != ELOOP && errno != EISDIR) {
    return fail("The lock file " + shown + " could not be opened: " + errno_text() + ".");
  }
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    return fail("The lock file " + shown + " is not a regular file of this user.");
  }
  return std::optional<Fd>(std::move(fd));
}

// Takes the lock without waiting: true when taken, false when another process holds it.
Result<bool> try_lock(int fd, const std::string& shown) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return fail("The lock file " + shown + " could not be locked: " + errno_text() + ".");
  }
  return true;
}

// ---------------------------------------------------------------- the settings folder

// Errors of opening the settings folder that leave this user unable to create or remove
// anything in it.
bool nothing_can_be_written(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOENT || error == ENOTDIR;
}

// How a launch that took the runtime folder's lock stands to the settings folder's. No
// lock at all without a settings folder, or where nothing can be written in it.
struct SettingsClaim {
  enum class Outcome { none, taken, held };
  Outcome outcome = Outcome::none;
  Fd folder;
  Fd lock;
};

Result<SettingsClaim> lock_settings_folder(const fs::path& folder) {
  SettingsClaim claim;
  std::error_code ignored;
  fs::create_directories(folder, ignored);  // as the first settings write would make it
  claim.folder.reset(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!claim.folder.valid()) {
    if (nothing_can_be_written(errno)) return claim;
    return fail("The settings folder " + folder.string() + " could not be opened: " + errno_text() + ".");
  }
  const std::string shown = (folder / kSettingsLockName).string();
  auto lock = open_lock_file(claim.folder.get(), kSettingsLockName, shown);
  if (!lock) return fail(lock.error());
  if (!lock.value()) return claim;
  auto taken = try_lock(lock.value()->get(), shown);
  if (!taken) return fail(taken.error());
  claim.outcome = taken.value() ? SettingsClaim::Outcome::taken : SettingsClaim::Outcome::held;
  if (taken.value()) claim.lock = std::move(*lock.value());
  return claim;
}

// Records where this process listens, replacing the record whole: a reader sees the
// former record, none, or this one.
bool write_address_record(int folder, const std::string& socket_path) {
  const std::string record = std::to_string(getpid()) + "\n" + socket_path + "\n";
  unlinkat(folder, kAddressTempName, 0);
  Fd temp(openat(folder, kAddressTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!temp.valid()) return false;
  const bool written = write(temp.get(), record.data(), record.size()) == static_cast<ssize_t>(record.size());
  temp.reset();
  if (written && renameat(folder, kAddressTempName, folder, kAddressName) == 0) return true;
  unlinkat(folder, kAddressTempName, 0);
  return false;
}

struct Address {
  pid_t pid = 0;
  std::string socket_path;
};

// "<pid>\n<absolute socket path>\n", the path short enough for a socket address.
std::optional<Address> parse_address_record(std::string_view text) {
  const std::size_t end_of_pid = text.find('\n');
  if (end_of_pid == std::string_view::npos || end_of_pid == 0 || end_of_pid > 9) return std::nullopt;
  long pid = 0;
  for (const char digit : text.substr(0, end_of_pid)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    pid = pid * 10 + (digit - '0');
  }
  std::string_view path = text.substr(end_of_pid + 1);
  if (pid <= 0 || path.size() < 2 || path.back() != '\n') return std::nullopt;
  path.remove_suffix(1);
  if (path.front() != '/' || path.find('\n') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      path.size() >= sizeof(sockaddr_un::sun_path)) {
    return std::nullopt;
  }
  return Address{static_cast<pid_t>(pid), std::string(path)};
}

// The running instance's address from its record; nothing when there is no record (not
// yet, or no more). Anything but a small regular file of this user holding a record is a
// failure: it would not mend itself while the launch looks.
Result<std::optional<Address>> read_address_record(int folder, const std::string& shown) {
  Fd fd(openat(folder, kAddressName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT) return std::optional<Address>();
  if (!fd.valid() && errno != ELOOP) return fail("The record " + shown + " could not be read: " + errno_text() + ".");
  struct stat st {};
  if (!fd.valid() || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    return fail("The record " + shown + " is not a regular file of this user.");
  }
  char buffer[kMaxAddressRecord + 1];
  std::size_t size = 0;
  while (size < sizeof(buffer)) {
    const ssize_t got = read(fd.get(), buffer + size, sizeof(buffer) - size);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail("The record " + shown + " could not be read: " + errno_text() + ".");
    size += static_cast<std::size_t>(got);
  }
  auto address = size <= kMaxAddressRecord ? parse_address_record(std::string_view(buffer, size)) : std::nullopt;
  if (!address) return fail("The record " + shown + " does not hold a running instance's address.");
  return std::optional<Address>(std::move(*address));
}

// ---------------------------------------------------------------- sockets

bool fill_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The peer's credentials: for a later launch's connection, those of the process that made
// the running instance's socket listen.
std::optional<ucred> peer_credentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials)) {
    return std::nullopt;
  }
  return credentials;
}

bool peer_is_this_user(int fd) {
  const auto credentials = peer_credentials(fd);
  return credentials && credentials->uid == getuid();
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

// How long a later launch looks for the running instance in all. The hand-over's
// sentences name this wait and the delivery's in whole seconds.
constexpr std::chrono::milliseconds kLookingTime = SingleInstance::kConnectAttempts * SingleInstance::kConnectInterval;
static_assert(kLookingTime % std::chrono::seconds(1) == std::chrono::milliseconds(0));
static_assert(SingleInstance::kDeliveryTimeout % std::chrono::seconds(1) == std::chrono::milliseconds(0));

// "<what> within 1 second." or "... within N seconds."
std::string within(std::string_view what, std::chrono::milliseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  std::string sentence(what);
  sentence += " within ";
  sentence += std::to_string(seconds);
  sentence += seconds == 1 ? " second." : " seconds.";
  return sentence;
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
  // Remove the record and the socket while the locks are still held, so nothing of a new
  // primary's is removed.
  if (owns_record_ && settings_folder_.valid()) unlinkat(settings_folder_.get(), kAddressName, 0);
  if (listener_.valid()) unlink(socket_path_.c_str());
}

Result<SingleInstance> SingleInstance::acquire(const std::string& identifier,
                                               const std::optional<fs::path>& settings_folder) {
  if (!valid_identifier(identifier)) return fail("The application identifier is not a valid file name.");
  auto folder = runtime_folder(identifier);
  if (!folder) return fail(folder.error());

  const std::string base = folder.value() + "/" + identifier;
  std::string socket_path = base + ".sock";
  sockaddr_un address{};
  if (!fill_address(socket_path, address)) return fail("The socket path " + socket_path + " is too long.");
  // A relative folder would differ with each launch's working folder.
  const bool has_settings = settings_folder && settings_folder->is_absolute();

  auto lock = open_lock_file(AT_FDCWD, base + ".lock", base + ".lock");
  if (!lock) return fail(lock.error());
  if (!lock.value()) return fail("The lock file " + base + ".lock could not be made.");
  auto taken = try_lock(lock.value()->get(), base + ".lock");
  if (!taken) return fail(taken.error());
  if (!taken.value()) {
    SingleInstance later(Role::secondary, std::move(socket_path), Fd());
    // Opened for reading only, nothing made: when nothing listens at this runtime
    // folder's socket, the settings folder's record may still name the running instance.
    if (has_settings) later.settings_folder_.reset(open(settings_folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    later.record_path_ = has_settings ? (*settings_folder / kAddressName).string() : std::string();
    return later;
  }

  SettingsClaim settings;
  if (has_settings) {
    auto claimed = lock_settings_folder(*settings_folder);
    if (!claimed) return fail(claimed.error());
    settings = std::move(claimed).value();
  }
  if (settings.outcome == SettingsClaim::Outcome::held) {
    // Another login's instance runs on these settings. The runtime folder's lock goes
    // now, with `lock`: this launch only hands over, and another launch here may too.
    SingleInstance later(Role::secondary, std::string(), Fd());
    later.settings_folder_ = std::move(settings.folder);
    later.record_path_ = (*settings_folder / kAddressName).string();
    return later;
  }

  SingleInstance instance(Role::primary, std::move(socket_path), std::move(*lock.value()));
  if (auto listening = instance.listen(); !listening) return fail(listening.error());
  if (settings.outcome == SettingsClaim::Outcome::taken) {
    instance.settings_folder_ = std::move(settings.folder);
    instance.settings_lock_ = std::move(settings.lock);
    // Without a record, launches from other logins cannot find this instance and say so.
    instance.owns_record_ = write_address_record(instance.settings_folder_.get(), instance.socket_path_);
  }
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

Status SingleInstance::hand_over(const std::string& working_folder, const std::vector<std::string>& args,
                                 const Pause& pause) const {
  if (role_ != Role::secondary) return fail("This launch is the running instance.");
  const std::string payload = encode_handover(working_folder, args);
  if (payload.size() > kMaxPayload) return fail("The command line is too long to hand over.");

  bool reached = false;
  for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
    if (attempt > 0) pause ? pause(kConnectInterval) : std::this_thread::sleep_for(kConnectInterval);
    auto found = look();
    if (!found) return fail(found.error());
    if (!found.value()) continue;
    reached = true;
    switch (deliver(found.value()->get(), payload)) {
      case Delivery::taken:
        return {};
      case Delivery::timed_out:
        return fail(within("The running instance did not take the command line", kDeliveryTimeout));
      case Delivery::closed:
        break;  // let go before it took the payload (its pending list was full): look again
    }
  }
  if (reached) return fail("The running instance closed every connection before taking the command line.");
  return fail(within("No running instance answered", kLookingTime));
}

Result<std::optional<Fd>> SingleInstance::look() const {
  sockaddr_un address{};
  if (!socket_path_.empty() && fill_address(socket_path_, address)) {
    if (Fd fd = try_connect(address); fd.valid()) {
      // The folder is private, but never hand a command line to a listener of another user.
      if (!peer_is_this_user(fd.get())) return fail("The running instance's socket belongs to another user.");
      return std::optional<Fd>(std::move(fd));
    }
  }
  return look_at_record();
}

Result<std::optional<Fd>> SingleInstance::look_at_record() const {
  if (!settings_folder_.valid()) return std::optional<Fd>();
  auto record = read_address_record(settings_folder_.get(), record_path_);
  if (!record) return fail(record.error());
  sockaddr_un address{};
  if (!record.value() || !fill_address(record.value()->socket_path, address)) return std::optional<Fd>();
  Fd fd = try_connect(address);
  if (!fd.valid()) return std::optional<Fd>();
  const auto peer = peer_credentials(fd.get());
  if (!peer || peer->uid != getuid()) return fail("The running instance's socket belongs to another user.");
  // A record left by an instance that is gone, naming a socket someone listens on again.
  if (peer->pid != record.value()->pid) return std::optional<Fd>();
  return std::optional<Fd>(std::move(fd));
}

}  // namespace corvale
