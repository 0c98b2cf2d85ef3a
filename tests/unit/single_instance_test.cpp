#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "temp_folder.h"
#include "unit/waits.h"

extern char** environ;

namespace corvale {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr char kIdentifier[] = "app.corvale.test";
constexpr uid_t kNobody = 65534;
// Every wait below ends on what it waits for; a later launch's own limits bound how long
// that can take, however busy the machine, and kHangGuard only keeps a broken build from
// hanging.
using testing::kHangGuard;

std::string peer_path() {
  if (const char* env = std::getenv("SINGLE_INSTANCE_PEER")) return env;
#ifdef SINGLE_INSTANCE_PEER_PATH
  return SINGLE_INSTANCE_PEER_PATH;
#else
  return {};
#endif
}

}  // namespace

void PrintTo(const Handover& h, std::ostream* out) {
  *out << "{" << ::testing::PrintToString(h.working_folder) << ", " << ::testing::PrintToString(h.args) << "}";
}

namespace {

mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// ---------------------------------------------------------------- payload

struct DecodeCase {
  const char* name;
  std::string payload;
  Handover expected;
};

TEST(HandoverPayload, DecodesPiecesAndRepairsInvalidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  const DecodeCase cases[] = {
      {"empty payload", "", {"", {}}},
      {"folder only", "/home/ana", {"/home/ana", {}}},
      {"arguments with spaces", "/w\0/usr/bin/corvale-studio\0--open-file\0/tmp/a b.txt"s,
       {"/w", {"/usr/bin/corvale-studio", "--open-file", "/tmp/a b.txt"}}},
      {"empty arguments", "/w\0\0x\0"s, {"/w", {"", "x", ""}}},
      {"valid multibyte kept", "/caf\xC3\xA9\0\xF0\x9F\x98\x80"s, {"/caf\xC3\xA9", {"\xF0\x9F\x98\x80"}}},
      {"stray byte", "/w\xFF\0a"s, {"/w" + fffd, {"a"}}},
      {"truncated sequence is one replacement", "\xE2\x82\0a\xC3"s, {fffd, {"a" + fffd}}},
      {"surrogate and overlong bytes each replaced", "\xED\xA0\x80\0\xC0\x80"s,
       {fffd + fffd + fffd, {fffd + fffd}}},
      {"past U+10FFFF", "\xF4\x90\x80\x80"s, {fffd + fffd + fffd + fffd, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_handover(c.payload), c.expected) << c.name;
  }
}

TEST(HandoverPayload, EncodeIsTheInverseOfDecode) {
  const Handover cases[] = {
      {"", {}},
      {"/home/ana/My Files", {"/usr/bin/corvale-studio"}},
      {"/w", {"/usr/bin/corvale-studio", "", "--open-file", "/tmp/a b.txt", ""}},
  };
  EXPECT_EQ(encode_handover("/w", {"a b", "", "c"}), "/w\0a b\0\0c"s);
  for (const auto& c : cases) {
    EXPECT_EQ(decode_handover(encode_handover(c.working_folder, c.args)), c);
  }
}

// ---------------------------------------------------------------- guard

// Each test gets its own runtime folder and settings folder ($XDG_CONFIG_HOME/<id>); the
// peer process inherits them.
class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/si-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* old = std::getenv(name)) saved_env_[name] = old;
    }
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  }

  void TearDown() override {
    for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
      if (auto old = saved_env_.find(name); old != saved_env_.end()) {
        setenv(name, old->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string path(const std::string& suffix) const { return dir_ + "/" + kIdentifier + suffix; }
  // The settings folder of the application named `id`, as start-up finds it.
  std::string settings(const std::string& id = kIdentifier) const { return dir_ + "/config/" + id; }

  SingleInstance acquire_primary() const {
    auto guard = SingleInstance::acquire(kIdentifier, settings());
    EXPECT_TRUE(guard.ok()) << (guard.ok() ? "" : guard.error());
    EXPECT_EQ(guard.value().role(), SingleInstance::Role::primary);
    return std::move(guard).value();
  }

  // A private runtime folder of another login.
  std::string other_runtime_folder(const std::string& name = "other-login") const {
    const std::string folder = dir_ + "/" + name;
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    return folder;
  }

  // Starts the peer executable in `cwd` for the application `id`, its standard error (and
  // output) into the given files; -1 when it cannot be started.
  static pid_t spawn_peer(const std::vector<std::string>& args, const std::string& cwd = "/",
                          const std::string& stderr_path = {}, const std::string& id = kIdentifier,
                          const std::string& stdout_path = {}) {
    const std::string program = peer_path();
    if (program.empty()) {
      ADD_FAILURE() << "set SINGLE_INSTANCE_PEER or define SINGLE_INSTANCE_PEER_PATH";
      return -1;
    }
    std::vector<std::string> all{program, id};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (!stderr_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!stdout_path.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << program << ": " << std::strerror(rc);
    return rc == 0 ? pid : -1;
  }

  static int exit_code(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Runs the guard the way the main loop does (wait on watch_fd, then process) until
  // `done` holds or the time is up.
  static void pump(SingleInstance& guard, std::vector<Handover>& received, const std::function<bool()>& done,
                   milliseconds limit = kHangGuard) {
    const auto end = Clock::now() + limit;
    while (!done() && Clock::now() < end) {
      pollfd entry{guard.watch_fd(), POLLIN, 0};
      poll(&entry, 1, 20);
      guard.process_incoming([&](Handover h) { received.push_back(std::move(h)); });
    }
  }

  // Holds the lock as a running instance would, without the guard's own listener, so a
  // test can answer later launches itself.
  int hold_lock() const {
    const int lock = open(path(".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    return lock;
  }

  // Runs the guard until every launch has ended; their exit codes, in order (-1 for one
  // killed by a signal or still running at the guard).
  static std::vector<int> pump_until_ended(SingleInstance& guard, std::vector<Handover>& received,
                                           const std::vector<pid_t>& launches) {
    std::map<pid_t, int> codes;
    pump(guard, received, [&] {
      for (pid_t launch : launches) {
        int status = 0;
        if (codes.count(launch) == 0 && waitpid(launch, &status, WNOHANG) == launch) {
          codes[launch] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
      }
      return codes.size() == launches.size();
    });
    std::vector<int> ordered;
    for (pid_t launch : launches) ordered.push_back(codes.count(launch) != 0 ? codes[launch] : -1);
    return ordered;
  }

  std::string dir_;
  std::map<std::string, std::string> saved_env_;
};

sockaddr_un unix_address(const std::string& socket_path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  return address;
}

// A raw client of the guard's socket, for peers the real hand-over never produces.
int connect_raw(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(socket_path);
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  return fd;
}

bool send_raw(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// True when the guard closed the connection within the limit (after an optional ack byte).
bool closed_by_guard(int fd, milliseconds limit = kHangGuard) {
  pollfd entry{fd, POLLIN, 0};
  if (poll(&entry, 1, static_cast<int>(limit.count())) != 1) return false;
  char byte = 0;
  ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
  if (got == 1) got = recv(fd, &byte, 1, 0);
  return got <= 0;
}

// A listening socket at `socket_path`, as a running instance that answers by hand.
int listen_raw(const std::string& socket_path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = unix_address(socket_path);
  EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0) << std::strerror(errno);
  EXPECT_EQ(listen(fd, 64), 0);
  return fd;
}

// Reads a raw client's whole payload (until it stops sending).
std::string read_all(int fd) {
  std::string data;
  char buffer[4096];
  for (ssize_t got; (got = recv(fd, buffer, sizeof(buffer), 0)) > 0;) data.append(buffer, static_cast<std::size_t>(got));
  return data;
}

// A case of a table whose fixture a function arranges; some need root (another user's
// files).
struct Arranged {
  const char* name;
  bool needs_root;
  std::function<bool()> arrange;
};

// A later launch served by hand: each connection's payload is read and answered with what
// `reply` gives for the number of payloads read so far, until the launch ends.
struct ServedLaunch {
  std::vector<std::string> payloads;
  pid_t ended = 0;
  int status = 0;
};
ServedLaunch serve_raw(int listener, pid_t launch, const std::function<std::string(std::size_t)>& reply) {
  ServedLaunch served;
  const auto end = Clock::now() + kHangGuard;
  while ((served.ended = waitpid(launch, &served.status, WNOHANG)) == 0 && Clock::now() < end) {
    pollfd entry{listener, POLLIN, 0};
    if (poll(&entry, 1, 20) != 1) continue;
    const int client = accept(listener, nullptr, nullptr);
    served.payloads.push_back(read_all(client));
    send_raw(client, reply(served.payloads.size()));
    close(client);
  }
  return served;
}

TEST_F(SingleInstanceTest, LaterLaunchHandsItsExactCommandLineToTheRunningInstance) {
  auto primary = acquire_primary();
  const std::string cwd = dir_ + "/work folder";
  ASSERT_TRUE(fs::create_directory(cwd));
  const std::vector<std::string> args{"/usr/bin/corvale-studio", "--open-file", "/tmp/a b.txt", "", "caf\xC3\xA9"};

  std::vector<std::string> peer_args{"hand-over"};
  peer_args.insert(peer_args.end(), args.begin(), args.end());
  peer_args.push_back("bad\xFF");
  const pid_t peer = spawn_peer(peer_args, cwd);

  std::vector<Handover> received;
  pump(primary, received, [&] { return !received.empty(); });
  EXPECT_EQ(exit_code(peer), 0) << "the peer saw its hand-over as not delivered";
  ASSERT_EQ(received.size(), 1u);
  auto expected_args = args;
  expected_args.push_back("bad\xEF\xBF\xBD");
  EXPECT_EQ(received[0], (Handover{cwd, expected_args}));
}

TEST_F(SingleInstanceTest, LockAndSocketAreOwnerOnly) {
  auto primary = acquire_primary();
  EXPECT_EQ(primary.socket_path(), path(".sock"));
  const mode_t socket_mode = mode_of(path(".sock"));
  EXPECT_TRUE(S_ISSOCK(socket_mode));
  EXPECT_EQ(socket_mode & 0777, 0600u);
  const mode_t lock_mode = mode_of(path(".lock"));
  EXPECT_TRUE(S_ISREG(lock_mode));
  EXPECT_EQ(lock_mode & 0777, 0600u);
}

// A guard moved into another leaves the socket and the record to it: the one moved from
// removes nothing, the new one removes both when it ends. No guard is assigned over, which
// would close the one it held and leave its socket and record behind.
TEST_F(SingleInstanceTest, AMovedGuardLeavesItsSocketAndRecordToTheNewOne) {
  EXPECT_FALSE(std::is_move_assignable_v<SingleInstance>);
  const std::string record = settings() + "/instance.address";
  {
    std::optional<SingleInstance> first(acquire_primary());
    SingleInstance second(std::move(*first));
    first.reset();
    EXPECT_TRUE(S_ISSOCK(mode_of(path(".sock"))));
    EXPECT_TRUE(fs::exists(record));
  }
  EXPECT_FALSE(fs::exists(path(".sock")));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(SingleInstanceTest, PrivateTmpFolderWhenRuntimeFolderIsMissingOrShared) {
  const std::string id = "corvale-si-test-" + std::to_string(getpid());
  const std::string fallback = "/tmp/" + id + "-" + std::to_string(getuid());
  for (const bool shared_xdg : {false, true}) {
    SCOPED_TRACE(shared_xdg ? "runtime folder open to others" : "runtime folder unset");
    if (shared_xdg) {
      ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    {
      auto guard = SingleInstance::acquire(id, settings(id));
      ASSERT_TRUE(guard.ok()) << guard.error();
      EXPECT_EQ(guard.value().socket_path(), fallback + "/" + id + ".sock");
      EXPECT_EQ(mode_of(fallback) & 0777, 0700u);
    }
    fs::remove_all(fallback);
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  }
}

// Someone else took the /tmp name first: every launch of this user goes to the same
// private folder in the user's cache folder instead of refusing to start, and nothing is
// written where the other party pointed.
TEST_F(SingleInstanceTest, SquattedTmpFolderFallsBackToThePrivateCacheFolder) {
  const std::string id = "corvale-si-test-" + std::to_string(getpid());
  const std::string squatted = "/tmp/" + id + "-" + std::to_string(getuid());
  const std::string cache = dir_ + "/cache";
  const std::string own = cache + "/" + id;
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);  // the fixture puts the old value back

  const Arranged cases[] = {
      {"a link", false, [&] { return symlink(target.c_str(), squatted.c_str()) == 0; }},
      {"a folder open to others", false,
       [&] { return mkdir(squatted.c_str(), 0700) == 0 && chmod(squatted.c_str(), 0777) == 0; }},
      {"a file", false, [&] { return close(open(squatted.c_str(), O_CREAT | O_WRONLY, 0600)) == 0; }},
      {"another user's folder", true,
       [&] { return mkdir(squatted.c_str(), 0700) == 0 && chown(squatted.c_str(), kNobody, kNobody) == 0; }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && getuid() != 0) continue;
    SCOPED_TRACE(c.name);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(c.arrange());
    {
      auto first = SingleInstance::acquire(id, settings(id));
      ASSERT_TRUE(first.ok()) << first.error();
      EXPECT_EQ(first.value().role(), SingleInstance::Role::primary);
      EXPECT_EQ(first.value().socket_path(), own + "/" + id + ".sock");
      EXPECT_EQ(mode_of(own) & 0777, 0700u);
      auto second = SingleInstance::acquire(id, settings(id));  // a later launch finds the same instance
      ASSERT_TRUE(second.ok()) << second.error();
      EXPECT_EQ(second.value().role(), SingleInstance::Role::secondary);
    }
    EXPECT_TRUE(fs::is_empty(target));
    std::error_code ignored;
    fs::remove_all(squatted, ignored);
    fs::remove(squatted, ignored);
    fs::remove_all(own, ignored);
  }
}

TEST_F(SingleInstanceTest, RefusesFoldersAndFilesOthersCouldHaveTouched) {
  const std::string id = "corvale-si-test-" + std::to_string(getpid());
  const std::string fallback = "/tmp/" + id + "-" + std::to_string(getuid());
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);

  const Arranged cases[] = {
      {"cache fallback is a link", false, [&] {
         setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
         return symlink(target.c_str(), fallback.c_str()) == 0 && symlink(target.c_str(), (dir_ + "/" + id).c_str()) == 0;
       }},
      {"lock file is a link", false, [&] {
         setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
         return symlink((target + "/x").c_str(), (dir_ + "/" + id + ".lock").c_str()) == 0;
       }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && getuid() != 0) continue;
    SCOPED_TRACE(c.name);
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(c.arrange());
    auto guard = SingleInstance::acquire(id, settings(id));
    ASSERT_FALSE(guard.ok());
    EXPECT_FALSE(guard.error().empty());
    std::error_code ignored;
    fs::remove_all(fallback, ignored);
    fs::remove(dir_ + "/" + id + ".lock", ignored);
  }
  EXPECT_FALSE(fs::exists(target + "/x"));
}

TEST_F(SingleInstanceTest, StaleSocketOfADeadPrimaryDoesNotStopANewOne) {
  ASSERT_EQ(exit_code(spawn_peer({"abandon"})), 0);
  ASSERT_TRUE(S_ISSOCK(mode_of(path(".sock")))) << "the dead primary should have left its socket";

  auto primary = acquire_primary();
  const pid_t peer = spawn_peer({"hand-over", "/usr/bin/corvale-studio"});
  std::vector<Handover> received;
  pump(primary, received, [&] { return !received.empty(); });
  EXPECT_EQ(exit_code(peer), 0);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Handover{"/", {"/usr/bin/corvale-studio"}}));
}

TEST_F(SingleInstanceTest, LaterLaunchGivesUpAfterAboutOneSecondWithoutListenerAndSaysSo) {
  // A primary that holds the lock but has not bound its socket yet.
  const int lock = hold_lock();
  const milliseconds between_first_and_last_look = (SingleInstance::kConnectAttempts - 1) * SingleInstance::kConnectInterval;

  const std::string err = dir_ + "/peer.stderr";
  const auto start = Clock::now();
  const pid_t peer = spawn_peer({"hand-over", "/usr/bin/corvale-studio"}, "/", err);
  EXPECT_EQ(exit_code(peer), 1);
  // Its pauses can only be longer on a busy machine; how many looks it took is counted below.
  EXPECT_GE(Clock::now() - start, between_first_and_last_look);
  EXPECT_EQ(testing::read_file(err),
            "could not hand over to the running Corvale Studio: No running instance answered within 1 second.\n");

  auto guard = SingleInstance::acquire(kIdentifier, settings());
  ASSERT_TRUE(guard.ok()) << guard.error();
  ASSERT_EQ(guard.value().role(), SingleInstance::Role::secondary);
  EXPECT_EQ(guard.value().watch_fd(), -1);
  // It looks 40 times, 25 ms apart, and then gives up.
  std::vector<milliseconds> pauses;
  const auto unanswered =
      guard.value().hand_over("/", {"/usr/bin/corvale-studio"}, [&](milliseconds pause) { pauses.push_back(pause); });
  ASSERT_FALSE(unanswered.ok());
  EXPECT_EQ(unanswered.error(), "No running instance answered within 1 second.");
  EXPECT_EQ(pauses, std::vector<milliseconds>(SingleInstance::kConnectAttempts - 1, milliseconds(25)));

  // A command line the running instance would refuse is not sent at all.
  const auto oversized = guard.value().hand_over("/", {std::string(SingleInstance::kMaxPayload, 'a')});
  ASSERT_FALSE(oversized.ok());
  EXPECT_EQ(oversized.error(), "The command line is too long to hand over.");
  close(lock);
}

// The running instance may let a connection go before it took the payload (its list of
// unfinished connections was full): the later launch looks again within its budget, and
// says so when no look got its payload taken.
TEST_F(SingleInstanceTest, LaterLaunchLooksAgainWhenLetGoBeforeItsPayloadWasTaken) {
  struct Case {
    const char* name;
    int let_go;  // connections closed unanswered before one is taken
    int exit_code;
    const char* error_line;
  };
  const Case cases[] = {
      {"let go twice, then taken", 2, 0, ""},
      {"never taken", SingleInstance::kConnectAttempts, 1,
       "could not hand over to the running Corvale Studio: "
       "The running instance closed every connection before taking the command line.\n"},
  };
  const int lock = hold_lock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(path(".sock").c_str());
    const int listener = listen_raw(path(".sock"));
    const std::string err = dir_ + "/peer.stderr";
    const pid_t peer = spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/x"}, "/", err);

    const auto [payloads, ended, status] = serve_raw(listener, peer, [&](std::size_t taken) {
      return static_cast<int>(taken) > c.let_go ? std::string("k") : std::string();
    });
    ASSERT_EQ(ended, peer) << "the later launch did not end";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_EQ(testing::read_file(err), c.error_line);
    EXPECT_EQ(static_cast<int>(payloads.size()), std::min(c.let_go + 1, SingleInstance::kConnectAttempts));
    for (const auto& payload : payloads) {
      EXPECT_EQ(decode_handover(payload), (Handover{"/", {"/usr/bin/corvale-studio", "--open-file", "/tmp/x"}}));
    }
    close(listener);
  }
  close(lock);
}

// Many launches at once: each that sent its whole payload before the running instance got
// to it is taken, far past the number of unfinished connections it keeps, and hears so
// only after the handler has run.
TEST_F(SingleInstanceTest, BurstOfFinishedPayloadsIsTakenWholeAndAnsweredAfterTheHandler) {
  auto primary = acquire_primary();
  constexpr std::size_t kClients = 3 * SingleInstance::kMaxPendingPeers;
  std::map<std::string, int> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    const std::string name = "/tmp/file-" + std::to_string(i) + ".png";
    const int fd = connect_raw(path(".sock"));
    ASSERT_TRUE(send_raw(fd, encode_handover("/", {"/usr/bin/corvale-studio", "--open-file", name})));
    shutdown(fd, SHUT_WR);
    clients[name] = fd;
  }

  std::vector<std::string> answered_early;
  std::vector<Handover> received;
  const auto end = Clock::now() + kHangGuard;
  while (received.size() < kClients && Clock::now() < end) {
    pollfd entry{primary.watch_fd(), POLLIN, 0};
    poll(&entry, 1, 20);
    primary.process_incoming([&](Handover h) {
      char byte = 0;
      if (recv(clients[h.args.back()], &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) answered_early.push_back(h.args.back());
      received.push_back(std::move(h));
    });
  }
  EXPECT_EQ(received.size(), kClients);
  EXPECT_EQ(answered_early, std::vector<std::string>{});
  std::set<std::string> names;
  for (const auto& h : received) names.insert(h.args.back());
  EXPECT_EQ(names.size(), kClients);
  for (const auto& [name, fd] : clients) {
    char ack = 0;
    EXPECT_EQ(recv(fd, &ack, 1, 0), 1) << name;
    EXPECT_EQ(ack, 'k') << name;
    close(fd);
  }
}

// Launches of real processes at once, more than the backlog of unfinished connections
// holds: every one is handed over and ends with 0.
TEST_F(SingleInstanceTest, TwoHundredConcurrentLaterLaunchesAllArrive) {
  auto primary = acquire_primary();
  constexpr int kLaunches = 200;
  // Started from another thread while the running instance's loop turns, as launches come:
  // on a busy machine starting them all takes longer than the first one waits.
  std::vector<pid_t> peers(kLaunches, -1);
  std::atomic<bool> all_started = false;
  std::thread starter([&] {
    for (int i = 0; i < kLaunches; ++i) {
      peers[i] = spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/f" + std::to_string(i)});
    }
    all_started = true;
  });
  std::vector<Handover> received;
  pump(primary, received, [&] { return all_started.load(); });
  starter.join();
  const auto codes = pump_until_ended(primary, received, peers);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), kLaunches);
  std::set<std::string> names;
  for (const auto& h : received) names.insert(h.args.back());
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kLaunches));
}

