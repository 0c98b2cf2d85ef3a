#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace corvale {

// ---------------------------------------------------------------------------------------
// MainQueue

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
  // What was refused after the loop ended goes here, on the main thread, unrun.
  std::vector<std::function<void()>> refused;
  std::deque<std::function<void()>> queued;
  {
    std::lock_guard lock(mutex_);
    refused.swap(refused_);
    queued.swap(queued_);
  }
}

void MainQueue::set_waker(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

bool MainQueue::post(std::function<void()> fn) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      refused_.push_back(std::move(fn));
      return false;
    }
    queued_.push_back(std::move(fn));
    // One wake-up per batch: the loop runs everything queued when it comes round.
    if (queued_.size() == 1) wake = wake_;
  }
  if (wake) wake();
  return true;
}

void MainQueue::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    batch.swap(queued_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (...) {
      // A posted closure failing is its own business; the loop and the others go on.
    }
    fn = nullptr;  // released here, on the main thread
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  std::map<std::uint64_t, std::function<void()>> ending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queued_);
    ending.swap(end_watches_);
  }
  // Outside the lock: what still waits for an answer hears of the end (a dialog that is
  // still open closes); then what never ran is destroyed, which may post (and be refused).
  for (auto& [watch, on_end] : ending) {
    try {
      on_end();
    } catch (...) {
      // One watch failing does not keep the others from the end.
    }
  }
  ending.clear();
  dropped.clear();
}

std::uint64_t MainQueue::watch_end(std::function<void()> on_end) {
  std::lock_guard lock(mutex_);
  std::uint64_t watch = next_watch_++;
  end_watches_.emplace(watch, std::move(on_end));
  return watch;
}

void MainQueue::unwatch_end(std::uint64_t watch) {
  std::function<void()> withdrawn;
  std::lock_guard lock(mutex_);
  auto found = end_watches_.find(watch);
  if (found == end_watches_.end()) return;
  withdrawn = std::move(found->second);
  end_watches_.erase(found);
}

void MainQueue::release_refused() {
  std::vector<std::function<void()>> refused;
  {
    std::lock_guard lock(mutex_);
    refused.swap(refused_);
  }
}

bool MainQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

// ---------------------------------------------------------------------------------------
// ThreadPool

ThreadPool::ThreadPool(std::string name, std::size_t initial, std::size_t max_threads)
    : name_(std::move(name)), max_threads_(std::max<std::size_t>(max_threads, 1)) {
  std::lock_guard lock(mutex_);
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
    if (jobs_.empty()) return;  // stopping with nothing left to do
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Command bodies have their own boundary; anything else thrown ends only its job.
    }
    job = nullptr;
    lock.lock();
  }
}

// ---------------------------------------------------------------------------------------
// BlockingLane, StopSignal

bool BlockingLane::add(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(job));
  if (running_) return false;  // the running drain takes it
  running_ = true;
  return true;
}

std::function<void()> BlockingLane::next(bool stopping) {
  std::deque<std::function<void()>> dropped;  // destroyed once the lock is let go
  std::lock_guard lock(mutex_);
  if (stopping) dropped.swap(waiting_);
  if (waiting_.empty()) {
    running_ = false;
    return nullptr;
  }
  std::function<void()> job = std::move(waiting_.front());
  waiting_.pop_front();
  return job;
}

void StopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    raised_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool StopSignal::pause(std::chrono::milliseconds length) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, length, [this] { return raised_; });
}

std::size_t runtime_worker_count() {
  if (const char* text = std::getenv("CORVALE_WORKER_THREADS")) {
    std::size_t count = 0;
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, count);
    if (ec == std::errc() && ptr == end && count > 0) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// ---------------------------------------------------------------------------------------
// Runtime

Runtime::Runtime(std::size_t workers)
    : blocking_(std::make_unique<ThreadPool>("corvale-blocking", 1, kMaxBlockingThreads)),
      writer_(std::make_unique<ThreadPool>("corvale-writer", 1, 1)),
      workers_(std::make_unique<ThreadPool>("corvale-worker", workers, workers)),
      in_order_(std::make_unique<ThreadPool>("corvale-in-order", 1, 1)) {}

// Hands a job to `pool` unless shutdown has taken it; a refused job is released after
// the lock, since its end may hand out jobs.
bool Runtime::submit_to(std::unique_ptr<ThreadPool> Runtime::*pool, std::function<void()> job) {
  std::function<void()> dropped;
  std::lock_guard lock(pools_mutex_);
  if (!(this->*pool)) {
    dropped = std::move(job);
    return false;
  }
  (this->*pool)->submit(std::move(job));
  return true;
}

void Runtime::spawn(std::function<void()> task) { (void)submit_to(&Runtime::workers_, std::move(task)); }

void Runtime::spawn_on_writer(std::function<void()> task) { (void)submit_to(&Runtime::writer_, std::move(task)); }

void Runtime::spawn_in_order(std::function<void()> job) { (void)submit_to(&Runtime::in_order_, std::move(job)); }

bool Runtime::submit_blocking(std::function<void()> job) { return submit_to(&Runtime::blocking_, std::move(job)); }

BlockingLane& Runtime::make_lane() {
  std::lock_guard lock(lanes_mutex_);
  lanes_.push_back(std::unique_ptr<BlockingLane>(new BlockingLane()));  // its constructor is ours only
  return *lanes_.back();
}

void Runtime::run_blocking_in(BlockingLane& lane, std::function<void()> job) {
  if (stop_.raised()) return;  // `job` goes unrun, here
  if (!lane.add(std::move(job))) return;
  if (submit_blocking([this, &lane] { drain(lane); })) return;
  // The pool is gone: what the lane holds goes unrun.
  (void)lane.next(true);
}

void Runtime::drain(BlockingLane& lane) {
  while (std::function<void()> job = lane.next(stop_.raised())) {
    try {
      job();
    } catch (...) {
      // Dropped, as the pool drops a job that throws; the lane goes on.
    }
  }
}

void Runtime::shutdown() {
  // First, so that a job pausing on another program gives up while the rest winds down.
  stop_.raise();
  if (main_.on_main_thread()) main_.close();
  // Each pool is taken away under the lock and joined outside it, in this order: the
  // in-order lane hands calls to the workers; the workers' tasks may still wait for
  // blocking work; blocking work hands its continuations to the workers, which are gone
  // by then (those are dropped, and their calls answered "not answered").
  auto take = [this](std::unique_ptr<ThreadPool>& pool) {
    std::lock_guard lock(pools_mutex_);
    return std::move(pool);
  };
  take(in_order_).reset();
  take(workers_).reset();
  take(writer_).reset();
  take(blocking_).reset();
  // What the ended loop refused is released here, on the main thread, while the platform
  // its closures refer to still exists.
  if (main_.on_main_thread()) main_.release_refused();
}

}  // namespace corvale
