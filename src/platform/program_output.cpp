#include "platform/program_output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#include "base/unique_fd.h"

extern char** environ;

namespace corvale {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pipe is read in slices this long at most, the pause asked between them: a stop is
// heeded within one.
constexpr milliseconds kSlice{50};
constexpr std::size_t kReadBytes = 65'536;

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The program in a process group of its own, so that what it starts (a script's commands)
// goes with it; standard output to `output`, the other two to /dev/null. Signals as a
// fresh process has them: none blocked, and those the app may ignore or catch at their
// default action.
std::optional<pid_t> spawn(const ProgramRun& run, int output) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawnattr_t attributes;
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::nullopt;
  }
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, number);
  const bool prepared =
      ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      ::posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
      ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
      ::posix_spawnattr_setpgroup(&attributes, 0) == 0 && ::posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      ::posix_spawnattr_setsigdefault(&attributes, &defaults) == 0 &&
      ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF) == 0;
  std::vector<std::string> argv = run.argv;
  pid_t pid = 0;
  const int spawned =
      prepared ? ::posix_spawn(&pid, argv.front().c_str(), &actions, &attributes, pointers_to(argv).data(), environ)
               : -1;
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  return pid;
}

// A started program: unless reaped before, killed with its group and reaped when this goes.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);  // one that left its group
    (void)reap(0);
  }

  // How it ended, once it has (with WNOHANG: nothing while it runs); a status that cannot
  // be had counts as a failure.
  std::optional<ProgramEnd> reap(int options) {
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(pid_, &status, options);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0) return std::nullopt;
    pid_ = -1;
    return reaped > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ProgramEnd::exited : ProgramEnd::failed;
  }

 private:
  pid_t pid_;
};

int poll_ms(Clock::duration left) {
  auto slice = std::min(std::chrono::ceil<milliseconds>(left), kSlice);
  return static_cast<int>(std::max(slice, milliseconds(0)).count());
}

}  // namespace

ProgramOutput run_program(const ProgramRun& run) {
  auto go_on = [&run] { return !run.pause || run.pause(milliseconds(0)); };
  if (run.argv.empty() || run.argv.front().empty()) return {ProgramEnd::not_started, {}};
  if (!go_on()) return {ProgramEnd::stopped, {}};
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {ProgramEnd::not_started, {}};
  UniqueFd reading(pipe_fds[0]);
  UniqueFd writing(pipe_fds[1]);
  auto pid = spawn(run, writing.get());
  (void)writing.close();  // the program holds its own copy: the output ends when it lets go
  if (!pid) return {ProgramEnd::not_started, {}};
  Child child(*pid);
  const auto deadline = Clock::now() + run.limit;

  // Its output, up to its end: the program and whatever it started with it let go of it.
  std::string output;
  for (;;) {
    if (!go_on()) return {ProgramEnd::stopped, {}};
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return {ProgramEnd::timed_out, {}};
    struct pollfd ready {reading.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, poll_ms(left));
    if (polled < 0 && errno != EINTR) return {ProgramEnd::failed, {}};
    if (polled <= 0) continue;
    // Never more than one byte past the cap is held: that byte refuses it.
    const std::size_t had = output.size();
    output.resize(had + std::min(kReadBytes, run.output_cap + 1 - had));
    const ssize_t got = ::read(reading.get(), output.data() + had, output.size() - had);
    output.resize(had + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno != EINTR && errno != EAGAIN) return {ProgramEnd::failed, {}};
    if (got == 0) break;
    if (output.size() > run.output_cap) return {ProgramEnd::too_much_output, {}};
  }

  // Its end, which follows at once for a program that lets go of its output by ending.
  for (milliseconds nap{1};; nap = std::min(nap * 2, kSlice)) {
    if (auto end = child.reap(WNOHANG)) {
      if (*end != ProgramEnd::exited) return {*end, {}};
      return {ProgramEnd::exited, std::move(output)};
    }
    if (!go_on()) return {ProgramEnd::stopped, {}};
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return {ProgramEnd::timed_out, {}};
    std::this_thread::sleep_for(std::min<Clock::duration>(nap, left));
  }
}

std::optional<std::string> program_output(const ProgramRun& run) {
  ProgramOutput ran = run_program(run);
  if (ran.end != ProgramEnd::exited) return std::nullopt;
  return std::move(ran.output);
}

}  // namespace corvale