TEST_F(SingleInstanceTest, SilentPeersDoNotBlockALaterGoodOne) {
  auto primary = acquire_primary();
  std::vector<int> silent;
  for (std::size_t i = 0; i < SingleInstance::kMaxPendingPeers + 4; ++i) silent.push_back(connect_raw(path(".sock")));

  // One turn of the main loop takes them all in and waits for none of them.
  std::vector<Handover> received;
  auto turn = std::async(std::launch::async, [&] {
    primary.process_incoming([&](Handover h) { received.push_back(std::move(h)); });
  });
  if (turn.wait_for(kHangGuard) != std::future_status::ready) {
    for (int fd : silent) shutdown(fd, SHUT_RDWR);  // lets it go, to report
    FAIL() << "the running instance waited for silent peers";
  }
  // Only a bounded number of unfinished peers is kept: the oldest were let go. (Checked
  // now: the rest go too once their deadline passes.)
  EXPECT_TRUE(closed_by_guard(silent.front()));
  EXPECT_FALSE(closed_by_guard(silent.back(), milliseconds(0)));

  const pid_t peer = spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/x"});
  EXPECT_EQ(pump_until_ended(primary, received, {peer}), std::vector<int>{0});
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"/usr/bin/corvale-studio", "--open-file", "/tmp/x"}));
  for (int fd : silent) close(fd);
}

