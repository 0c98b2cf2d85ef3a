/*
 * Drives ThreadedShortcuts over a fake desktop backend. A listener is started with a request of
 * key combinations, and presses on the fake reach the handler by index, from the listener's
 * thread. Dropping the listener must let go of every grab. Failures and late answers must come
 * back as a ShortcutFailure without leaving any combination held.
 */
#include "platform/hotkey_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake/fake_hotkey_backend.h"
#include "unit/waits.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::FakeHotkeyBackend;
using testing::kHangGuard;
using Combos = std::vector<FakeHotkeyBackend::Combo>;

// Collects the presses a listener reports, from its thread.
struct Presses {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> seen;

  // The handler runs on the listener's thread, so each index is appended under the mutex and
  // waiters are woken.
  std::function<void(std::size_t)> handler() {
    return [this](std::size_t index) {
      std::lock_guard lock(mutex);
      seen.push_back(index);
      changed.notify_all();
    };
  }
  // Returns whatever was seen once count is reached or kHangGuard passes, so a missing press shows
  // as a short vector rather than a hung test.
  std::vector<std::size_t> wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, kHangGuard, [&] { return seen.size() >= count; });
    return seen;
  }
};

ShortcutRequest request(std::initializer_list<FakeHotkeyBackend::Combo> combos,
                        std::function<void(std::size_t)> on_press = nullptr,
                        std::chrono::milliseconds wait = kHangGuard) {
  ShortcutRequest r;
  r.thread_name = "corvale-hotkeys";
  // Every combination gets the same id and description; only the order matters, since presses are
  // reported by position.
  for (auto [modifiers, key] : combos) r.combos.push_back({modifiers, key, "id", "what"});
  r.on_press = std::move(on_press);
  r.answer_wait = wait;
  return r;
}

class HotkeyThreads : public ::testing::Test {
 protected:
  std::shared_ptr<FakeHotkeyBackend> desktop_ = std::make_shared<FakeHotkeyBackend>();
  // desktop_ is declared first, so it exists when shortcuts_ is built over it.
  ThreadedShortcuts shortcuts_{desktop_};
};

TEST_F(HotkeyThreads, ReportsPressesByIndexAndLetsGoWhenDropped) {
  Presses presses;
  auto started = shortcuts_.start_listener(request({{3, 0x4D}, {7, 0x46}}, presses.handler()));
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<ShortcutListener>>(started));
  EXPECT_EQ(desktop_->held(), (Combos{{3, 0x4D}, {7, 0x46}}));
  EXPECT_TRUE(desktop_->press({7, 0x46}));
  EXPECT_TRUE(desktop_->press({3, 0x4D}));
  // The press of {7, 0x46} comes first and is index 1, the second combination; {3, 0x4D} is index
  // 0.
  EXPECT_EQ(presses.wait_for(2), (std::vector<std::size_t>{1, 0}));

  // Assigning a failure to the variant destroys the listener it held, which must ungrab both
  // combinations.
  started = ShortcutFailure::no_answer;  // drops the listener
  EXPECT_EQ(desktop_->held(), Combos{});
  EXPECT_EQ(desktop_->thread_names(), std::vector<std::string>{"corvale-hotkeys"});
}

TEST_F(HotkeyThreads, FailuresAreReportedAndLeaveNothingGrabbed) {
  struct Case {
    const char* what;
    void (*arrange)(FakeHotkeyBackend&);
    ShortcutFailure failure;
  };
  const Case cases[] = {
      {"second combination held by another program", [](FakeHotkeyBackend& d) { d.hold_elsewhere({7, 0x46}); },
       ShortcutFailure::in_use},
      {"no desktop to connect to", [](FakeHotkeyBackend& d) { d.fail_connect(ShortcutFailure::unavailable); },
       ShortcutFailure::unavailable},
      {"the thread ends without answering", [](FakeHotkeyBackend& d) { d.throw_on_connect(); },
       ShortcutFailure::no_answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto desktop = std::make_shared<FakeHotkeyBackend>();
    // Each case gets its own backend, so a failure arranged for one cannot carry into the next.
    c.arrange(*desktop);
    ThreadedShortcuts shortcuts(desktop);
    // A wait longer than the test's guard: only the thread's answer or end stops it in time.
    auto began = std::chrono::steady_clock::now();
    auto started = shortcuts.start_listener(request({{3, 0x4D}, {7, 0x46}}, nullptr, 2 * kHangGuard));
    ASSERT_TRUE(std::holds_alternative<ShortcutFailure>(started));
    EXPECT_EQ(std::get<ShortcutFailure>(started), c.failure);
    EXPECT_LT(std::chrono::steady_clock::now() - began, kHangGuard) << "answered, not timed out";
    EXPECT_EQ(desktop->held(), Combos{});
  }
}

TEST_F(HotkeyThreads, AnAnswerAfterTheWaitIsRefusedAndTheLateListenerLetsGo) {
  // Grabs block until let_grabs_go, so the listener cannot answer within the 100ms wait.
  desktop_->stall_grabs();
  auto began = std::chrono::steady_clock::now();
  auto started = shortcuts_.start_listener(request({{7, 0x44}}, nullptr, 100ms));
  ASSERT_TRUE(std::holds_alternative<ShortcutFailure>(started));
  EXPECT_EQ(std::get<ShortcutFailure>(started), ShortcutFailure::no_answer);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 100ms);

  // The thread grabs after its starter gave up: it must not keep the combination...
  desktop_->let_grabs_go();
  // Waits for the late listener's thread to close what it opened before the grabs are checked.
  EXPECT_TRUE(desktop_->wait_all_closed());
  EXPECT_EQ(desktop_->held(), Combos{});
  // ...so a new listener gets it.
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ShortcutListener>>(
      shortcuts_.start_listener(request({{7, 0x44}}))));
}

}  // namespace
}  // namespace corvale
