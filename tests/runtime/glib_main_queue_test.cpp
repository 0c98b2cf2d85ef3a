// The runtime's main queue on a real GLib main loop, without a display or a web engine.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "backend/gtk/main_loop.h"
#include "../unit/waits.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;

// Runs the default main context's loop until `done` holds, as gtk_main would (false after
// the hang guard).
template <typename Done>
bool run_loop_until(Done done) {
  return testing::turn_until(done, [] { g_main_context_iteration(nullptr, FALSE); });
}

// Runs what the loop has ready now (closures another thread has posted, say).
void run_ready_sources() {
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

TEST(GlibMainQueue, APostFromTheLoopRunsOnALaterTurn) {
  Runtime runtime(2);
  attach_to_glib_main_context(runtime.main());
  std::vector<int> order;
  // Inside a running loop, on its thread.
  using Context = std::pair<Runtime*, std::vector<int>*>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* context = static_cast<Context*>(data);
        EXPECT_TRUE(context->first->post_to_main([order = context->second] { order->push_back(2); }));
        context->second->push_back(1);
        return G_SOURCE_REMOVE;
      },
      new Context(&runtime, &order), [](gpointer data) { delete static_cast<Context*>(data); });
  ASSERT_TRUE(run_loop_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  runtime.main().close();
}

TEST(GlibMainQueue, ClosuresFromManyThreadsRunOnTheLoopThreadInTheirOrder) {
  Runtime runtime(4);
  attach_to_glib_main_context(runtime.main());
  constexpr int kThreads = 4;
  constexpr int kPosts = 500;
  std::mutex mutex;
  std::map<int, std::vector<int>> seen;
  std::atomic<int> off_loop = 0;
  std::atomic<int> ran = 0;
  const auto loop_thread = std::this_thread::get_id();
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPosts; ++i) {
        EXPECT_TRUE(runtime.post_to_main([&, t, i] {
          if (std::this_thread::get_id() != loop_thread) ++off_loop;
          std::lock_guard lock(mutex);
          seen[t].push_back(i);
          ++ran;
        }));
      }
    });
  }
  ASSERT_TRUE(run_loop_until([&] { return ran == kThreads * kPosts; }));
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(off_loop, 0);
  for (auto& [thread, values] : seen) {
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << thread;
  }
  runtime.main().close();
}

// Once the loop has ended, a worker's post is refused and never runs, neither on the
// worker (which could otherwise take the idle main context) nor later on the loop.
TEST(GlibMainQueue, AfterTheLoopEndedNothingRunsAnywhere) {
  Runtime runtime(2);
  attach_to_glib_main_context(runtime.main());
  std::atomic<bool> queued_ran = false;
  ASSERT_TRUE(runtime.post_to_main([&] { queued_ran = true; }));
  runtime.main().close();  // the loop ended with this closure still queued

  std::atomic<bool> late_ran = false;
  bool accepted = true;
  std::thread worker([&] { accepted = runtime.post_to_main([&] { late_ran = true; }); });
  worker.join();
  EXPECT_FALSE(accepted);
  run_ready_sources();
  EXPECT_FALSE(queued_ran);
  EXPECT_FALSE(late_ran);
  // A task waiting on the main thread is answered "nothing" at once.
  std::optional<int> answer = 1;
  std::thread asker([&] { answer = runtime.ask_main([] { return 2; }); });
  asker.join();
  EXPECT_EQ(answer, std::nullopt);
}

// Something started on the loop that answers from a later GLib source, as a dialog does;
// one that never answers is stopped on the loop thread at the limit, or when the loop ends.
TEST(GlibMainQueue, AwaitMainEndsWithTheAnswerTheLimitOrTheLoop) {
  Runtime runtime(1);
  attach_to_glib_main_context(runtime.main());
  const auto loop_thread = std::this_thread::get_id();
  std::atomic<int> stops = 0;
  std::atomic<bool> stopped_off_loop = false;
  std::vector<MainReply<int>> kept;  // loop thread
  auto start = [&](bool answers) {
    return [&, answers](MainReply<int> reply) {
      if (answers) {
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 20,
            [](gpointer held) -> gboolean {
              (*static_cast<MainReply<int>*>(held))(42);
              return G_SOURCE_REMOVE;
            },
            new MainReply<int>(reply), [](gpointer held) { delete static_cast<MainReply<int>*>(held); });
      } else {
        // Kept as a dialog keeps its callback: neither called nor let go.
        kept.push_back(reply);
      }
      return MainStop([&] {
        ++stops;
        if (std::this_thread::get_id() != loop_thread) stopped_off_loop = true;
      });
    };
  };
  auto wait_on_loop = [&](bool answers, std::optional<std::chrono::milliseconds> limit, bool end_loop) {
    std::optional<MainWait<int>> wait;
    std::atomic<bool> done = false;
    const std::size_t kept_before = kept.size();
    std::thread waiter([&] {
      wait = runtime.await_main<int>(start(answers), limit);
      done = true;
    });
    if (end_loop) {
      EXPECT_TRUE(run_loop_until([&] { return kept.size() > kept_before; }));  // the start ran; nothing answers
      runtime.main().close();
    }
    EXPECT_TRUE(run_loop_until([&] { return done.load(); }));
    waiter.join();
    run_ready_sources();  // what the waiter posted
    return wait;
  };

  auto answered = wait_on_loop(true, std::nullopt, false);
  EXPECT_EQ(answered->end, MainWaitEnd::answered);
  EXPECT_EQ(answered->answer, 42);
  EXPECT_EQ(stops, 0);

  // The limit is to pass once the start has run. On a busy machine it may pass before the
  // loop came round (then nothing starts), and the wait is tried again with a longer one.
  std::optional<MainWait<int>> expired;
  EXPECT_TRUE(testing::attempt_with_longer_limits(50ms, [&](std::chrono::milliseconds limit) {
    const std::size_t kept_before = kept.size();
    expired = wait_on_loop(false, limit, false);
    return kept.size() > kept_before;
  }));
  EXPECT_EQ(expired->end, MainWaitEnd::timed_out);
  EXPECT_EQ(stops, 1);

  EXPECT_EQ(wait_on_loop(false, std::nullopt, true)->end, MainWaitEnd::loop_ended);
  EXPECT_EQ(stops, 2);
  EXPECT_FALSE(stopped_off_loop);
}

}  // namespace
}  // namespace corvale
