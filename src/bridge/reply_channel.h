// The reply side of one page call, as the platform answers it: once, on the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/runtime.h"
#include "bridge/command.h"

namespace corvale {

// Where the platform delivers a reply: the page's pending promise. Used and destroyed on
// the main thread only.
class ReplyTarget {
 public:
  virtual ~ReplyTarget() = default;
  virtual void deliver(Reply reply) = 0;
};

// Settles a call exactly once from any thread. The reply is delivered on the main thread
// and the target released there: at once when sent from it, else on a later loop turn. A call released
// unanswered (whatever the thread) still settles, with "Command X was not answered", so
// the page's promise never hangs.
class MainThreadReply final : public ReplyChannel {
 public:
  MainThreadReply(MainQueue& main, std::string command, std::unique_ptr<ReplyTarget> target);
  ~MainThreadReply() override;
  MainThreadReply(const MainThreadReply&) = delete;
  MainThreadReply& operator=(const MainThreadReply&) = delete;

  void send(Reply reply) override;

 private:
  MainQueue& main_;
  std::string command_;
  std::unique_ptr<ReplyTarget> target_;
  std::atomic<bool> sent_{false};
};

std::string not_answered_refusal(std::string_view command);

}  // namespace corvale
