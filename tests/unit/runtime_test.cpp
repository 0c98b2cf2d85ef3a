#include "base/runtime.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridge/reply_channel.h"
#include "unit/waits.h"

namespace corvale {
namespace {

using namespace std::chrono_literals;
using testing::kHangGuard;
using testing::Wakes;

// Records the thread that destroys it.
struct ReleaseWitness {
  std::thread::id* released_on;
  explicit ReleaseWitness(std::thread::id* where) : released_on(where) {}
  ~ReleaseWitness() { *released_on = std::this_thread::get_id(); }
};

TEST(MainQueue, APostFromTheMainThreadRunsOnALaterTurnNeverInside) {
  MainQueue queue;
  int wakes = 0;
  queue.set_waker([&wakes] { ++wakes; });
  std::vector<int> order;
  ASSERT_TRUE(queue.post([&] {
    order.push_back(1);
    // Posted while the queue runs: waits for the next turn.
    EXPECT_TRUE(queue.post([&] { order.push_back(3); }));
  }));
  order.push_back(0);  // the closure has not run inside post()
  EXPECT_EQ(order, std::vector<int>{0});
  queue.run_pending();
  order.push_back(2);
  queue.run_pending();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(wakes, 2);  // one wake-up per batch
}

TEST(MainQueue, AClosureThatThrowsDoesNotStopTheOthers) {
  MainQueue queue;
  int ran = 0;
  (void)queue.post([] { throw std::runtime_error("closure failed"); });
  (void)queue.post([&ran] { ++ran; });
  queue.run_pending();
  EXPECT_EQ(ran, 1);
}

// Once the loop has ended nothing runs any more, least of all on the thread that posts;
// what a refused closure owns is released on the main thread, not on the worker.
TEST(MainQueue, AfterTheLoopEndedPostsAreRefusedAndNeverRunOnTheWorker) {
  std::thread::id queued_released;
  std::thread::id refused_released;
  std::atomic<bool> ran = false;
  {
    MainQueue queue;
    (void)queue.post([witness = std::make_shared<ReleaseWitness>(&queued_released), &ran] { ran = true; });
    queue.close();
    EXPECT_EQ(queued_released, std::this_thread::get_id()) << "queued closures go unrun, on the main thread";
    bool accepted = true;
    std::thread worker([&] {
      accepted = queue.post([witness = std::make_shared<ReleaseWitness>(&refused_released), &ran] { ran = true; });
    });
    worker.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(refused_released, std::thread::id()) << "kept until the queue goes";
    queue.run_pending();
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(refused_released, std::this_thread::get_id());
}

TEST(Runtime, AskMainIsAnsweredByTheMainThread) {
  Runtime runtime(2);
  // On the main thread itself the question is answered at once.
  EXPECT_EQ(runtime.ask_main([] { return 7; }), 7);

  std::optional<std::thread::id> answered_on;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    answered_on = runtime.ask_main([] { return std::this_thread::get_id(); }, kHangGuard);
    done = true;
  });
  EXPECT_TRUE(testing::turn_until([&done] { return done.load(); }, [&runtime] { runtime.main().run_pending(); }));
  worker.join();
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Runtime, AskMainGivesNothingForAThrowingQuestionOrAnEndedLoop) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.ask_main([]() -> int { throw std::runtime_error("no"); }), std::nullopt);

  // A question still queued when the loop ends is answered "nothing" at once, without
  // waiting out the bound: here one longer than the test waits.
  Wakes wakes(runtime.main());
  auto answer = std::make_shared<std::promise<std::optional<int>>>();
  auto answered = answer->get_future();
  std::thread worker([&runtime, answer] { answer->set_value(runtime.ask_main([] { return 5; }, 2 * kHangGuard)); });
  EXPECT_TRUE(wakes.reach(1)) << "the question was never queued";
  runtime.main().close();
  EXPECT_EQ(answered.wait_for(kHangGuard), std::future_status::ready) << "the end did not end the wait";
  worker.join();
  EXPECT_EQ(answered.get(), std::nullopt);
  EXPECT_EQ(runtime.ask_main([] { return 5; }), 5) << "the main thread can still answer itself";
  std::optional<int> late = 1;
  std::thread after([&] { late = runtime.ask_main([] { return 6; }); });
  after.join();
  EXPECT_EQ(late, std::nullopt);
}

