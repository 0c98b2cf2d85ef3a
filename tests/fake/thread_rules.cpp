// The unit tests' report of a main-thread-only call made on another thread: a failure of
// the running test, from whichever thread made the call.
#include "fake/thread_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace corvale::testing {

void report_off_main_call(std::string_view call) {
  ADD_FAILURE() << std::string(call) << " was called off the main thread";
}

}  // namespace corvale::testing
