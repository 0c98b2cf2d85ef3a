#include "open_with/notice_settling.h"

#include <algorithm>

namespace corvale {

bool NoticeSettling::notice(Clock::time_point now) {
  if (first_) {
    noticed_since_step_ = true;
    return false;
  }
  first_ = now;
  noticed_since_step_ = false;
  return true;
}

NoticeSettling::Step NoticeSettling::step(Clock::time_point now) {
  if (first_ && noticed_since_step_ && now - *first_ < longest()) {
    noticed_since_step_ = false;
    return Step::rearm_and_wait;
  }
  if (!noticed_since_step_) foiled_ = 0;
  first_.reset();
  noticed_since_step_ = false;
  return Step::follow_up;
}

void NoticeSettling::foiled() { ++foiled_; }

std::chrono::milliseconds NoticeSettling::longest() const {
  std::chrono::milliseconds longest = kLongest;
  for (int doubled = 0; doubled < foiled_ && longest < kLongestAtMost; ++doubled) longest *= 2;
  return std::min(longest, kLongestAtMost);
}

}  // namespace corvale
