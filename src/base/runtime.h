// The runtime toolkit: the main thread's queue, a pool of workers for command tasks and a
// separate pool for blocking file, dialog and shell work, so that a long wait never
// starves the workers.
//
// Thread rules: GTK and WebKit are called on the main thread only. Other threads reach it
// through post_to_main (fire and forget), ask_main (wait for an answer) or await_main
// (start something there that answers later: a dialog, a drag). Nobody holds a lock while
// waiting for the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvale {

// Closures waiting for the main thread. The platform's event loop runs them; the queue
// itself decides when that is allowed:
// - post() never runs the closure before it returns, on whatever thread it is called;
// - once the loop has ended (close()), nothing runs any more: what still waits for an
//   answer from the main thread hears of the end first (watch_end), closures still queued
//   are destroyed unrun on the main thread, and later posts are refused and kept, unrun,
//   until the queue itself goes (also on the main thread), so that nothing a closure owns
//   (a window, a pending page call) is released on a worker.
class MainQueue {
 public:
  // Constructed on the main thread, which it remembers.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // The platform's loop: `wake` asks the loop to call run_pending() on the main thread
  // soon. Any thread may call it; it must not run anything itself.
  void set_waker(std::function<void()> wake);

  // Any thread. Queues `fn` for the main thread. False when the loop has ended: `fn` will
  // then never run.
  bool post(std::function<void()> fn);

  // Main thread. Runs what is queued now (not what those closures post in turn, which
  // waits for the next turn). A closure that throws is dropped; the others still run.
  void run_pending();

  // Main thread, when the event loop has ended: runs the end watches, then drops what is
  // still queued.
  void close();

  // Main thread, while the loop runs: `on_end` runs once, on the main thread, when the
  // loop ends, unless it is withdrawn first. Gives the watch's number for unwatch_end.
  std::uint64_t watch_end(std::function<void()> on_end);
  // Any thread: the watch will not run (a watch that ran or was withdrawn is no matter).
  void unwatch_end(std::uint64_t watch);

  // Main thread, once no other thread posts any more: releases what was refused since
  // close() (unrun).
  void release_refused();

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  bool closed() const;

 private:
  const std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  std::deque<std::function<void()>> queued_;
  std::vector<std::function<void()>> refused_;  // posted after close; destroyed with the queue
  std::map<std::uint64_t, std::function<void()>> end_watches_;
  std::uint64_t next_watch_ = 1;
  bool closed_ = false;
};

// How a wait for something started on the main thread ended (Runtime::await_main).
enum class MainWaitEnd {
  answered,     // it answered
  not_started,  // the loop had ended before it could start
  dropped,      // its answer was let go unanswered: discarded unrun, or given up by the platform
  timed_out,    // no answer within the limit; it has been stopped
  loop_ended,   // the loop ended while it was open; it has been stopped
};

template <typename T>
struct MainWait {
  MainWaitEnd end = MainWaitEnd::dropped;
  std::optional<T> answer;  // with `answered` only
};

// Stops what was started on the main thread once nobody waits for its answer any more (it
// closes a dialog). Runs on the main thread; may be empty.
using MainStop = std::function<void()>;

namespace detail {
template <typename T>
class MainWaitState;
template <typename T>
struct DropUnanswered;
}  // namespace detail

// The answering end that await_main hands to what it starts. Copies share one answer: the
// first call counts; later calls, and calls after the wait ended, are dropped. When the
// last copy goes without having been called, the wait ends `dropped`. Main thread.
template <typename T>
class MainReply {
 public:
  void operator()(T value) const;

 private:
  friend class Runtime;
  explicit MainReply(std::shared_ptr<detail::DropUnanswered<T>> holder) : holder_(std::move(holder)) {}
  std::shared_ptr<detail::DropUnanswered<T>> holder_;
};

class ThreadPool {
 public:
  // Starts `initial` threads; grows up to `max_threads` while every thread is busy.
  ThreadPool(std::string name, std::size_t initial, std::size_t max_threads);
  ~ThreadPool();  // runs what is queued, then joins
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // A job that throws is dropped; the thread goes on with the next.
  void submit(std::function<void()> job);

 private:
  void start_thread();
  void run();