TEST(Runtime, BlockingWorkReturnsItsValueOrTheFallback) {
  Runtime runtime(1);
  EXPECT_EQ(runtime.run_blocking([] { return 3; }), 3);
  EXPECT_THROW(runtime.run_blocking([]() -> int { throw std::runtime_error("disk"); }), std::runtime_error);
  EXPECT_EQ(runtime.run_blocking_or(-1, []() -> int { throw std::runtime_error("disk"); }), -1);
}

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Blocking work handed over with its continuation holds no worker while it waits: with one
// worker, other tasks run meanwhile; the continuation then runs on a worker. The promises
// belong to the tasks, so a task still running after a failed wait touches no finished test.
TEST(Runtime, BlockingWorkWithAContinuationLeavesTheWorkersFree) {
  Runtime runtime(1);
  std::promise<void> go_on;
  std::shared_future<void> gate = go_on.get_future().share();
  auto continued = std::make_shared<std::promise<std::pair<int, std::string>>>();
  auto result = continued->get_future();
  runtime.spawn([&runtime, gate, continued] {
    runtime.run_blocking_then(
        -1,
        [gate] {
          gate.wait();
          return 7;
        },
        [continued](int value) { continued->set_value({value, thread_name()}); });
  });
  auto other = std::make_shared<std::promise<void>>();
  auto other_ran = other->get_future();
  runtime.spawn([other] { other->set_value(); });
  EXPECT_EQ(other_ran.wait_for(kHangGuard), std::future_status::ready) << "the only worker was held";
  go_on.set_value();
  ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(result.get(), std::make_pair(7, std::string("corvale-worker")));

  auto fell_back = std::make_shared<std::promise<int>>();
  auto fallback = fell_back->get_future();
  runtime.run_blocking_then(
      -1, []() -> int { throw std::runtime_error("disk"); }, [fell_back](int value) { fell_back->set_value(value); });
  ASSERT_EQ(fallback.wait_for(kHangGuard), std::future_status::ready);
  EXPECT_EQ(fallback.get(), -1);

  // Once shut down nothing runs any more, and nothing waits.
  runtime.shutdown();
  std::atomic<bool> ran = false;
  runtime.run_blocking_then(0, [] { return 1; }, [&ran](int) { ran = true; });
  runtime.spawn_in_order([&ran] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Runtime, AThrowingTaskLeavesItsWorkerRunning) {
  Runtime runtime(1);
  runtime.spawn([] { throw std::runtime_error("task failed"); });
  std::atomic<bool> ran = false;
  runtime.spawn([&ran] { ran = true; });
  runtime.shutdown();  // finishes what is queued
  EXPECT_TRUE(ran);
}

// ---------------------------------------------------------------------------------------
// Lanes, and blocking work as the runtime ends

// Only a runtime makes a lane, which it keeps until it goes itself: nobody else can make,
// copy or move one, so no lane is gone while its runtime may still drain it.
static_assert(!std::is_default_constructible_v<BlockingLane>);
static_assert(!std::is_copy_constructible_v<BlockingLane>);
static_assert(!std::is_move_constructible_v<BlockingLane>);

// What a lane's jobs did: how many ran, and how many were let go (captured state released).
struct LaneLog {
  std::atomic<int> ran = 0;
  std::atomic<int> released = 0;
};

// Held by a job: counts the release of what the job captured.
struct CountsRelease {
  std::atomic<int>* released;
  explicit CountsRelease(std::atomic<int>* count) : released(count) {}
  ~CountsRelease() { ++*released; }
};

std::function<void()> counted_job(const std::shared_ptr<LaneLog>& log) {
  return [log, held = std::make_shared<CountsRelease>(&log->released)] { ++log->ran; };
}

// The app ends while a lane's job waits on another program: its pause ends at once, and
// the jobs queued behind it, whose callers are ending, are let go unrun, also one handed
// over after the end.
TEST(BlockingLane, ShutdownEndsThePauseOfTheJobRunningAndDropsThoseNotBegun) {
  Runtime runtime(1);
  BlockingLane& lane = runtime.make_lane();
  auto log = std::make_shared<LaneLog>();
  std::promise<void> began;
  std::future<void> first_began = began.get_future();
  std::optional<bool> first_paused;  // read once shutdown has joined the job's thread
  runtime.run_blocking_in(lane, [&] {
    began.set_value();
    first_paused = runtime.pause(kHangGuard);
  });
  constexpr int kQueued = 5;
  for (int i = 0; i < kQueued; ++i) runtime.run_blocking_in(lane, counted_job(log));
  ASSERT_EQ(first_began.wait_for(kHangGuard), std::future_status::ready);

  runtime.shutdown();
  EXPECT_EQ(first_paused, false) << "the pause ran on past the shutdown";
  EXPECT_EQ(log->ran, 0);
  EXPECT_EQ(log->released, kQueued);

  runtime.run_blocking_in(lane, counted_job(log));
  EXPECT_EQ(log->ran, 0);
  EXPECT_EQ(log->released, kQueued + 1);
  EXPECT_FALSE(runtime.pause(kHangGuard)) << "a pause after the end says stop at once";
}

// Only lanes let their queued jobs go: the writer still finishes what was handed to it
// before the end, after its running job's pause has ended.
TEST(BlockingLane, TheWriterStillFinishesItsQueueAtShutdown) {
  Runtime runtime(1);
  EXPECT_TRUE(runtime.pause(0ms)) << "before the end a pause runs its length";
  std::promise<void> began;
  std::future<void> first_began = began.get_future();
  std::optional<bool> first_paused;
  bool second_ran = false;  // both read once shutdown has joined the writer
  runtime.spawn_on_writer([&] {
    began.set_value();
    first_paused = runtime.pause(kHangGuard);
  });
  runtime.spawn_on_writer([&second_ran] { second_ran = true; });
  ASSERT_EQ(first_began.wait_for(kHangGuard), std::future_status::ready);
  runtime.shutdown();
  EXPECT_EQ(first_paused, false);
  EXPECT_TRUE(second_ran);
}

// ---------------------------------------------------------------------------------------
// Waiting for something started on the main thread (a dialog, a drag)

// One await_main from a thread of its own, while this thread plays the main thread: the
// start keeps its reply and hands out a stop that records where it ran and was released.
class MainWaitProbe {
 public:
  MainWaitProbe(Runtime& runtime, std::optional<std::chrono::milliseconds> limit) : runtime_(runtime) {
    waiter_ = std::thread([this, limit] {
      MainWait<int> wait = runtime_.await_main<int>(
          [this](MainReply<int> given) {
            started_on = std::this_thread::get_id();
            reply = given;
            return MainStop([this, witness = std::make_shared<ReleaseWitness>(&stop_released_on)] {
              ++stops;
              stopped_on = std::this_thread::get_id();
            });
          },
          limit);
      std::lock_guard lock(mutex_);
      result_ = std::move(wait);
    });
  }
  ~MainWaitProbe() {
    if (waiter_.joinable()) waiter_.join();
  }

  // Plays the main thread until `ready` holds (false after kHangGuard).
  template <typename Ready>
  bool pump_until(Ready ready) {
    return testing::turn_until(ready, [this] { runtime_.main().run_pending(); });
  }
  // Plays the main thread until the start has run, or the wait has ended without it (its
  // limit passed before the main thread came round); true in the first case.
  bool started() {
    pump_until([this] { return started_on != std::thread::id() || ended(); });
    return started_on != std::thread::id();
  }
  // The wait's end, once the waiter has it; then one more turn for what it posted.
  std::optional<MainWait<int>> end() {
    bool ended = pump_until([this] { return this->ended(); });
    waiter_.join();
    runtime_.main().run_pending();
    if (!ended) return std::nullopt;
    return result_;
  }

  std::optional<MainReply<int>> reply;  // the main thread's
  std::thread::id started_on;
  int stops = 0;
  std::thread::id stopped_on;
  std::thread::id stop_released_on;

 private:
  bool ended() {
    std::lock_guard lock(mutex_);
    return result_.has_value();
  }

  Runtime& runtime_;
  std::mutex mutex_;
  std::optional<MainWait<int>> result_;
  std::thread waiter_;
};

// Every road ends the wait once; what was started is stopped when nobody waits for it any
// more and was not answered; its stop runs and is released on the main thread.
TEST(AwaitMain, EachRoadEndsTheWaitOnceAndStopsWhatIsLeftOpen) {
  struct Case {
    std::string road;
    std::optional<std::chrono::milliseconds> limit;
    std::function<void(Runtime&, MainWaitProbe&)> main_thread;
    MainWaitEnd end;
    std::optional<int> answer;
    int stops;
  };
  const std::vector<Case> cases = {
      {"answered later, once", kHangGuard,
       [](Runtime&, MainWaitProbe& probe) {
         (*probe.reply)(7);
         (*probe.reply)(8);
       },
       MainWaitEnd::answered, 7, 0},
      {"the reply let go unanswered", std::nullopt, [](Runtime&, MainWaitProbe& probe) { probe.reply.reset(); },
       MainWaitEnd::dropped, std::nullopt, 0},
      {"no answer within the limit", 50ms, [](Runtime&, MainWaitProbe&) {}, MainWaitEnd::timed_out, std::nullopt, 1},
      {"the loop ends while it is open", std::nullopt, [](Runtime& runtime, MainWaitProbe&) { runtime.main().close(); },
       MainWaitEnd::loop_ended, std::nullopt, 1},
  };
  const auto main_thread = std::this_thread::get_id();
  // False when the limit passed before the start came round: then nothing started.
  auto run = [&main_thread](const Case& c, std::optional<std::chrono::milliseconds> limit) {
    Runtime runtime(1);
    MainWaitProbe probe(runtime, limit);
    if (!probe.started()) {
      auto wait = probe.end();
      EXPECT_TRUE(limit && wait && wait->end == MainWaitEnd::timed_out) << "ended without starting";
      return false;
    }
    EXPECT_EQ(probe.started_on, main_thread);
    c.main_thread(runtime, probe);
    auto wait = probe.end();
    EXPECT_TRUE(wait.has_value()) << "the wait did not end";
    if (!wait) return true;
    EXPECT_EQ(wait->end, c.end);
    EXPECT_EQ(wait->answer, c.answer);
    EXPECT_EQ(probe.stops, c.stops);
    if (c.stops > 0) {
      EXPECT_EQ(probe.stopped_on, main_thread);
    }
    if (probe.reply) (*probe.reply)(9);  // a late answer changes nothing
    EXPECT_EQ(probe.stops, c.stops);
    probe.reply.reset();
    EXPECT_EQ(probe.stop_released_on, main_thread);
    return true;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    if (c.limit) {
      auto attempt = [&run, &c](std::chrono::milliseconds limit) { return run(c, limit); };
      EXPECT_TRUE(testing::attempt_with_longer_limits(*c.limit, attempt));
    } else {
      EXPECT_TRUE(run(c, std::nullopt));
    }
  }
}

TEST(AwaitMain, AStartThatCannotRunEndsTheWaitAtOnce) {
  Runtime runtime(1);
  auto never = [](MainReply<int> reply) {
    reply(1);
    return MainStop();
  };
  // The main thread would wait for itself.
  EXPECT_EQ(runtime.await_main<int>(never).end, MainWaitEnd::not_started);

  // The limit passed before the main thread came round: nothing starts any more.
  bool ran = false;
  std::optional<MainWait<int>> expired;
  std::thread slow([&] {
    expired = runtime.await_main<int>(
        [&ran](MainReply<int>) {
          ran = true;
          return MainStop();
        },
        10ms);
  });
  slow.join();
  runtime.main().run_pending();
  runtime.main().run_pending();
  EXPECT_FALSE(ran);
  EXPECT_EQ(expired->end, MainWaitEnd::timed_out);

  // Still queued when the loop ends: discarded unrun, its reply with it.
  std::optional<MainWait<int>> queued;
  Wakes wakes(runtime.main());
  std::thread waiter([&] { queued = runtime.await_main<int>(never); });
  EXPECT_TRUE(wakes.reach(1)) << "the start was never queued";
  runtime.main().close();
  waiter.join();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->end, MainWaitEnd::dropped);
  EXPECT_EQ(queued->answer, std::nullopt);

  // Once the loop has ended nothing is posted.
  std::optional<MainWait<int>> late;
  std::thread after([&] { late = runtime.await_main<int>(never); });
  after.join();
  EXPECT_EQ(late->end, MainWaitEnd::not_started);
}

