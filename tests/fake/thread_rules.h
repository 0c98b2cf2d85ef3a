// The platform's main-thread rule, kept by the fakes. A fake's main thread is the thread
// that made it: the test's own, which runs the main queue. A call that the platform allows
// only on the main thread is refused on any other and reported, so a test whose code breaks
// the rule fails even where the call's answer would not show it.
#pragma once

#include <string_view>
#include <thread>

namespace corvale::testing {

// Reports a main-thread-only call made on another thread. The test program defines it: the
// unit tests fail the running test.
void report_off_main_call(std::string_view call);

class MainThreadRule {
 public:
  // True on the main thread; anywhere else the call is reported and refused.
  bool main_only(std::string_view call) const {
    if (std::this_thread::get_id() == main_) return true;
    report_off_main_call(call);
    return false;
  }

 private:
  std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace corvale::testing