  std::string name_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// One worker per logical processor unless CORVALE_WORKER_THREADS names a count.
std::size_t runtime_worker_count();

// Blocking jobs that must run one at a time, in the order they were handed over (changes
// to files that other programs share too): the job running holds one thread of the
// blocking pool, the jobs waiting their turn hold none. Only a Runtime makes one
// (Runtime::make_lane) and it keeps it until it goes itself, so no lane is gone while the
// runtime may still run its jobs.
class BlockingLane {
 public:
  BlockingLane(const BlockingLane&) = delete;
  BlockingLane& operator=(const BlockingLane&) = delete;

 private:
  friend class Runtime;
  BlockingLane() = default;

  // Queues `job`; true when no drain runs, so the caller must start one.
  bool add(std::function<void()> job);
  // The drain's next job, or nothing once none is left or the runtime stops (the jobs
  // not begun then go unrun): the drain ends.
  std::function<void()> next(bool stopping);

  std::mutex mutex_;
  std::deque<std::function<void()>> waiting_;
  bool running_ = false;
};

// Tells blocking work that its runtime is shutting down, so that a wait on another
// program (a lock it keeps) ends then instead of holding up the end of the app.
class StopSignal {
 public:
  // Wakes every pause, now and later.
  void raise();
  bool raised() const;
  // Waits `length`: true when it has passed, false ("stop") once raised, at once or
  // mid-pause.
  bool pause(std::chrono::milliseconds length);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

class Runtime {
 public:
  // How long ask_main waits at most. The main loop answers at once; the bound only keeps a
  // worker from hanging when the loop stops mid-question.
  static constexpr std::chrono::seconds kMainAnswerWait{10};
  // The blocking pool starts one thread and adds one for each job that finds every thread
  // busy, up to this many; later jobs wait in its queue.
  static constexpr std::size_t kMaxBlockingThreads = 64;

  explicit Runtime(std::size_t workers = runtime_worker_count());
  ~Runtime() { shutdown(); }

  // Main thread, once the event loop has ended: stops the pauses of blocking work (pause),
  // closes the main queue (a task still waiting for the main thread is answered "nothing"
  // at once), drops the lanes' jobs not begun, finishes the other tasks still queued and
  // joins every thread. Later tasks are dropped unrun.
  void shutdown();

  // A lane of blocking jobs that this runtime owns; it lasts as long as the runtime. Any
  // thread.
  BlockingLane& make_lane();

  // Blocking work that waits on another program pauses here between its tries: true once
  // `length` has passed; false at once, or as soon as shutdown begins mid-pause: the work
  // is to give up, the app is ending.
  bool pause(std::chrono::milliseconds length) { return stop_.pause(length); }

  MainQueue& main() { return main_; }

  // Any thread; see MainQueue::post.
  bool post_to_main(std::function<void()> fn) { return main_.post(std::move(fn)); }

  // Runs `question` on the main thread and waits for its answer (on the main thread itself
  // it is answered at once), at most `limit`. Nothing when it cannot be posted, throws, or
  // is never run. Call it with no lock held.
  template <typename F>
  auto ask_main(F&& question, std::chrono::milliseconds limit = kMainAnswerWait)
      -> std::optional<std::invoke_result_t<F>>;

  // Starts something on the main thread that answers later (a dialog, a drag) and waits
  // for its answer, at most `limit` when one is given. `start(MainReply<T>)` runs on the
  // main thread, hands the reply on (to a dialog's callback) and gives the MainStop that
  // ends it early. The wait ends once, by the first of: the answer; the reply dropped
  // unanswered; the limit, after which it is stopped; the loop's end, at which it is
  // stopped too (a dialog still open when the app ends is closed). A late answer is
  // dropped. Blocking work: call it on the blocking pool, with no lock held, never on the
  // main thread (which it would wait for: it gives `not_started` there).
  template <typename T, typename Start>
  MainWait<T> await_main(Start start, std::optional<std::chrono::milliseconds> limit = std::nullopt);

  // Starts a command task on a worker. Any thread; once the runtime has shut down the
  // task is dropped unrun.
  void spawn(std::function<void()> task);

  // Starts a job on the one in-order lane: its jobs run one at a time, in the order they
  // were given, on a thread of their own (reading page calls for the main thread in the
  // order they came). Dropped unrun once the runtime has shut down.
  void spawn_in_order(std::function<void()> job);

