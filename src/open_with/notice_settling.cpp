#include "open_with/notice_settling.h"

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
  if (first_ && noticed_since_step_ && now - *first_ < kLongest) {
    noticed_since_step_ = false;
    return Step::rearm_and_wait;
  }
  first_.reset();
  noticed_since_step_ = false;
  return Step::follow_up;
}

}  // namespace corvale