TEST_F(SingleInstanceTest, PayloadMayArriveInPieces) {
  auto primary = acquire_primary();
  const int client = connect_raw(path(".sock"));
  std::vector<Handover> received;

  ASSERT_TRUE(send_raw(client, "/w\0/usr/bin/corvale-studio\0--open"s));
  pump(primary, received, [] { return false; }, milliseconds(100));
  EXPECT_TRUE(received.empty());

  ASSERT_TRUE(send_raw(client, "-file"s));
  shutdown(client, SHUT_WR);
  pump(primary, received, [&] { return !received.empty(); });
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], (Handover{"/w", {"/usr/bin/corvale-studio", "--open-file"}}));

  char ack = 0;
  EXPECT_EQ(recv(client, &ack, 1, 0), 1);
  close(client);
}

TEST_F(SingleInstanceTest, PayloadsOverTheCapAreDropped) {
  auto primary = acquire_primary();
  for (const std::size_t size : {SingleInstance::kMaxPayload, SingleInstance::kMaxPayload + 1}) {
    SCOPED_TRACE(size);
    const int client = connect_raw(path(".sock"));
    auto writer = std::async(std::launch::async, [&] {
      const bool sent = send_raw(client, std::string(size, 'a'));
      shutdown(client, SHUT_WR);
      return sent;
    });
    std::vector<Handover> received;
    bool closed = false;
    pump(primary, received, [&] {
      return !received.empty() || (writer.wait_for(milliseconds(0)) == std::future_status::ready &&
                                   (closed = closed_by_guard(client, milliseconds(0))));
    });
    const bool sent = writer.get();
    if (size <= SingleInstance::kMaxPayload) {
      EXPECT_TRUE(sent);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].working_folder.size(), size);
    } else {
      EXPECT_TRUE(received.empty());
      EXPECT_TRUE(closed);
    }
    close(client);
  }
}

