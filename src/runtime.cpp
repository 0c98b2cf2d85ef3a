/*
 * Runs jobs from one mutex-guarded queue on ThreadPool threads, adding threads while queued jobs
 * outnumber idle ones, and sizes the Runtime's worker pool from the environment.
 */
#include "runtime.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace corvale {

ThreadPool::ThreadPool(std::string name, std::size_t initial, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(max_threads, 1)) {
  std::lock_guard lock(mutex_);
  // Starts between one and max_threads_ threads; initial 0 with max 64 starts one.
  for (std::size_t i = 0; i < std::clamp<std::size_t>(initial, 1, max_threads_); ++i) start_thread();
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Adds a thread only when queued jobs outnumber idle threads: two idle and three queued adds
    // one.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_) start_thread();
  }
  wake_.notify_one();
}

void ThreadPool::start_thread() {
  threads_.emplace_back([this] { run(); });
  // Linux thread names hold at most 15 bytes.
  pthread_setname_np(threads_.back().native_handle(), name_.substr(0, 15).c_str());
}

void ThreadPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    // Exits only once the queue is empty, so destruction waits for every queued job.
    if (jobs_.empty()) return;  // stopping with nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

std::size_t runtime_worker_count() {
  if (const char* text = std::getenv("CORVALE_WORKER_THREADS")) {
    std::size_t count = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, count);
    // Only a whole positive decimal counts; "8x" or "0" falls back to the processor count.
    if (ec == std::errc() && ptr == end && count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Runtime::Runtime()
    : workers_("corvale-worker", runtime_worker_count(), runtime_worker_count()),
      blocking_("corvale-blocking", 1, 64) {}

}  // namespace corvale
