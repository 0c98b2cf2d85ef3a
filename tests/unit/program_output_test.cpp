#include "platform/program_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "waits.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::TempFolder;

std::vector<std::string> shell(const std::string& script) { return {"/bin/sh", "-c", script}; }

// What ends the wait before the program: one that a fault would never reach either.
constexpr milliseconds kBeyondTheGuard = 2 * std::chrono::duration_cast<milliseconds>(testing::kHangGuard);

TEST(ProgramOutput, WhatAProgramPrintsCountsOnlyWhenItExitsWithZero) {
  testing::ScopedEnv kept("CORVALE_TEST_KEPT", "kept");
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    ProgramEnd end;
    std::string output;  // when it exited
    std::size_t cap = 1'048'576;
  };
  const std::string three_reads(200'000, '\0');
  const Case cases[] = {
      {"its output, bytes as printed", shell(R"(printf 'one\ntwo\0three')"), ProgramEnd::exited,
       std::string("one\ntwo\0three", 13)},
      {"nothing printed", shell("true"), ProgramEnd::exited, ""},
      {"arguments as given, no shell", {"/bin/echo", "$HOME;", "*", "a b"}, ProgramEnd::exited, "$HOME; * a b\n"},
      {"the app's environment", shell(R"(printf '%s' "$CORVALE_TEST_KEPT")"), ProgramEnd::exited, "kept"},
      // Nothing the app reads: a program waiting on its input is not held up either.
      {"input and errors to /dev/null", shell("cat; readlink /proc/$$/fd/0 /proc/$$/fd/2; echo noise >&2"),
       ProgramEnd::exited, "/dev/null\n/dev/null\n"},
      {"exactly the cap, over several reads", shell("head -c 200000 /dev/zero"), ProgramEnd::exited, three_reads,
       three_reads.size()},
      {"one byte past the cap", shell("head -c 200001 /dev/zero"), ProgramEnd::too_much_output, "",
       three_reads.size()},
      {"a status other than 0", shell("printf half; exit 3"), ProgramEnd::failed, ""},
      {"ended by a signal", shell("printf half; kill -9 $$"), ProgramEnd::failed, ""},
      {"no such program", {"/nonexistent/corvale-helper"}, ProgramEnd::not_started, ""},
      {"no program named", {}, ProgramEnd::not_started, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramOutput ran = run_program({.argv = c.argv, .limit = kBeyondTheGuard, .output_cap = c.cap});
    EXPECT_EQ(ran.end, c.end);
    EXPECT_EQ(ran.output, c.output);
    EXPECT_EQ(program_output({.argv = c.argv, .limit = kBeyondTheGuard, .output_cap = c.cap}),
              c.end == ProgramEnd::exited ? std::optional<std::string>(c.output) : std::nullopt);
  }
}

// A script of the test's that records its process id, and that of the command it started,
// once both run: "PID CHILD".
class ProgramsStarted {
 public:
  // The script, with `body` after the record; $! is the last command started before.
  std::vector<std::string> script(const std::string& before, const std::string& body) const {
    const std::string record = (folder_.path() / "pids").string();
    return shell(before + " echo \"$$ ${!:-0}\" > '" + record + ".new' && mv '" + record + ".new' '" + record + "'; " +
                 body);
  }
  bool recorded() const { return fs::exists(folder_.path() / "pids"); }
  std::vector<pid_t> pids() const {
    std::ifstream in(folder_.path() / "pids");
    std::vector<pid_t> found;
    for (pid_t pid = 0; in >> pid;) {
      if (pid > 0) found.push_back(pid);
    }
    return found;
  }
  void forget() { fs::remove(folder_.path() / "pids"); }

 private:
  TempFolder folder_;
};

// Ended: no such process, or a zombie that whoever took it over has yet to reap.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state follows the command's name in parentheses.
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0;
}

// The program itself must be reaped by the wait (a zombie of ours answers kill); what it
// started with it ends too, and is reaped by whoever takes it over.
void expect_killed_and_reaped(const std::vector<pid_t>& pids) {
  ASSERT_FALSE(pids.empty());
  errno = 0;
  EXPECT_EQ(::kill(pids.front(), 0), -1) << "the program was left unreaped";
  EXPECT_EQ(errno, ESRCH);
  for (pid_t started : std::vector<pid_t>(pids.begin() + 1, pids.end())) {
    EXPECT_TRUE(testing::turn_until([started] { return gone(started); }, [] {}))
        << "a command the program started still runs";
  }
}

// A program that hangs, printing nothing more: a stop asked of the pause ends the wait at
// once, as the limit does, and the program goes with what it started.
TEST(ProgramOutput, AHangingProgramIsKilledAndReapedAtAStopOrAtTheLimit) {
  struct Case {
    const char* what;
    const char* before;  // before its record
    const char* body;    // after it
  };
  const Case hangs[] = {
      {"in a command of its own", "sleep 1000 &", "wait"},
      {"itself", "", "exec sleep 1000"},
      // It has let go of its output: the wait is for its end.
      {"having closed its output", "exec >&-; sleep 1000 &", "wait"},
      {"having printed some", "printf some; sleep 1000 &", "wait"},
  };
  for (const Case& c : hangs) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("stopped by the pause");
      ProgramsStarted started;
      int asked_after_the_stop = 0;
      bool stopped = false;
      auto pause = [&](milliseconds) {
        if (stopped) {
          ++asked_after_the_stop;
        } else {
          stopped = started.recorded();
        }
        return !stopped;
      };
      ProgramOutput ran =
          run_program({.argv = started.script(c.before, c.body), .limit = kBeyondTheGuard, .pause = pause});
      EXPECT_EQ(ran.end, ProgramEnd::stopped);
      EXPECT_EQ(ran.output, "");
      EXPECT_EQ(asked_after_the_stop, 0);
      expect_killed_and_reaped(started.pids());
    }
    {
      SCOPED_TRACE("at the limit");
      ProgramsStarted started;
      ProgramOutput ran;
      // On a busy machine the limit may pass before the script has recorded itself.
      EXPECT_TRUE(testing::attempt_with_longer_limits(milliseconds(200), [&](milliseconds limit) {
        started.forget();
        ran = run_program({.argv = started.script(c.before, c.body), .limit = limit});
        return started.recorded();
      }));
      EXPECT_EQ(ran.end, ProgramEnd::timed_out);
      EXPECT_EQ(ran.output, "");
      expect_killed_and_reaped(started.pids());
    }
  }
}

TEST(ProgramOutput, AProgramPrintingWithoutEndIsKilledPastTheCap) {
  ProgramsStarted started;
  ProgramOutput ran =
      run_program({.argv = started.script("", "exec yes"), .limit = kBeyondTheGuard, .output_cap = 65'536});
  EXPECT_EQ(ran.end, ProgramEnd::too_much_output);
  EXPECT_EQ(ran.output, "");
  expect_killed_and_reaped(started.pids());
}

TEST(ProgramOutput, AStopBeforeTheStartStartsNothing) {
  ProgramsStarted started;
  int asked = 0;
  ProgramOutput ran = run_program({.argv = started.script("", "true"), .pause = [&asked](milliseconds) {
                                     ++asked;
                                     return false;
                                   }});
  EXPECT_EQ(ran.end, ProgramEnd::stopped);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(started.recorded());
}

}  // namespace
}  // namespace corvale
