// The test programs' main: GoogleTest, and one line on standard error naming the test that
// was running when a fatal signal or a sanitizer's report ends the process. Without it a
// crash in a whole-suite run (as the sanitizer runs are) prints "Segmentation fault" and
// nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

// Present when a sanitizer's runtime is linked in: it calls `callback` once its report is
// out, just before the process ends.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

struct FatalSignal {
  int number;
  std::string_view name;
};

constexpr std::array<FatalSignal, 5> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGILL, "SIGILL"},
}};

// The running test's full name: the main thread writes it at each test's start, a handler
// on any thread reads it. A length of 0 means no test is running.
std::array<char, 512> running_name;
std::atomic<std::size_t> running_length{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free);

class RunningTest final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    running_length.store(0, std::memory_order_release);
    std::size_t length = 0;
    for (std::string_view part : {std::string_view(test.test_suite_name()), std::string_view("."),
                                  std::string_view(test.name())}) {
      const std::size_t taken = std::min(part.size(), running_name.size() - length);
      std::memcpy(running_name.data() + length, part.data(), taken);
      length += taken;
    }
    running_length.store(length, std::memory_order_release);
  }
  // Called once the fixture is gone: a crash in its teardown still names the test.
  void OnTestEnd(const ::testing::TestInfo&) override { running_length.store(0, std::memory_order_release); }
};

// Async-signal-safe: write(2) only, errno kept.
void write_out(std::string_view text) {
  const int saved_errno = errno;
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  errno = saved_errno;
}

// "*** <what> while running Suite.Name"
void name_running_test(std::string_view what) {
  write_out("\n*** ");
  write_out(what);
  const std::size_t length = running_length.load(std::memory_order_acquire);
  if (length > 0) {
    write_out(" while running ");
    write_out(std::string_view(running_name.data(), length));
  } else {
    write_out(" while no test was running");
  }
  write_out("\n");
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
  auto fatal = std::find_if(kFatalSignals.begin(), kFatalSignals.end(),
                            [number](const FatalSignal& signal) { return signal.number == number; });
  name_running_test(fatal->name);
  // The signal then does what it does by default. A fault of an instruction comes again
  // once this returns; a signal that was sent (abort, kill) is sent again, and arrives
  // once this handler has returned.
  ::signal(number, SIG_DFL);
  if (info->si_code <= 0) ::raise(number);
}

void on_sanitizer_report() { name_running_test("Ended by the report above"); }

// Takes the fatal signals still at their default. A signal that a sanitizer handles stays
// with it (ThreadSanitizer's report is cut short when its handler is reached through
// another); its death callback names the test once the report is out.
void report_fatal_ends() {
  for (const FatalSignal& signal : kFatalSignals) {
    struct sigaction current {};
    if (::sigaction(signal.number, nullptr, &current) != 0) continue;
    const bool at_default = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
    if (!at_default) continue;
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal.number, &action, nullptr);
  }
  if (__sanitizer_set_death_callback != nullptr) __sanitizer_set_death_callback(on_sanitizer_report);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
  report_fatal_ends();
  return RUN_ALL_TESTS();
}
