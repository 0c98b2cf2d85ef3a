// Single-instance guard: one running instance per settings folder, later launches hand it
// their command line and exit.
//
// The running instance holds an flock on "<id>.lock" and listens on the Unix-domain stream
// socket "<id>.sock", both in $XDG_RUNTIME_DIR (or a private /tmp/<id>-<uid> folder when
// that is unset or unusable). It also holds an flock on "instance.lock" in its settings
// folder, for its whole life, and records there ("instance.address") its process id and
// its socket's address: a launch of the same user from another login (another runtime
// folder, or none) shares the settings folder but not the runtime folder. A later launch
// finds a lock taken, connects, sends its working folder and arguments, and exits. No GTK
// here: the caller watches watch_fd() in its own main loop (g_unix_fd_add) and calls
// process_incoming() when it becomes readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvale {

// What a later launch hands to the running instance.
struct Handover {
  std::string working_folder;
  std::vector<std::string> args;  // program path first

  bool operator==(const Handover&) const = default;
};

// The wire form: working folder, then for each argument a NUL byte followed by it.
std::string encode_handover(const std::string& working_folder, const std::vector<std::string>& args);

// Splits at NUL bytes: the first piece is the working folder, the rest the arguments.
// Invalid UTF-8 in any piece is replaced with U+FFFD, never refused.
Handover decode_handover(std::string_view payload);

class SingleInstance {
 public:
  enum class Role { primary, secondary };

  // Owns a file descriptor; closes it once.
  class Fd {
   public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset(int fd = -1);

   private:
    int fd_ = -1;
  };

  // Largest payload the running instance accepts; a larger one is dropped.
  static constexpr std::size_t kMaxPayload = 1024 * 1024;
  // A later launch looks for the running instance this many times, this far apart. A look
  // whose connection is closed before the running instance took the payload counts too.
  static constexpr int kConnectAttempts = 40;
  static constexpr std::chrono::milliseconds kConnectInterval{25};
  // How long a later launch waits for its payload to be taken, and how long the running
  // instance keeps a connection that has not finished sending.
  static constexpr std::chrono::milliseconds kDeliveryTimeout{10'000};
  // Unfinished connections kept at once; past this the oldest is let go (its launch looks
  // again).
  static constexpr std::size_t kMaxPendingPeers = 16;
  // Connections accepted in one call of process_incoming; the rest wait in the backlog for
  // the next loop turn, so a burst of launches does not hold the main loop.
  static constexpr std::size_t kMaxAcceptsPerTurn = 64;

  // Primary when this process took the runtime folder's lock and the settings folder's
  // (its socket then listens and its address is recorded), secondary when another process
  // holds either; a launch that finds only the settings folder's lock held lets the runtime
  // folder's go at once. Without a settings folder (none, or not an absolute path), and
  // where this user cannot create a file in it (nothing can be written there by anyone of
  // this user's instances), only the runtime folder's lock counts. Fails when a folder or
  // file is unsafe or unusable.
  static Result<SingleInstance> acquire(const std::string& identifier,
                                        const std::optional<std::filesystem::path>& settings_folder);

  // A guard moved from removes nothing. None is assigned over: the one it held would
  // leave its socket and record behind.
  SingleInstance(SingleInstance&&) noexcept = default;
  SingleInstance& operator=(SingleInstance&&) = delete;
  ~SingleInstance();

  Role role() const { return role_; }
  const std::string& socket_path() const { return socket_path_; }

  // Primary: readable whenever a peer is waiting to be accepted or a pending peer sent
  // data. -1 for a secondary.
  int watch_fd() const { return epoll_.get(); }

  // Primary: accepts waiting peers and reads what they sent without blocking; for each
  // peer of this user that finished sending a payload within the cap, calls on_handover
  // and only then answers the peer that its payload was taken. Peers of other users,
  // oversized payloads and peers past their deadline are dropped without an answer.
  void process_incoming(const std::function<void(Handover)>& on_handover);

  // Secondary: looks for the running instance (kConnectAttempts x kConnectInterval): at
  // the runtime folder's socket when that folder's lock is held, else (or when nothing
  // listens there) at the address recorded in the settings folder, taken only from the
  // recorded process. Sends the payload and waits until the running instance has taken it:
  // success means it answered that it did, nothing less. A connection closed before that
  // answer costs one look and the launch looks again. Fails with a sentence when the
  // payload was not taken, at once when the record is not a plain record of this user.
  // `pause` waits between looks (a test counts them instead); empty sleeps.
  using Pause = std::function<void(std::chrono::milliseconds)>;
  Status hand_over(const std::string& working_folder, const std::vector<std::string>& args,
                   const Pause& pause = {}) const;

 private:
  struct Peer {
    Fd fd;
    std::string data;
    std::chrono::steady_clock::time_point deadline;
  };
  enum class ReadState { waiting, complete, dropped };

  SingleInstance(Role role, std::string socket_path, Fd lock);
  Status listen();
  // Secondary: a connection to the running instance whose peer is checked, nothing when
  // none answers this time, or a failure that ends the hand-over.
  Result<std::optional<Fd>> look() const;
  Result<std::optional<Fd>> look_at_record() const;
  void accept_waiting(std::vector<Peer>& finished);
  static ReadState read_peer(Peer& peer);
  Peer take_peer(std::size_t index);  // out of the list and the watched set

  Role role_;
  std::string socket_path_;  // empty for a later launch that looks only at the record
  Fd lock_;
  Fd settings_folder_;  // open when the settings folder's lock or record plays a part
  Fd settings_lock_;
  std::string record_path_;  // for messages
  bool owns_record_ = false;
  Fd listener_;
  Fd epoll_;
  std::vector<Peer> peers_;
};

}  // namespace corvale
