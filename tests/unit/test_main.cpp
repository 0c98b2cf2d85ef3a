// The test programs' main: GoogleTest, and one line on standard error naming the test that
// was running when a fatal signal ends the process. Without it a crash in a whole-suite
// run (as the sanitizer runs are) prints "Segmentation fault" and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

struct FatalSignal {
  int number;
  std::string_view name;
  struct sigaction previous;  // what the signal did before: the default, or a sanitizer's report
};

std::array<FatalSignal, 5> fatal_signals = {{
    {SIGSEGV, "SIGSEGV", {}},
    {SIGABRT, "SIGABRT", {}},
    {SIGBUS, "SIGBUS", {}},
    {SIGFPE, "SIGFPE", {}},
    {SIGILL, "SIGILL", {}},
}};

// The running test's full name, for the handler: the main thread writes it at each test's
// start, a handler on any thread reads it. A length of 0 means no test is running.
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

// Async-signal-safe: write(2) only.
void write_out(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void on_fatal_signal(int number, siginfo_t* info, void*) {
  const int saved_errno = errno;
  auto fatal = std::find_if(fatal_signals.begin(), fatal_signals.end(),
                            [number](const FatalSignal& signal) { return signal.number == number; });
  write_out("\n*** ");
  write_out(fatal->name);
  const std::size_t length = running_length.load(std::memory_order_acquire);
  if (length > 0) {
    write_out(" while running ");
    write_out(std::string_view(running_name.data(), length));
  } else {
    write_out(" while no test was running");
  }
  write_out("\n");
  // The signal then does what it did before. A fault of an instruction comes again once
  // this returns, now with its own address for a sanitizer's report; a signal that was
  // sent (abort, kill) is sent again, and arrives once this handler has returned.
  ::sigaction(number, &fatal->previous, nullptr);
  if (info->si_code <= 0) ::raise(number);
  errno = saved_errno;
}

void report_fatal_signals() {
  for (FatalSignal& signal : fatal_signals) {
    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal.number, &action, &signal.previous);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
  report_fatal_signals();
  return RUN_ALL_TESTS();
}
