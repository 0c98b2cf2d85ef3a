#include "bridge/reply_channel.h"

namespace corvale {

MainThreadReply::MainThreadReply(MainQueue& main, std::string command, std::unique_ptr<ReplyTarget> target)
    : main_(main), command_(std::move(command)), target_(std::move(target)) {}

MainThreadReply::~MainThreadReply() {
  if (!sent_.load()) send(Rejection{not_answered_refusal(command_)});
}

void MainThreadReply::send(Reply reply) {
  if (sent_.exchange(true)) return;
  // On the main thread the reply leaves at once: a second loop turn per call would be
  // a wake-up on every chunk of a save.
  if (main_.on_main_thread()) {
    std::unique_ptr<ReplyTarget> target = std::move(target_);
    target->deliver(std::move(reply));
    return;
  }
  // The target moves into the closure, so it is delivered to and destroyed on the main
  // thread; a closure that the ended loop refuses is destroyed there too, unrun.
  std::shared_ptr<ReplyTarget> target(std::move(target_));
  (void)main_.post([target, reply = std::move(reply)]() mutable { target->deliver(std::move(reply)); });
}

std::string not_answered_refusal(std::string_view command) {
  return "Command " + std::string(command) + " was not answered";
}

}  // namespace corvale
