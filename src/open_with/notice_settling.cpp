#include "open_with/notice_settling.h"

#include <algorithm>

namespace corvale {

namespace {

// Doubled this many times, the bound is past its limit.
constexpr int kMostDoublings = 3;

}  // namespace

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
  // Notices that went on for the whole bound are a stream: the next follow-up waits longer.
  if (noticed_since_step_) {
    lengthen();
  } else {
    longer_ = 0;
  }
  first_.reset();
  noticed_since_step_ = false;
  return Step::follow_up;
}

void NoticeSettling::foiled() { lengthen(); }

void NoticeSettling::lengthen() { longer_ = std::min(longer_ + 1, kMostDoublings); }

std::chrono::milliseconds NoticeSettling::longest() const {
  std::chrono::milliseconds longest = kLongest;
  for (int doubled = 0; doubled < longer_; ++doubled) longest *= 2;
  return std::min(longest, kLongestAtMost);
}

}  // namespace corvale
