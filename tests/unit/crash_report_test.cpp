// A crash in a whole-suite run names the test that was running (test_main.cpp), also
// after a sanitizer's own report.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "unit/temp_folder.h"

namespace corvale {
namespace {

// Set in the copy of this program that the test starts: the crash to make there.
constexpr const char* kCrashVariable = "CORVALE_TEST_CRASH";

// A sanitizer reports a fault itself; the line naming the test follows its report.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::string_view kFaultReport = "AddressSanitizer: SEGV";
#elif defined(__SANITIZE_THREAD__)
constexpr std::string_view kFaultReport = "ThreadSanitizer: SEGV";
#else
constexpr std::string_view kFaultReport = "";
#endif

// A store the compiler cannot prove wrong, to an address nothing maps.
void touch_unmapped_memory() {
  volatile std::uintptr_t address = 16;
  *reinterpret_cast<volatile char*>(address) = 1;
}

struct Ended {
  int status = 0;
  std::string errors;  // standard error
};

// This program again, running this test alone with `crash` set, in a folder of its own
// (where a core file would go); its end and standard error.
Ended run_crashing_copy(const std::string& test, const std::string& crash) {
  testing::TempFolder folder;
  const std::string errors = (folder.path() / "stderr").string();
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  testing::ScopedEnv set(kCrashVariable, crash);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << std::strerror(spawned);
  Ended ended;
  if (spawned == 0) {
    EXPECT_EQ(waitpid(pid, &ended.status, 0), pid);
  }
  ended.errors = testing::read_file(errors);
  return ended;
}

TEST(CrashReport, AFatalSignalNamesTheRunningTest) {
  const std::string self = "CrashReport.AFatalSignalNamesTheRunningTest";
  if (const char* crash = std::getenv(kCrashVariable)) {  // the copy
    if (std::string_view(crash) == "fault") touch_unmapped_memory();
    std::abort();
  }
  struct Case {
    std::string crash;
    int signal;
    std::string_view report;  // a sanitizer's, before the line; none: the signal ends the run
    std::string_view what;    // the line's start
  };
  const Case cases[] = {
      {"fault", SIGSEGV, kFaultReport, kFaultReport.empty() ? "SIGSEGV" : "Ended by the report above"},
      {"abort", SIGABRT, "", "SIGABRT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crash);
    Ended ended = run_crashing_copy(self, c.crash);
    std::string line = "\n*** ";
    line += c.what;
    line += " while running ";
    line += self;
    line += '\n';
    const auto named = ended.errors.find(line);
    EXPECT_NE(named, std::string::npos) << ended.errors;
    if (c.report.empty()) {
      EXPECT_TRUE(WIFSIGNALED(ended.status) && WTERMSIG(ended.status) == c.signal) << ended.status;
    } else {
      EXPECT_LT(ended.errors.find(c.report), named) << ended.errors;
    }
  }
}

}  // namespace
}  // namespace corvale