  // Runs `work` on the blocking pool, then `then(result)` as a new task on a worker, with
  // `fallback` as the result when the work throws. Nothing waits: the caller goes on at
  // once, so a long wait (a dialog, the file manager) holds one blocking thread and never
  // a worker or the main thread. Once the runtime has shut down, what is left is dropped
  // unrun.
  template <typename R, typename F, typename Then>
  void run_blocking_then(R fallback, F&& work, Then&& then);

  // Runs `job` on the blocking pool once every job handed to `lane` before has ended. Any
  // thread. Once shutdown has begun, the lane's jobs not begun are dropped unrun (what
  // asked for them is ending), this one too.
  void run_blocking_in(BlockingLane& lane, std::function<void()> job);

  // run_blocking_then with the work run in `lane`.
  template <typename R, typename F, typename Then>
  void run_blocking_then_in(BlockingLane& lane, R fallback, F&& work, Then&& then) {
    run_blocking_in(lane, then_on_worker(std::move(fallback), std::forward<F>(work), std::forward<Then>(then)));
  }

  // Runs `task` on the one writer thread, after every task handed to it before: the save
  // road's disk work, in the order its calls arrived, without a worker waiting on it.
  void spawn_on_writer(std::function<void()> task);

  // Runs blocking work on the blocking pool and waits for its result. What the work
  // throws is thrown here. The caller's thread waits: for work of a moment only (a
  // command that waits on a person or another program uses run_blocking_then).
  template <typename F>
  auto run_blocking(F&& work) -> std::invoke_result_t<F>;

  // The same, with `fallback` as the result when the work throws.
  template <typename F, typename R = std::invoke_result_t<F>>
  R run_blocking_or(R fallback, F&& work) {
    try {
      return run_blocking(std::forward<F>(work));
    } catch (...) {
      return fallback;
    }
  }

 private:
  // Hands a job to the blocking pool; false once it has shut down.
  bool submit_blocking(std::function<void()> job);
  // Runs the lane's jobs until none is left waiting, or shutdown begins.
  void drain(BlockingLane& lane);
  // A blocking job that runs `work`, then `then(result)` as a new task on a worker.
  template <typename R, typename F, typename Then>
  std::function<void()> then_on_worker(R fallback, F&& work, Then&& then);
  bool submit_to(std::unique_ptr<ThreadPool> Runtime::*pool, std::function<void()> job);

  MainQueue main_;
  StopSignal stop_;
  // The lanes made by make_lane, declared before the pools so that they go after them.
  std::mutex lanes_mutex_;
  std::vector<std::unique_ptr<BlockingLane>> lanes_;
  // Guards the four pool handles, which shutdown() takes away while other threads may
  // still hand out jobs (a blocking job spawning its continuation).
  std::mutex pools_mutex_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<ThreadPool> writer_;
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> in_order_;
};

// ---------------------------------------------------------------------------------------

namespace detail {

// One await_main: its end and answer, the watch on the loop's end, and how to stop what
// was started.
template <typename T>
class MainWaitState {
 public:
  // Any thread. The first end counts: true when it is this one.
  bool settle(MainWaitEnd end, std::optional<T> answer = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (end_) return false;
    end_ = end;
    answer_ = std::move(answer);
    changed_.notify_all();
    return true;
  }

  // The waiting thread: the end, after at most `limit` (then `timed_out`), and the loop-end
  // watch to withdraw (0 for none).
  std::pair<MainWait<T>, std::uint64_t> wait(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    auto ended = [this] { return end_.has_value(); };
    if (!limit) {
      changed_.wait(lock, ended);
    } else if (!changed_.wait_for(lock, *limit, ended)) {
      end_ = MainWaitEnd::timed_out;
    }
    return {MainWait<T>{*end_, std::move(answer_)}, watch_};
  }

  // Main thread, before the start: watches the loop's end. False when the wait is over
  // already: then nothing starts.
  bool open(MainQueue& main, std::function<void()> on_end) {
    std::lock_guard lock(mutex_);
    if (end_) return false;
    watch_ = main.watch_end(std::move(on_end));
    return true;
  }

  // Main thread, after the start: keeps how to stop it, unless it has answered or let go
  // already (then `stop` goes unrun, here).
  void keep_stop(MainStop stop) {
    std::lock_guard lock(mutex_);
    if (!end_ || *end_ == MainWaitEnd::timed_out || *end_ == MainWaitEnd::loop_ended) stop_ = std::move(stop);
  }

  // Main thread.
  MainStop take_stop() {
    std::lock_guard lock(mutex_);
    return std::exchange(stop_, nullptr);
  }