TEST_F(SingleInstanceTest, PeersOfOtherUsersAreDroppedSilently) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  auto primary = acquire_primary();
  // Let the other user reach the socket; the peer check must still turn it away.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path(".sock").c_str(), 0666), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = unix_address(path(".sock"));
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) _exit(11);
    const std::string payload = encode_handover("/", {"/usr/bin/corvale-studio"});
    // Sending may already fail here: the guard can drop the connection straight away.
    (void)send(fd, payload.data(), payload.size(), MSG_NOSIGNAL);
    shutdown(fd, SHUT_WR);
    char ack = 0;
    _exit(recv(fd, &ack, 1, 0) == 1 ? 0 : 1);
  }

  std::vector<Handover> received;
  int status = 0;
  pump(primary, received, [&] { return waitpid(child, &status, WNOHANG) == child; });
  EXPECT_TRUE(received.empty());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the other user's peer should have been cut off without an answer";
}

// ---------------------------------------------------------------- one instance per settings folder

constexpr char kHandOverFailed[] = "could not hand over to the running Corvale Studio: ";

// Holds the settings folder's lock as a running instance of another login would.
int hold_settings_lock(const std::string& folder) {
  fs::create_directories(folder);
  const int lock = open((folder + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  return lock;
}

// Runs `launch` with XDG_RUNTIME_DIR set to `runtime` (unset for nothing) and puts the
// fixture's folder back.
template <typename Launch>
pid_t launch_from(const std::optional<std::string>& runtime, const std::string& fixture_runtime, Launch launch) {
  if (runtime) {
    setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  const pid_t pid = launch();
  setenv("XDG_RUNTIME_DIR", fixture_runtime.c_str(), 1);
  return pid;
}

// The running instance's settings folder holds its lock and its record; a launch from
// another login (another runtime folder, none at all, or one whose lock holder does not
// listen) hands its command line over through that record and changes nothing there.
TEST_F(SingleInstanceTest, LaunchesFromOtherLoginsHandOverToTheInstanceOfTheSameSettings) {
  // An identifier of this test alone: a launch without a runtime folder uses /tmp/<id>-<uid>.
  const std::string id = "corvale-si-test-" + std::to_string(getpid());
  const std::string fallback = "/tmp/" + id + "-" + std::to_string(getuid());
  auto guard = SingleInstance::acquire(id, settings(id));
  ASSERT_TRUE(guard.ok()) << guard.error();
  SingleInstance& primary = guard.value();
  ASSERT_EQ(primary.role(), SingleInstance::Role::primary);

  const std::string record = settings(id) + "/instance.address";
  const std::string recorded = std::to_string(getpid()) + "\n" + primary.socket_path() + "\n";
  EXPECT_EQ(testing::read_file(record), recorded);
  EXPECT_EQ(mode_of(record) & 0777, 0600u);
  EXPECT_EQ(mode_of(settings(id) + "/instance.lock") & 0777, 0600u);
  const auto settings_before = testing::names_in(settings(id));
  EXPECT_EQ(settings_before, (std::vector<std::string>{"instance.address", "instance.lock"}));

  const std::string other = other_runtime_folder();
  const std::string mute = other_runtime_folder("mute-login");
  const int mute_lock = open((mute + "/" + id + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(flock(mute_lock, LOCK_EX | LOCK_NB), 0);

  struct Case {
    const char* name;
    std::optional<std::string> runtime;
  };
  const Case cases[] = {{"another runtime folder", other}, {"no runtime folder", std::nullopt},
                        {"a runtime folder whose lock holder does not listen", mute}};
  std::vector<Handover> received;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> args{"/usr/bin/corvale-studio", "--open-file", std::string("/tmp/") + c.name};
    std::vector<std::string> peer_args{"hand-over"};
    peer_args.insert(peer_args.end(), args.begin(), args.end());
    const std::string err = dir_ + "/peer.stderr";
    const pid_t peer = launch_from(c.runtime, dir_, [&] { return spawn_peer(peer_args, "/", err, id); });
    const std::size_t before = received.size();
    pump(primary, received, [&] { return received.size() > before; });
    EXPECT_EQ(exit_code(peer), 0);
    EXPECT_EQ(testing::read_file(err), "");
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_EQ(received.back(), (Handover{"/", args}));
  }
  EXPECT_EQ(testing::names_in(settings(id)), settings_before);
  EXPECT_EQ(testing::read_file(record), recorded);

  // In this process too: another login's guard is a later launch, and it lets its runtime
  // folder's lock go at once, so another launch there can hand over as well.
  setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
  auto later = SingleInstance::acquire(id, settings(id));
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(later.value().role(), SingleInstance::Role::secondary);
  EXPECT_EQ(later.value().watch_fd(), -1);
  const int probe = open((other + "/" + id + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
  close(probe);
  close(mute_lock);
  fs::remove_all(fallback);
}

// A launch that found the settings folder's lock held believes only a small regular file of
// this user holding a record, and only the process it names: anything else ends it with 1
// and its line, having sent nothing and left the settings folder as it was.
TEST_F(SingleInstanceTest, ALaterLaunchTrustsOnlyAPlainRecordAndTheProcessItNames) {
  const std::string folder = settings();
  const int lock = hold_settings_lock(folder);
  const std::string socket = dir_ + "/listening.sock";
  const int listener = listen_raw(socket);
  const std::string good = std::to_string(getpid()) + "\n" + socket + "\n";
  const std::string record = folder + "/instance.address";
  const std::string elsewhere = dir_ + "/elsewhere.record";
  testing::write_file(elsewhere, good);
  const std::string other = other_runtime_folder();

  const std::string no_answer = std::string(kHandOverFailed) + "No running instance answered within 1 second.\n";
  const std::string not_a_file = std::string(kHandOverFailed) + "The record " + record + " is not a regular file of this user.\n";
  const std::string not_a_record =
      std::string(kHandOverFailed) + "The record " + record + " does not hold a running instance's address.\n";
  struct Case {
    const char* name;
    bool needs_root;
    std::function<bool()> arrange;
    std::string error_line;
  };
  const Case cases[] = {
      {"no record", false, [] { return true; }, no_answer},
      {"a record of another process", false,
       [&] { testing::write_file(record, "1\n" + socket + "\n"); return true; }, no_answer},
      {"a link to a record", false, [&] { return symlink(elsewhere.c_str(), record.c_str()) == 0; }, not_a_file},
      {"a folder", false, [&] { return mkdir(record.c_str(), 0700) == 0; }, not_a_file},
      {"a FIFO", false, [&] { return mkfifo(record.c_str(), 0600) == 0; }, not_a_file},
      {"another user's record", true,
       [&] { testing::write_file(record, good); return chown(record.c_str(), kNobody, kNobody) == 0; }, not_a_file},
      {"text that is no record", false, [&] { testing::write_file(record, "hello\n"); return true; }, not_a_record},
      {"a relative address", false,
       [&] { testing::write_file(record, std::to_string(getpid()) + "\nlistening.sock\n"); return true; }, not_a_record},
      {"an oversized record", false,
       [&] { testing::write_file(record, good + std::string(300, ' ')); return true; }, not_a_record},
  };
  for (const auto& c : cases) {
    if (c.needs_root && getuid() != 0) continue;
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.arrange());
    const auto before = testing::names_in(folder);
    const std::string err = dir_ + "/peer.stderr";
    const pid_t peer = launch_from(other, dir_, [&] {
      return spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/x"}, "/", err);
    });
    EXPECT_EQ(exit_code(peer), 1);
    EXPECT_EQ(testing::read_file(err), c.error_line);
    // A record of another process may be looked at, but it is sent nothing.
    for (pollfd waiting{listener, POLLIN, 0}; poll(&waiting, 1, 0) == 1;) {
      const int client = accept(listener, nullptr, nullptr);
      EXPECT_EQ(read_all(client), "") << "the launch sent its command line";
      close(client);
    }
    EXPECT_EQ(testing::names_in(folder), before);
    std::error_code ignored;
    fs::remove_all(record, ignored);
  }
  EXPECT_EQ(testing::read_file(elsewhere), good);
  close(listener);
  close(lock);
}

// A later launch ends with 0 only on the running instance's answer that it took the
// command line, on either road: another byte, or a connection closed unanswered, is no
// answer, and the launch ends with 1 once its looks are spent.
TEST_F(SingleInstanceTest, ALaterLaunchEndsWithZeroOnlyOnTheAnswerThatItsCommandLineWasTaken) {
  const int runtime_lock = hold_lock();
  const int settings_lock = hold_settings_lock(settings());
  const std::string recorded = dir_ + "/recorded.sock";
  testing::write_file(settings() + "/instance.address", std::to_string(getpid()) + "\n" + recorded + "\n");
  const std::string other = other_runtime_folder();
  const std::string closed_line =
      std::string(kHandOverFailed) + "The running instance closed every connection before taking the command line.\n";

  struct Road {
    const char* name;
    std::string runtime;
    std::string socket;
  };
  const Road roads[] = {{"this runtime folder's socket", dir_, path(".sock")},
                        {"the recorded address", other, recorded}};
  struct Reply {
    const char* name;
    std::string bytes;
    int exit_code;
    std::string error_line;
  };
  const Reply replies[] = {{"the answer", "k", 0, ""}, {"another byte", "x", 1, closed_line},
                           {"closed unanswered", "", 1, closed_line}};
  for (const auto& road : roads) {
    for (const auto& reply : replies) {
      SCOPED_TRACE(std::string(road.name) + ", " + reply.name);
      unlink(road.socket.c_str());
      const int listener = listen_raw(road.socket);
      const std::string err = dir_ + "/peer.stderr";
      const pid_t peer = launch_from(road.runtime, dir_, [&] {
        return spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/x"}, "/", err);
      });
      const auto [payloads, ended, status] = serve_raw(listener, peer, [&](std::size_t) { return reply.bytes; });
      ASSERT_EQ(ended, peer) << "the later launch did not end";
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), reply.exit_code);
      EXPECT_EQ(testing::read_file(err), reply.error_line);
      EXPECT_EQ(payloads.size(), reply.exit_code == 0 ? 1u : static_cast<std::size_t>(SingleInstance::kConnectAttempts));
      close(listener);
      unlink(road.socket.c_str());
    }
  }
  close(settings_lock);
  close(runtime_lock);
}

// A running instance that is stopped (SIGSTOP) takes nothing: later launches from its own
// login and from another end with 1 and their line once the limit has passed, never 0.
TEST_F(SingleInstanceTest, AStoppedRunningInstanceMakesEveryLaterLaunchFailAfterTheLimit) {
  const std::string out = dir_ + "/running.stdout";
  const pid_t running = spawn_peer({"serve"}, "/", dir_ + "/running.stderr", kIdentifier, out);
  ASSERT_GT(running, 0);
  testing::turn_until([&] { return testing::read_file(out) == "ready\n"; }, [] {});
  ASSERT_EQ(testing::read_file(out), "ready\n");
  ASSERT_EQ(kill(running, SIGSTOP), 0);

  const std::string other = other_runtime_folder();
  const auto start = Clock::now();
  const pid_t same_login = spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/a"}, "/",
                                      dir_ + "/same.stderr");
  const pid_t other_login = launch_from(other, dir_, [&] {
    return spawn_peer({"hand-over", "/usr/bin/corvale-studio", "--open-file", "/tmp/b"}, "/", dir_ + "/other.stderr");
  });
  EXPECT_EQ(exit_code(same_login), 1);
  EXPECT_EQ(exit_code(other_login), 1);
  EXPECT_GE(Clock::now() - start, SingleInstance::kDeliveryTimeout);
  const std::string line =
      std::string(kHandOverFailed) + "The running instance did not take the command line within 10 seconds.\n";
  EXPECT_EQ(testing::read_file(dir_ + "/same.stderr"), line);
  EXPECT_EQ(testing::read_file(dir_ + "/other.stderr"), line);

  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
}

// Where the settings folder can be written, its lock file must be this user's regular
// file: anything else stops start-up with a sentence, making nothing where a link points
// and leaving the runtime folder's lock free. Where nothing can be made in the folder, no
// instance can sweep it or write there, and the runtime folder's lock is the guard.
TEST_F(SingleInstanceTest, TheSettingsFolderLockIsThisUsersFileWhereTheFolderCanBeWritten) {
  const std::string folder = settings();
  const std::string lock = folder + "/instance.lock";
  const std::string target = dir_ + "/elsewhere";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  const Arranged cases[] = {
      {"a link", false, [&] { return symlink((target + "/x").c_str(), lock.c_str()) == 0; }},
      {"a folder", false, [&] { return mkdir(lock.c_str(), 0700) == 0; }},
      {"a FIFO", false, [&] { return mkfifo(lock.c_str(), 0600) == 0; }},
      {"another user's file", true,
       [&] { testing::write_file(lock, ""); return chown(lock.c_str(), kNobody, kNobody) == 0; }},
  };
  for (const auto& c : cases) {
    if (c.needs_root && getuid() != 0) continue;
    SCOPED_TRACE(c.name);
    fs::create_directories(folder);
    ASSERT_TRUE(c.arrange());
    auto guard = SingleInstance::acquire(kIdentifier, folder);
    ASSERT_FALSE(guard.ok());
    EXPECT_EQ(guard.error(), "The lock file " + lock + " is not a regular file of this user.");
    const int probe = open(path(".lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(flock(probe, LOCK_EX | LOCK_NB), 0);
    close(probe);
    fs::remove_all(folder);
  }
  EXPECT_TRUE(fs::is_empty(target));

  testing::write_file(dir_ + "/a-file", "x");
  auto guard = SingleInstance::acquire(kIdentifier, dir_ + "/a-file/" + kIdentifier);
  ASSERT_TRUE(guard.ok()) << guard.error();
  EXPECT_EQ(guard.value().role(), SingleInstance::Role::primary);
}

}  // namespace
}  // namespace corvale
