// What a helper program prints, for the desktop's answers that only another process gives
// (GIO's associations read afresh). The wait for it is bounded every
// way: by a time limit, by the size of its output, and by the caller's pause, which says
// stop once the app is ending. Whenever the wait ends before the program does, the
// program and the processes of its group are killed; the program is always reaped.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvale {

struct ProgramRun {
  // The program's path, then its arguments: started as it is, without a shell or a search
  // of $PATH.
  std::vector<std::string> argv{};
  // How long the program may take in all.
  std::chrono::milliseconds limit{10'000};
  // The most it may print on standard output; printing more refuses it.
  std::size_t output_cap = 1'048'576;
  // Asked with a length of zero between the wait's slices (Runtime::pause): false stops
  // the wait at once. Empty: only the limit ends it.
  std::function<bool(std::chrono::milliseconds)> pause{};
};

enum class ProgramEnd {
  exited,            // it ended with 0: its output is whole
  failed,            // it ended otherwise, or a signal ended it
  not_started,       // it could not be started (no such program)
  too_much_output,   // it printed more than the cap
  timed_out,         // it was still running at the limit
  stopped,           // the pause said stop (before it was started, or meanwhile)
};

struct ProgramOutput {
  ProgramEnd end = ProgramEnd::not_started;
  // Its standard output, when it exited with 0; empty otherwise.
  std::string output;
};

// Blocking, for a slice of the wait at most after the pause says stop: on the blocking
// pool, never on the main thread or a runtime worker. Standard input and standard error
// are /dev/null: nothing the program says there is kept. Any thread.
ProgramOutput run_program(const ProgramRun& run);

// The program's standard output when it exited with 0, within the limit and the cap, with
// no stop; nothing otherwise.
std::optional<std::string> program_output(const ProgramRun& run);

}  // namespace corvale
