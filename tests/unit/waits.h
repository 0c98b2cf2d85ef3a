// How tests wait for what other threads do. Each wait ends on what it waits for (an
// answer, a signal, a state the test can see); kHangGuard, the only wall-clock limit,
// keeps a broken build from hanging, with room for a machine kept busy by other work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/runtime.h"

namespace corvale::testing {

inline constexpr std::chrono::seconds kHangGuard{300};

// Runs `turn` (one turn of a main loop) until `done` holds; false once kHangGuard has
// passed without it.
template <typename Done, typename Turn>
bool turn_until(Done done, Turn turn) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    turn();
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// For a wait whose limit is meant to pass only after what it waits for has started (a
// dialog, a drag): on a busy machine the limit may pass first, and then nothing starts.
// `attempt(limit)` tries once and says whether it started within `limit`; each miss is
// tried again with twice the limit. False once an attempt with kHangGuard or more missed.
template <typename Attempt>
bool attempt_with_longer_limits(std::chrono::milliseconds first, Attempt attempt) {
  for (auto limit = first;; limit *= 2) {
    if (attempt(limit)) return true;
    if (limit >= kHangGuard) return false;
  }
}

// Counts the wake-ups of a main queue (one each time something is posted to it while it is
// empty): a test that must act once a closure is queued waits for them.
class Wakes {
 public:
  explicit Wakes(MainQueue& queue) {
    queue.set_waker([seen = seen_] {
      std::lock_guard lock(seen->mutex);
      ++seen->count;
      seen->changed.notify_all();
    });
  }
  // True once there have been `count` wake-ups (false after kHangGuard).
  bool reach(int count) {
    std::unique_lock lock(seen_->mutex);
    return seen_->changed.wait_for(lock, kHangGuard, [&] { return seen_->count >= count; });
  }

 private:
  // Shared with the waker, which the queue keeps.
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

}  // namespace corvale::testing