// ---------------------------------------------------------------------------------------
// The reply side of a page call

struct Delivered {
  std::mutex mutex;
  std::vector<std::string> replies;
  std::thread::id delivered_on;
  std::thread::id released_on;
};

class RecordingTarget final : public ReplyTarget {
 public:
  explicit RecordingTarget(Delivered& delivered) : delivered_(delivered) {}
  ~RecordingTarget() override {
    std::lock_guard lock(delivered_.mutex);
    delivered_.released_on = std::this_thread::get_id();
  }
  void deliver(Reply reply) override {
    std::lock_guard lock(delivered_.mutex);
    delivered_.delivered_on = std::this_thread::get_id();
    auto* rejection = std::get_if<Rejection>(&reply);
    delivered_.replies.push_back(rejection ? rejection->message : dump_json(std::get<Json>(reply)));
  }

 private:
  Delivered& delivered_;
};

TEST(MainThreadReply, SettlesOnceOnTheMainThread) {
  MainQueue main;
  Delivered delivered;
  {
    auto reply = std::make_shared<MainThreadReply>(main, "desktop_state", std::make_unique<RecordingTarget>(delivered));
    std::thread worker([reply] {
      reply->send(Json(1));
      reply->send(Json(2));  // a second answer is dropped
    });
    worker.join();
  }
  EXPECT_TRUE(delivered.replies.empty()) << "nothing is delivered off the main thread";
  main.run_pending();
  EXPECT_EQ(delivered.replies, std::vector<std::string>{"1"});
  EXPECT_EQ(delivered.delivered_on, std::this_thread::get_id());
  EXPECT_EQ(delivered.released_on, std::this_thread::get_id());
}

