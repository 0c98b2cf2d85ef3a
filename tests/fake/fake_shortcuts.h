// Fakes of the global-shortcut and drag seams: they record what was asked and answer what
// the test set.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/drag.h"
#include "platform/global_shortcuts.h"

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
    if (!failures.empty()) {
      ShortcutFailure failure = failures.front();
      failures.erase(failures.begin());
      return failure;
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

 private:
  class Listener final : public ShortcutListener {
   public:
    explicit Listener(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    ~Listener() override { *stopped_ = true; }

   private:
    std::shared_ptr<std::atomic<bool>> stopped_;
  };

  mutable std::mutex mutex_;
  std::vector<Started> started_;
};

class FakeDragSource final : public DragSource {
 public:
  void start_file_drag(AppWindow& window, const std::string& path, std::function<void(DragOutcome)> done) override {
    drags.push_back(window.label() + " " + path);
    if (done) done(outcome);
  }
  DragOutcome outcome = DragOutcome::ended;
  std::vector<std::string> drags;
};

}  // namespace corvale::testing
