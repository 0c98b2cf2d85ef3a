// When to follow the desktop's notices that applications or their associations changed.
// Changes come in groups (a package upgrade, an installer writing several entries, a
// program saving its settings beside the lists of defaults many times a second), and
// each follow-up reads every applications folder: notices that come together make one
// follow-up, once they have paused for a moment, and at the latest a few seconds after
// the first of them, however long they go on. While they go on without a pause, each
// follow-up that bound starts, and each one foiled by another program's write (an
// installer rebuilding a cache while the follow-up planned), makes the bound twice as
// long, up to a limit, until the notices pause: a stream of installs then costs a few
// follow-ups, not one every few seconds. The desktop tells of a change only once until its
// applications are read again, so while notices come the watch is re-armed at each step to
// learn whether they go on.
//
// Pure: the caller gives the time, and runs what each step asks for.
#pragma once

#include <chrono>
#include <optional>

namespace corvale {

class NoticeSettling {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the notices must pause, and how long after the first one the follow-up comes
  // at the latest: at first, and at most however long the notices went on or follow-ups
  // were foiled.
  static constexpr std::chrono::milliseconds kQuiet{1000};
  static constexpr std::chrono::milliseconds kLongest{4000};
  static constexpr std::chrono::milliseconds kLongestAtMost{30000};

  // A notice at `now`. True where it opens a group of notices: the caller re-arms the
  // watch at once and calls step() after kQuiet.
  bool notice(Clock::time_point now);

  enum class Step {
    follow_up,        // the notices paused, or went on for kLongest: follow up now
    rearm_and_wait,   // they go on: re-arm the watch and call step() again after kQuiet
  };
  Step step(Clock::time_point now);

  // A follow-up was foiled: until the notices next pause, they go on longer before the
  // next one, as after a follow-up that they did not pause for.
  void foiled();
  // How long notices may go on before a follow-up, now.
  std::chrono::milliseconds longest() const;

 private:
  std::optional<Clock::time_point> first_;  // the first notice of the group open
  bool noticed_since_step_ = false;
  void lengthen();  // the bound twice as long, up to its limit

  int longer_ = 0;  // how many times the bound doubled since the notices last paused
};

}  // namespace corvale