// Sent from the main thread, a reply leaves at once: no loop turn between a body and its answer.
TEST(MainThreadReply, ASendOnTheMainThreadDeliversAtOnce) {
  MainQueue main;
  Delivered delivered;
  auto reply = std::make_shared<MainThreadReply>(main, "write_download", std::make_unique<RecordingTarget>(delivered));
  reply->send(Json(65536));
  EXPECT_EQ(delivered.replies, std::vector<std::string>{"65536"});
  EXPECT_EQ(delivered.released_on, std::this_thread::get_id()) << "the target is released once delivered";
  reply->send(Json(1));
  reply.reset();
  main.run_pending();
  EXPECT_EQ(delivered.replies, std::vector<std::string>{"65536"}) << "one answer, whatever follows";
}

// A call released unanswered on a worker still settles, from the main thread.
TEST(MainThreadReply, ACallReleasedUnansweredOnAWorkerIsStillAnswered) {
  MainQueue main;
  Delivered delivered;
  auto reply = std::make_shared<MainThreadReply>(main, "begin_download", std::make_unique<RecordingTarget>(delivered));
  std::thread worker([reply = std::move(reply)]() mutable { reply.reset(); });
  worker.join();
  main.run_pending();
  EXPECT_EQ(delivered.replies, std::vector<std::string>{"Command begin_download was not answered"});
  EXPECT_EQ(delivered.delivered_on, std::this_thread::get_id());
  EXPECT_EQ(delivered.released_on, std::this_thread::get_id());
}

TEST(DumpJson, TextThatIsNotUtf8NeverFailsAReply) {
  Json value = {{"name", std::string("photo-\xff.png")}};
  EXPECT_EQ(dump_json(value), "{\"name\":\"photo-\xEF\xBF\xBD.png\"}");
}

}  // namespace
}  // namespace corvale