  // Main thread, as the loop ends.
  void end_with_loop() {
    settle(MainWaitEnd::loop_ended);
    if (MainStop stop = take_stop()) stop();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<MainWaitEnd> end_;
  std::optional<T> answer_;
  std::uint64_t watch_ = 0;
  MainStop stop_;  // held and released on the main thread
};

// Shared by the copies of one MainReply: when the last goes unanswered, the wait ends
// `dropped`, and the stop is released unrun where the platform let go (the main thread).
template <typename T>
struct DropUnanswered {
  std::shared_ptr<MainWaitState<T>> state;
  explicit DropUnanswered(std::shared_ptr<MainWaitState<T>> s) : state(std::move(s)) {}
  DropUnanswered(const DropUnanswered&) = delete;
  DropUnanswered& operator=(const DropUnanswered&) = delete;
  ~DropUnanswered() {
    if (state->settle(MainWaitEnd::dropped)) (void)state->take_stop();
  }
};

}  // namespace detail

template <typename T>
void MainReply<T>::operator()(T value) const {
  if (!holder_) return;
  // Answered: what would have stopped it is released here, on the main thread.
  if (holder_->state->settle(MainWaitEnd::answered, std::move(value))) (void)holder_->state->take_stop();
}

template <typename T, typename Start>
MainWait<T> Runtime::await_main(Start start, std::optional<std::chrono::milliseconds> limit) {
  if (main_.on_main_thread()) return {MainWaitEnd::not_started, std::nullopt};
  using State = detail::MainWaitState<T>;
  auto state = std::make_shared<State>();
  MainReply<T> reply(std::make_shared<detail::DropUnanswered<T>>(state));
  bool posted = main_.post([this, state, start = std::move(start), reply = std::move(reply)]() mutable {
    std::weak_ptr<State> weak = state;
    if (!state->open(main_, [weak] {
          if (auto open = weak.lock()) open->end_with_loop();
        })) {
      return;  // the wait ended before the start came round: nothing starts
    }
    state->keep_stop(start(std::move(reply)));
  });
  if (!posted) {
    state->settle(MainWaitEnd::not_started);
    return {MainWaitEnd::not_started, std::nullopt};
  }
  std::pair<MainWait<T>, std::uint64_t> ended = state->wait(limit);
  const std::uint64_t watch = ended.second;
  if (ended.first.end != MainWaitEnd::timed_out) {
    if (watch != 0) main_.unwatch_end(watch);
    return std::move(ended.first);
  }
  // Stopped on the main thread, after the start if that still waits there. Should the
  // loop end first, its end watch stops it instead.
  (void)main_.post([this, state, watch] {
    if (watch != 0) main_.unwatch_end(watch);
    if (MainStop stop = state->take_stop()) stop();
  });
  return std::move(ended.first);
}

template <typename F>
auto Runtime::ask_main(F&& question, std::chrono::milliseconds limit) -> std::optional<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if (main_.on_main_thread()) {
    try {
      return std::optional<T>(question());
    } catch (...) {
      return std::nullopt;
    }
  }
  // A question that throws lets its reply go unanswered.
  auto asked = await_main<T>(
      [question = std::forward<F>(question)](MainReply<T> reply) mutable -> MainStop {
        reply(question());
        return {};
      },
      limit);
  return std::move(asked.answer);
}

template <typename F>
auto Runtime::run_blocking(F&& work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
  auto result = job->get_future();
  if (!submit_blocking([job] { (*job)(); })) throw std::runtime_error("the runtime has shut down");
  return result.get();
}

template <typename R, typename F, typename Then>
std::function<void()> Runtime::then_on_worker(R fallback, F&& work, Then&& then) {
  return [this, fallback = std::move(fallback), work = std::forward<F>(work),
          then = std::forward<Then>(then)]() mutable {
    std::optional<R> result;
    try {
      result.emplace(work());
    } catch (...) {
      result.emplace(std::move(fallback));
    }
    spawn([then = std::move(then), result = std::move(*result)]() mutable { then(std::move(result)); });
  };
}

template <typename R, typename F, typename Then>
void Runtime::run_blocking_then(R fallback, F&& work, Then&& then) {
  (void)submit_blocking(then_on_worker(std::move(fallback), std::forward<F>(work), std::forward<Then>(then)));
}

}  // namespace corvale
