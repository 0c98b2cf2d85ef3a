// The runtime toolkit: the main thread's queue, a pool of workers for command tasks and a
// separate pool for blocking file, dialog and shell work, so that a long wait never
// starves the workers.
//
// Thread rules: GTK and WebKit are called on the main thread only. Other threads reach it
// through post_to_main (fire and forget) or ask_main (wait for an answer). Nobody holds a
// lock while waiting for the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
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

namespace corvale {

// Closures waiting for the main thread. The platform's event loop runs them; the queue
// itself decides when that is allowed:
// - post() never runs the closure before it returns, on whatever thread it is called;
// - once the loop has ended (close()), nothing runs any more: closures still queued are
//   destroyed unrun on the main thread, and later posts are refused and kept, unrun, until
//   the queue itself goes (also on the main thread), so that nothing a closure owns (a
//   window, a pending page call) is released on a worker.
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

  // Main thread, when the event loop has ended.
  void close();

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
  bool closed_ = false;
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

class Runtime {
 public:
  // How long ask_main waits at most. The main loop answers at once; the bound only keeps a
  // worker from hanging when the loop stops mid-question.
  static constexpr std::chrono::seconds kMainAnswerWait{10};

  explicit Runtime(std::size_t workers = runtime_worker_count());
  ~Runtime() { shutdown(); }

  // Main thread, once the event loop has ended: closes the main queue (a task still
  // waiting for the main thread is answered "nothing" at once), finishes the tasks still
  // queued and joins every thread. Later tasks are dropped unrun.
  void shutdown();

  MainQueue& main() { return main_; }

  // Any thread; see MainQueue::post.
  bool post_to_main(std::function<void()> fn) { return main_.post(std::move(fn)); }

  // Runs `question` on the main thread and waits for its answer (on the main thread itself
  // it is answered at once). Nothing when it cannot be posted, throws, or is never run.
  // Call it with no lock held.
  template <typename F>
  auto ask_main(F&& question) -> std::optional<std::invoke_result_t<F>>;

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
  bool submit_to(std::unique_ptr<ThreadPool> Runtime::*pool, std::function<void()> job);

  MainQueue main_;
  // Guards the three pool handles, which shutdown() takes away while other threads may
  // still hand out jobs (a blocking job spawning its continuation).
  std::mutex pools_mutex_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<ThreadPool> writer_;
  std::unique_ptr<ThreadPool> workers_;
  std::unique_ptr<ThreadPool> in_order_;
};

// ---------------------------------------------------------------------------------------

namespace detail {

// One answer from the main thread; settled once, by the question or by its destruction.
template <typename T>
class MainAnswer {
 public:
  void settle(std::optional<T> value) {
    std::lock_guard lock(mutex_);
    if (settled_) return;
    settled_ = true;
    value_ = std::move(value);
    arrived_.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, limit, [this] { return settled_; })) return std::nullopt;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool settled_ = false;
  std::optional<T> value_;
};

// Settles the answer with nothing when the question is destroyed unrun.
template <typename T>
struct SettleOnDrop {
  std::shared_ptr<MainAnswer<T>> answer;
  explicit SettleOnDrop(std::shared_ptr<MainAnswer<T>> a) : answer(std::move(a)) {}
  SettleOnDrop(const SettleOnDrop&) = delete;
  SettleOnDrop& operator=(const SettleOnDrop&) = delete;
  ~SettleOnDrop() { answer->settle(std::nullopt); }
};

}  // namespace detail

template <typename F>
auto Runtime::ask_main(F&& question) -> std::optional<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  if (main_.on_main_thread()) {
    try {
      return std::optional<T>(question());
    } catch (...) {
      return std::nullopt;
    }
  }
  auto answer = std::make_shared<detail::MainAnswer<T>>();
  auto drop = std::make_shared<detail::SettleOnDrop<T>>(answer);
  bool posted = main_.post([answer, drop, question = std::forward<F>(question)]() mutable {
    try {
      answer->settle(std::optional<T>(question()));
    } catch (...) {
      answer->settle(std::nullopt);
    }
  });
  drop.reset();
  if (!posted) return std::nullopt;
  return answer->wait(kMainAnswerWait);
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
void Runtime::run_blocking_then(R fallback, F&& work, Then&& then) {
  (void)submit_blocking([this, fallback = std::move(fallback), work = std::forward<F>(work),
                         then = std::forward<Then>(then)]() mutable {
    std::optional<R> result;
    try {
      result.emplace(work());
    } catch (...) {
      result.emplace(std::move(fallback));
    }
    spawn([then = std::move(then), result = std::move(*result)]() mutable { then(std::move(result)); });
  });
}

}  // namespace corvale
