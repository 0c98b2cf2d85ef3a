#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.h"

namespace corvale {
namespace {

using testing::AppFixture;

class DispatchTest : public AppFixture {
 protected:
  DispatchTest() {
    // Bodies that answer with the arguments they were given and the thread they ran on.
    for (const auto& spec : command_specs()) {
      echo_.add_body(spec.name, [main = std::this_thread::get_id()](App&, const CommandCall&, const Json& args) {
        return Reply(Json{{"args", args}, {"onMain", std::this_thread::get_id() == main}});
      });
    }
  }
  Dispatcher echo_;
};

TEST_F(DispatchTest, KnowsExactlyThirtyOneCommandsAndWhereTheyRun) {
  ASSERT_EQ(command_specs().size(), 31u);
  int on_main = 0;
  for (const auto& spec : command_specs()) on_main += spec.runs == RunsOn::main;
  EXPECT_EQ(on_main, 12);
  auto main_reply = std::get<Json>(call(echo_, "desktop_state", Json::object()));
  EXPECT_TRUE(main_reply["onMain"].get<bool>());
  auto task_reply = std::get<Json>(call(echo_, "desktop_comfort_state", Json::object()));
  EXPECT_FALSE(task_reply["onMain"].get<bool>());
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull) {
  for (const Json& body : {Json::object(), Json{{"clearFinished", nullptr}}}) {
    auto reply = std::get<Json>(call(echo_, "desktop_tasks", body));
    EXPECT_EQ(reply["args"], Json::object()) << body.dump();
  }
  auto reply = std::get<Json>(call(echo_, "desktop_tasks", Json{{"clearFinished", true}, {"extra", 1}}));
  EXPECT_EQ(reply["args"], (Json{{"clearFinished", true}}));
}

TEST_F(DispatchTest, RefusesArgumentsThatCannotBeTaken) {
  struct Case {
    const char* command;
    std::variant<Json, Bytes> body;
    const char* prefix;
  };
  const Case cases[] = {
      {"desktop_activity", Json{{"dirty", false}},
       "invalid args `busy` for command `desktop_activity`: command desktop_activity missing required key busy"},
      {"desktop_activity", Json::array(),
       "invalid args `busy` for command `desktop_activity`: command desktop_activity missing required key busy"},
      {"desktop_activity", Json{{"busy", true}, {"dirty", true}, {"tool", 5}},
       "invalid args `tool` for command `desktop_activity`: "},
      {"desktop_confirm_close", Json{{"close", "yes"}}, "invalid args `close` for command `desktop_confirm_close`: "},
      {"begin_download", Json{{"name", "a"}, {"size", -1}}, "invalid args `size` for command `begin_download`: "},
      {"begin_download", Json{{"name", "a"}, {"size", 1.5}}, "invalid args `size` for command `begin_download`: "},
      {"begin_download", Json{{"name", 3}, {"size", 1}}, "invalid args `name` for command `begin_download`: "},
      {"desktop_support_action", Json{{"action", "nope"}},
       "invalid args `action` for command `desktop_support_action`: "},
      {"desktop_support_action", Json{{"action", Json{{"help", 1}}}},
       "invalid args `action` for command `desktop_support_action`: "},
      {"desktop_download_action", Bytes{1, 2, 3},
       "invalid args `id` for command `desktop_download_action`: command desktop_download_action expected a value "
       "for key id but the IPC call used a bytes payload"},
      {"desktop_tasks", Bytes{},
       "invalid args `clearFinished` for command `desktop_tasks`: command desktop_tasks expected a value for key "
       "clearFinished but the IPC call used a bytes payload"},
      {"desktop_workbench_shortcuts", Json{{"bindings", Json::array({Json{{"action", "mini"}}})}},
       "invalid args `bindings` for command `desktop_workbench_shortcuts`: "},
      {"desktop_set_comfort", Json{{"preferences", Json{{"zoom", 100}}}},
       "invalid args `preferences` for command `desktop_set_comfort`: "},
      {"desktop_incoming_chunk", Json{{"id", "x"}, {"offset", 18446744073709551615.0 * 2}},
       "invalid args `offset` for command `desktop_incoming_chunk`: "},
  };
  for (const auto& c : cases) {
    auto text = rejection(call(echo_, c.command, c.body));
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.command << ": " << text;
  }
}

TEST_F(DispatchTest, TakesEnumerationsByNameOrAsUnitObject) {
  for (const Json& action : {Json("help"), Json{{"help", nullptr}}}) {
    auto reply = std::get<Json>(call(echo_, "desktop_support_action", Json{{"action", action}}));
    EXPECT_EQ(reply["args"]["action"], action);
  }
  auto reply = std::get<Json>(call(echo_, "begin_download", Json{{"name", "a.txt"}, {"size", 0}}));
  EXPECT_EQ(reply["args"]["size"], 0);
}

TEST_F(DispatchTest, RawBodyCommandTakesNoJsonArguments) {
  auto reply = std::get<Json>(call(echo_, "write_download", Bytes(65536, 7)));
  EXPECT_EQ(reply["args"], Json::object());
}

TEST_F(DispatchTest, UnknownOrNotYetBuiltCommandsAreNotFound) {
  Dispatcher empty;
  EXPECT_EQ(rejection(call(empty, "desktop_state", Json::object())), "Command desktop_state not found");
  EXPECT_FALSE(empty.dispatch_invoke(app_, CommandCall{"no_such_command", "", Json::object(), {}, nullptr,
                                                        std::make_shared<testing::CapturedReply>()}));
}

TEST_F(DispatchTest, AccessTableRefusesBeforeTheDispatcher) {
  EXPECT_EQ(rejection(call(echo_, "desktop_State", Json::object())), "Command desktop_State not allowed by ACL");
  EXPECT_EQ(rejection(call(echo_, "begin_download", Json{{"name", "a"}, {"size", 1}}, "main",
                           "corvale://localhost/index.html")),
            "Command begin_download not allowed by ACL");
  EXPECT_EQ(rejection(call(echo_, "desktop_mini_data", Json::object(), "main")),
            "Command desktop_mini_data not allowed by ACL");
}

}  // namespace
}  // namespace corvale
