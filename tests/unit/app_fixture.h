// An application on the fake platform, for command tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "app.h"
#include "dispatch.h"
#include "fake/fake_platform.h"

namespace corvale::testing {

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : context_(build_generated_context().value()), app_{context_, states_, platform_, runtime_} {}

  // Sends one call through the access table and the dispatcher and waits for its reply.
  Reply call(const Dispatcher& dispatcher, const std::string& command, std::variant<Json, Bytes> body,
             const std::string& window_label = "main", const std::string& page = "https://www.corvale.app/") {
    auto window = platform_.find_window(window_label);
    if (!window) window = platform_.add_window(window_label, page);
    auto reply = std::make_shared<CapturedReply>();
    CommandCall request{command, page, std::move(body), {}, window, reply};
    handle_command_request(app_, dispatcher, std::move(request));
    auto answer = reply->wait();
    EXPECT_EQ(reply->count(), 1) << command;
    return answer.value_or(Rejection{"no reply"});
  }

  static std::string rejection(const Reply& reply) {
    auto* rejected = std::get_if<Rejection>(&reply);
    return rejected ? rejected->message : std::string("<not rejected>");
  }

  AppContext context_;
  SharedStates states_;
  FakePlatform platform_;
  Runtime runtime_;
  App app_;
};

}  // namespace corvale::testing
