// The grab layer under the listener threads, for unit tests: combinations held by other
// programs, grabs that take as long as the test says, presses the test makes.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <stdexcept>

#include "platform/hotkeys.h"
#include "unit/waits.h"

namespace corvale::testing {

class FakeHotkeyBackend final : public HotkeyBackend {
 public:
  using Combo = std::pair<std::uint32_t, std::uint32_t>;  // modifiers, key

  // ---- what the desktop does (set before the grabs they concern)
  void hold_elsewhere(Combo combo) {
    std::lock_guard lock(mutex_);
    elsewhere_.insert(combo);
  }
  void fail_connect(ShortcutFailure failure) {
    std::lock_guard lock(mutex_);
    connect_failure_ = failure;
  }
  // connect() throws, as a broken backend might.
  void throw_on_connect() {
    std::lock_guard lock(mutex_);
    throw_on_connect_ = true;
  }
  // Grabs wait until let_grabs_go(): a listener that is slow to answer.
  void stall_grabs() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
  }
  void let_grabs_go() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  // Waits until `count` grabs are stalled.
  void wait_stalled(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }

  // ---- observations
  // Every combination held by a listener now, in grab order.
  std::vector<Combo> held() const {
    std::lock_guard lock(mutex_);
    std::vector<Combo> all;
    for (const auto& [id, session] : sessions_) all.insert(all.end(), session.begin(), session.end());
    return all;
  }
  // The combinations of each listener session holding grabs now, oldest first.
  std::vector<std::vector<Combo>> sessions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<Combo>> all;
    for (const auto& [id, session] : sessions_) {
      if (!session.empty()) all.push_back(session);
    }
    return all;
  }
  int connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::vector<std::string> thread_names() const {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }
  // Waits until no listener holds any grab (a released late listener).
  bool wait_all_released() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHangGuard, [&] {
      return std::all_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return s.second.empty(); });
    });
  }

  // Waits until every connection has been closed (a late listener's thread is done with
  // this desktop).
  bool wait_all_closed() {
    return turn_until(
        [this] {
          std::lock_guard lock(mutex_);
          return std::all_of(grabs_.begin(), grabs_.end(), [](const auto& g) { return g.expired(); });
        },
        [] {});
  }

  // A press of `combo`: reported by the listener holding it. False when none does.
  bool press(Combo combo);

  HotkeyConnection connect() override;

 private:
  class Grab;
  friend class Grab;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<Combo> elsewhere_;
  std::optional<ShortcutFailure> connect_failure_;
  bool throw_on_connect_ = false;
  bool stalled_ = false;
  int waiting_ = 0;
  int connections_ = 0;
  int next_id_ = 0;
  std::vector<std::pair<int, std::vector<Combo>>> sessions_;  // session id -> held
  std::vector<std::weak_ptr<Grab>> grabs_;
  std::vector<std::string> thread_names_;
};

class FakeHotkeyBackend::Grab final : public HotkeyGrab {
 public:
  Grab(FakeHotkeyBackend& desktop, int id) : desktop_(desktop), id_(id) {}
  ~Grab() override { release(); }

  std::optional<ShortcutFailure> grab(std::span<const ShortcutCombo> keys) override {
    std::unique_lock lock(desktop_.mutex_);
    ++desktop_.waiting_;
    desktop_.changed_.notify_all();
    desktop_.changed_.wait(lock, [&] { return !desktop_.stalled_; });
    --desktop_.waiting_;
    std::vector<Combo> taken;
    for (const ShortcutCombo& key : keys) {
      Combo combo{key.modifiers, key.key};
      if (desktop_.elsewhere_.contains(combo) || held_by_anyone(combo)) {
        return ShortcutFailure::in_use;  // nothing of this list stays held
      }
      taken.push_back(combo);
    }
    own() = taken;
    combos_ = taken;
    return std::nullopt;
  }

  std::optional<std::size_t> next_press() override {
    std::unique_lock lock(mutex_);
    woken_cv_.wait(lock, [&] { return woken_ || !presses_.empty(); });
    if (woken_) return std::nullopt;
    std::size_t index = presses_.front();
    presses_.pop_front();
    return index;
  }

  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    woken_cv_.notify_all();
  }

  void release() override {
    std::lock_guard lock(desktop_.mutex_);
    own().clear();
    desktop_.changed_.notify_all();
  }

  bool deliver(Combo combo) {
    auto found = std::find(combos_.begin(), combos_.end(), combo);
    if (found == combos_.end()) return false;
    std::lock_guard lock(mutex_);
    presses_.push_back(static_cast<std::size_t>(found - combos_.begin()));
    woken_cv_.notify_all();
    return true;
  }
  bool holds(Combo combo) {  // desktop lock held
    const auto& mine = own();
    return std::find(mine.begin(), mine.end(), combo) != mine.end();
  }

 private:
  std::vector<Combo>& own() {
    for (auto& [id, held] : desktop_.sessions_) {
      if (id == id_) return held;
    }
    return desktop_.sessions_.emplace_back(id_, std::vector<Combo>{}).second;
  }
  bool held_by_anyone(Combo combo) {
    for (const auto& [id, held] : desktop_.sessions_) {
      if (std::find(held.begin(), held.end(), combo) != held.end()) return true;
    }
    return false;
  }

  FakeHotkeyBackend& desktop_;
  int id_;
  std::vector<Combo> combos_;
  std::mutex mutex_;
  std::condition_variable woken_cv_;
  std::deque<std::size_t> presses_;
  bool woken_ = false;
};

inline HotkeyConnection FakeHotkeyBackend::connect() {
  std::lock_guard lock(mutex_);
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  thread_names_.emplace_back(name);
  if (throw_on_connect_) throw std::runtime_error("broken");
  if (connect_failure_) return *connect_failure_;
  ++connections_;
  auto grab = std::make_shared<Grab>(*this, next_id_++);
  grabs_.push_back(grab);
  return std::shared_ptr<HotkeyGrab>(grab);
}

inline bool FakeHotkeyBackend::press(Combo combo) {
  std::vector<std::shared_ptr<Grab>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& weak : grabs_) {
      if (auto grab = weak.lock(); grab && grab->holds(combo)) live.push_back(grab);
    }
  }
  bool delivered = false;
  for (auto& grab : live) delivered = grab->deliver(combo) || delivered;
  return delivered;
}

}  // namespace corvale::testing
