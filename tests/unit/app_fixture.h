// The wired application on the fake platform, for command tests. The test's own thread
// is the main thread: it runs what is posted to the main queue.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "fake/fake_platform.h"
#include "app/lib.h"
#include "unit/waits.h"

namespace corvale::testing {

// A body's answer as a reply: at once, or once the blocking work it started is done.
// Any thread but the one the work waits for.
inline Reply settle(Answer answer, Runtime& runtime) {
  if (answer.ready()) return std::move(answer).take();
  auto settled = std::make_shared<std::promise<Reply>>();
  auto reply = settled->get_future();
  std::move(answer).start(runtime, [settled](const std::function<Reply()>& make_reply) {
    try {
      settled->set_value(make_reply());
    } catch (...) {
      settled->set_value(Rejection{"the reply threw"});
    }
  });
  if (reply.wait_for(kHangGuard) != std::future_status::ready) return Rejection{"no reply"};
  try {
    return reply.get();
  } catch (const std::future_error&) {
    return Rejection{"dropped unanswered"};
  }
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture()
      : context_(build_generated_context().value()), app_(context_, platform_.platform(), runtime_),
        states_(app_.states()) {}
  // The same with this many runtime workers.
  explicit AppFixture(std::size_t workers)
      : context_(build_generated_context().value()), runtime_(workers), app_(context_, platform_.platform(), runtime_),
        states_(app_.states()) {}
  // The runtime is stopped and its threads joined when the test body ends, before the
  // members of a derived fixture go, which its tasks may still be using (a temporary
  // folder, a fake). A derived fixture cleans up in its destructor, which runs after this.
  void TearDown() final { runtime_.shutdown(); }
  // The same when TearDown did not run (a derived fixture's constructor failed).
  ~AppFixture() override { runtime_.shutdown(); }

  // Sends one call through the access table and the dispatcher and waits for its reply,
  // running the main queue meanwhile as the main loop would. `room`: the reply room the
  // call brings, as a call with a ring slot does.
  Reply call(const Dispatcher& dispatcher, const std::string& command, CallBody body,
             const std::string& window_label = "main", const std::string& page = "https://www.corvale.app/",
             std::optional<ReplyRoom> room = std::nullopt) {
    auto window = platform_.find_window(window_label);
    if (!window) window = platform_.add_window(window_label, page);
    auto reply = std::make_shared<CapturedReply>();
    CommandCall sent{command, page, std::move(body), {}, window, reply};
    sent.reply_room = std::move(room);
    dispatcher.handle(std::move(sent));
    auto answer = wait_for(*reply);
    EXPECT_EQ(reply->count(), 1) << command;
    return answer.value_or(Rejection{"no reply"});
  }
  Reply call(const std::string& command, CallBody body, const std::string& window_label = "main",
             const std::string& page = "https://www.corvale.app/") {
    return call(app_.dispatcher(), command, std::move(body), window_label, page);
  }
  // The same as if the access table had admitted the call: what its row's caller check
  // and body answer.
  Reply call_admitted(const Dispatcher& dispatcher, const std::string& command, CallBody body,
                      const std::string& window_label, const std::string& page) {
    auto window = platform_.find_window(window_label);
    if (!window) window = platform_.add_window(window_label, page);
    auto reply = std::make_shared<CapturedReply>();
    EXPECT_TRUE(dispatcher.dispatch_invoke(CommandCall{command, page, std::move(body), {}, window, reply}));
    auto answer = wait_for(*reply);
    EXPECT_EQ(reply->count(), 1) << command;
    return answer.value_or(Rejection{"no reply"});
  }
  Reply call_admitted(const std::string& command, CallBody body, const std::string& window_label,
                      const std::string& page) {
    return call_admitted(app_.dispatcher(), command, std::move(body), window_label, page);
  }

  // Runs the main queue until the reply arrives.
  std::optional<Reply> wait_for(CapturedReply& reply) {
    if (!run_posted_until([&reply] { return reply.count() > 0; })) return std::nullopt;
    return reply.wait();
  }

  // Runs what other threads posted to the main thread, as the main loop would.
  void run_posted() { runtime_.main().run_pending(); }
  // The same until `done` holds; false once kHangGuard has passed without it.
  template <typename Done>
  bool run_posted_until(Done done) {
    return turn_until(done, [this] { run_posted(); });
  }

  static std::string rejection(const Reply& reply) {
    auto* rejected = std::get_if<Rejection>(&reply);
    return rejected ? rejected->message : std::string("<not rejected>");
  }

  AppContext context_;
  FakePlatform platform_;
  Runtime runtime_;
  Application app_;
  AppStates& states_;
};

}  // namespace corvale::testing
