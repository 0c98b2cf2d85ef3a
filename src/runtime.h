// The asynchronous runtime: a pool of workers for command tasks and a separate pool for
// blocking file, dialog and shell work, so that a long wait never starves the workers.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace corvale {

class ThreadPool {
 public:
  // Starts `initial` threads; grows up to `max_threads` while every thread is busy.
  ThreadPool(std::string name, std::size_t initial, std::size_t max_threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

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
  Runtime();

  // Starts a command task on a worker.
  void spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

  // Runs blocking work on the blocking pool and waits for its result.
  template <typename F>
  auto run_blocking(F&& work) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
    auto result = job->get_future();
    blocking_.submit([job] { (*job)(); });
    return result.get();
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace corvale
