#include "platform/hotkey_threads.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvale {

namespace {

// The one answer of a listener thread to its starter.
class ReplySlot {
 public:
  using Answer = HotkeyConnection;  // the grab in force, or why there is none
  enum class Outcome { answered, ended, timed_out };

  // Thread side. False when the starter has given up: the answer was not taken.
  bool offer(Answer answer) {
    std::lock_guard lock(mutex_);
    if (given_up_) return false;
    answer_ = std::move(answer);
    arrived_.notify_all();
    return true;
  }

  // Thread side: the thread ends; without an answer the starter stops waiting.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  // Starter side. Gives up when the time is over, in the same hold that looks for an
  // answer, so that a later offer() is refused.
  Outcome wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    arrived_.wait_until(lock, deadline, [this] { return answer_.has_value() || closed_; });
    if (answer_) return Outcome::answered;
    given_up_ = true;
    return closed_ ? Outcome::ended : Outcome::timed_out;
  }

  Answer take() {
    std::lock_guard lock(mutex_);
    return std::move(*answer_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<Answer> answer_;
  bool closed_ = false;
  bool given_up_ = false;
};

struct ListenerJob {
  std::shared_ptr<HotkeyBackend> backend;
  std::string name;
  std::vector<ShortcutCombo> combos;
  std::function<void(std::size_t)> on_press;
  std::shared_ptr<ReplySlot> reply;
};

void listen(ListenerJob& job) {
  HotkeyConnection connection = job.backend->connect();
  if (auto* failure = std::get_if<ShortcutFailure>(&connection)) {
    job.reply->offer(*failure);
    return;
  }
  std::shared_ptr<HotkeyGrab> grab = std::get<std::shared_ptr<HotkeyGrab>>(std::move(connection));
  if (auto refused = grab->grab(job.combos)) {
    job.reply->offer(*refused);
    return;
  }
  if (!job.reply->offer(grab)) {
    grab->release();  // answered too late: nobody will ever stop this listener
    return;
  }
  while (auto press = grab->next_press()) {
    if (job.on_press) job.on_press(*press);
  }
  grab->release();
}

void* run_listener(void* raw) {
  std::unique_ptr<ListenerJob> job(static_cast<ListenerJob*>(raw));
  // Linux keeps at most 15 bytes of a thread's name; a longer one is refused whole.
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    listen(*job);
  } catch (...) {
    // Falls through to close(): the starter answers that the thread ended unanswered.
  }
  job->reply->close();
  return nullptr;
}

// A running listener thread. Dropping it wakes the thread and waits until it has let go
// of its grabs and ended.
class ThreadListener final : public ShortcutListener {
 public:
  ThreadListener(pthread_t thread, std::shared_ptr<HotkeyGrab> grab) : thread_(thread), grab_(std::move(grab)) {}
  ThreadListener(const ThreadListener&) = delete;
  ThreadListener& operator=(const ThreadListener&) = delete;
  ~ThreadListener() override {
    grab_->wake();
    pthread_join(thread_, nullptr);
  }

 private:
  pthread_t thread_;
  std::shared_ptr<HotkeyGrab> grab_;
};

}  // namespace

ShortcutStart ThreadedShortcuts::start_listener(ShortcutRequest request) {
  auto reply = std::make_shared<ReplySlot>();
  auto job = std::make_unique<ListenerJob>(ListenerJob{backend_, std::move(request.thread_name),
                                                       std::move(request.combos), std::move(request.on_press), reply});
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kHotkeyThreadStack);
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, &run_listener, job.get());
  pthread_attr_destroy(&attributes);
  if (error != 0) return ShortcutFailure::not_started;
  job.release();  // the thread owns it now

  switch (reply->wait_until(std::chrono::steady_clock::now() + request.answer_wait)) {
    case ReplySlot::Outcome::answered:
      break;
    case ReplySlot::Outcome::ended:
      pthread_join(thread, nullptr);
      return ShortcutFailure::no_answer;
    case ReplySlot::Outcome::timed_out:
      // Not waited for: it lets go of what it grabbed and ends when it tries to answer.
      pthread_detach(thread);
      return ShortcutFailure::no_answer;
  }
  HotkeyConnection answer = reply->take();
  if (auto* failure = std::get_if<ShortcutFailure>(&answer)) {
    pthread_join(thread, nullptr);  // it ends right after answering
    return *failure;
  }
  return std::unique_ptr<ShortcutListener>(
      std::make_unique<ThreadListener>(thread, std::get<std::shared_ptr<HotkeyGrab>>(std::move(answer))));
}

}  // namespace corvale
