// Fakes of the global-shortcut and drag seams: they record what was asked and answer what
// the test set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/drag.h"
#include "platform/global_shortcuts.h"
#include "fake/thread_rules.h"

namespace corvale::testing {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  // A running fake listener; `stopped` turns true when the application drops it.
  struct Started {
    ShortcutRequest request;
    std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);
  };

  ShortcutStart start_listener(ShortcutRequest request) override {
    std::lock_guard lock(mutex_);
    ++attempts_;
    if (!failures.empty()) {
      ShortcutFailure failure = failures.front();
      failures.erase(failures.begin());
      return failure;
    }
    // A combination held by another program, or by a listener still running, is refused
    // as the desktop would refuse it.
    for (const ShortcutCombo& combo : request.combos) {
      if (held_elsewhere_locked(combo) || held_by_running(combo)) return ShortcutFailure::in_use;
    }
    Started started{std::move(request)};
    auto listener = std::make_unique<Listener>(started.stopped);
    started_.push_back(std::move(started));
    return std::unique_ptr<ShortcutListener>(std::move(listener));
  }

  // Presses the `index`-th combination of the `listener`-th listener started, on the
  // calling thread (standing in for the listener thread).
  void press(std::size_t listener, std::size_t index) {
    std::function<void(std::size_t)> on_press;
    {
      std::lock_guard lock(mutex_);
      on_press = started_.at(listener).request.on_press;
    }
    if (on_press) on_press(index);
  }

  std::vector<Started> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

  // The next starts fail with these, in order.
  std::vector<ShortcutFailure> failures;

  // Every start asked for, answered or refused.
  int attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }

  // Combinations that another program holds: a listener asking for one is refused.
  void hold_elsewhere(std::uint32_t modifiers, std::uint32_t key, bool held = true) {
    std::lock_guard lock(mutex_);
    std::erase_if(elsewhere_, [&](const auto& c) { return c == std::pair(modifiers, key); });
    if (held) elsewhere_.emplace_back(modifiers, key);
  }

  // The combinations of each listener still running, in start order.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> running() const {
    std::lock_guard lock(mutex_);
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> all;
    for (const Started& s : started_) {
      if (*s.stopped) continue;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> combos;
      for (const ShortcutCombo& c : s.request.combos) combos.emplace_back(c.modifiers, c.key);
      all.push_back(std::move(combos));
    }
    return all;
  }

 private:
  class Listener final : public ShortcutListener {
   public:
    explicit Listener(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    ~Listener() override { *stopped_ = true; }

   private:
    std::shared_ptr<std::atomic<bool>> stopped_;
  };

  bool held_elsewhere_locked(const ShortcutCombo& combo) const {
    for (const auto& c : elsewhere_) {
      if (c == std::pair(combo.modifiers, combo.key)) return true;
    }
    return false;
  }
  bool held_by_running(const ShortcutCombo& combo) const {
    for (const Started& s : started_) {
      if (*s.stopped) continue;
      for (const ShortcutCombo& c : s.request.combos) {
        if (c.modifiers == combo.modifiers && c.key == combo.key) return true;
      }
    }
    return false;
  }

  mutable std::mutex mutex_;
  std::vector<Started> started_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> elsewhere_;
  int attempts_ = 0;
};

// Drags end as the test says: answered at once with `outcome`, held until the test
// answers, or dropped without an answer. Main thread only, like the real one.
class FakeDragSource final : public DragSource {
 public:
  enum class Mode { answer, hold, drop };

  void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) override {
    if (!threads_.main_only("DragSource::start_file_drag")) return;  // `done` goes unanswered
    drags.push_back(window.label() + " " + path);
    if (mode == Mode::drop) return;  // `done` goes unanswered
    if (mode == Mode::hold) {
      held = std::move(done);
      return;
    }
    if (done) done(outcome);
  }
  Mode mode = Mode::answer;
  DragOutcome outcome = DragOutcome::ended;
  std::function<void(DragOutcome)> held;
  std::vector<std::string> drags;

 private:
  MainThreadRule threads_;
};

}  // namespace corvale::testing
