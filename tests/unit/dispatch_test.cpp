/*
 * Tests the command dispatcher. Each row names a command, the thread its body runs on, who may
 * call it, its argument checks, a failure sentence and a body. The tests cover where bodies run,
 * how arguments are taken or refused, when a command is not found, and that rows are fixed after
 * the first dispatch. The fixture builds an echo dispatcher from the application's own rows. It
 * keeps their checks but gives each one a body that returns its arguments and whether it ran on
 * the main thread, so argument handling can be seen without the real bodies. Other tests build
 * small dispatchers to count caller checks, to watch a throwing body poison its lock, and to
 * follow replies and the page's JSON text across threads.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "access/command_access.h"
#include "bridge/wire.h"
#include "app_fixture.h"

namespace corvale {
namespace {

using testing::AppFixture;

// Adds echo_ to the shared fixture: the application's argument checks and caller rules, each with
// a body that echoes what it was given.
class DispatchTest : public AppFixture {
 protected:
  DispatchTest() {
    // The application's rows with bodies that answer with the arguments they were given
    // and the thread they ran on.
    std::vector<CommandRow> rows = app_.dispatcher().rows();
    for (auto& row : rows) {
      // main is captured while the fixture is being built. Each body compares its running thread
      // with the thread that built the fixture, which these tests play as the main thread.
      row.body = [main = std::this_thread::get_id()](const CommandCall&, const Json& args) {
        return Reply(Json{{"args", args}, {"onMain", std::this_thread::get_id() == main}});
      };
    }
    // This add comes before any dispatch on echo_, so it is accepted; a later add would be
    // refused.
    echo_.add(std::move(rows));
  }
  // Uses the fixture's access context and runtime, so the same admission rules and threads apply
  // as for the tests' other dispatchers.
  Dispatcher echo_{context_.access, runtime_};
};

// Returns the calling thread's pthread name. Linux names fit in 16 bytes with the terminator, and
// the zero fill leaves an empty string if the call fails.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Every row's body runs where the row says: on the main thread inside the call, on a runtime
// worker, or on the one writer thread.
TEST_F(DispatchTest, EveryBodyRunsWhereItsRowSays) {
  const auto main = std::this_thread::get_id();
  Dispatcher where(context_.access, runtime_);
  std::vector<CommandRow> rows = app_.dispatcher().rows();
  ASSERT_FALSE(rows.empty());
  // Clearing the arguments and letting any caller in means every row can be called with an empty
  // object, so only thread placement is under test.
  for (auto& row : rows) {
    row.args.clear();
    row.callers = any_caller;
    row.body = [main](const CommandCall&, const Json&) -> Reply {
      // A main-thread body answers "main"; any other body answers its thread name, which must
      // match the runtime's worker or writer name in expected.
      return std::this_thread::get_id() == main ? Json("main") : Json(thread_name());
    };
  }
  where.add(rows);
  const std::map<RunsOn, std::string> expected = {
      {RunsOn::main, "main"}, {RunsOn::task, "corvale-worker"}, {RunsOn::writer, "corvale-writer"}};
  for (const auto& row : rows) {
    Reply reply = call_admitted(where, std::string(row.name), Json::object(), "main", "https://www.corvale.app/");
    // at() throws for a RunsOn value missing from the map, which fails the test instead of
    // comparing against an empty name.
    EXPECT_EQ(std::get<Json>(reply), Json(expected.at(row.runs))) << row.name;
  }
}

TEST_F(DispatchTest, OptionalArgumentsMayBeAbsentOrNull) {
  // An absent key and an explicit null both count as not given, so the echo shows an empty object
  // for each.
  for (const Json& body : {Json::object(), Json{{"clearFinished", nullptr}}}) {
    auto reply = std::get<Json>(call(echo_, "desktop_tasks", body));
    EXPECT_EQ(reply["args"], Json::object()) << body.dump();
  }
  // An unknown key such as extra is dropped rather than refused; only the known key reaches the
  // body.
  auto reply = std::get<Json>(call(echo_, "desktop_tasks", Json{{"clearFinished", true}, {"extra", 1}}));
  EXPECT_EQ(reply["args"], (Json{{"clearFinished", true}}));
}

TEST_F(DispatchTest, RefusesArgumentsThatCannotBeTaken) {
  struct Case {
    const char* command;
    CallBody body;
    const char* prefix;
  };
  // Each expected text is matched as a prefix. Where the message is fixed, the whole text is
  // given; elsewhere only the "invalid args `key` for command `name`: " head, since the reason
  // after it comes from the checker. An array body counts as having no keys, and a bytes body is
  // refused at its row's first key. Sizes of -1 and 1.5 are refused, and an offset of twice the
  // largest 64-bit unsigned value is out of range.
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
      {"desktop_set_comfort", Json{{"preferences", Json{{"zoom", 100}, {"size", 1}}}},
       "invalid args `preferences` for command `desktop_set_comfort`: "},
      {"desktop_incoming_chunk", Json{{"id", "x"}, {"offset", 18446744073709551615.0 * 2}},
       "invalid args `offset` for command `desktop_incoming_chunk`: "},
  };
  for (const auto& c : cases) {
    auto text = rejection(call(echo_, c.command, c.body));
    // rfind(prefix, 0) can only match at position 0, so it returns 0 exactly when the text starts
    // with the prefix.
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << c.command << ": " << text;
  }
}

TEST_F(DispatchTest, TakesEnumerationsByNameOrAsUnitObject) {
  // The unit-object form {"help": null} is accepted as well as the bare name, and the echo hands
  // back whichever form was sent.
  for (const Json& action : {Json("help"), Json{{"help", nullptr}}}) {
    auto reply = std::get<Json>(call(echo_, "desktop_support_action", Json{{"action", action}}));
    EXPECT_EQ(reply["args"]["action"], action);
  }
  // Zero is accepted for size, the boundary next to the -1 refused above.
  auto reply = std::get<Json>(call(echo_, "begin_download", Json{{"name", "a.txt"}, {"size", 0}}));
  EXPECT_EQ(reply["args"]["size"], 0);
}

TEST_F(DispatchTest, RawBodyCommandTakesNoJsonArguments) {
  // A 64 KiB bytes payload is taken as the raw body, so the JSON arguments seen by the body are an
  // empty object.
  auto reply = std::get<Json>(call(echo_, "write_download", Bytes(65536, 7)));
  EXPECT_EQ(reply["args"], Json::object());
}

TEST_F(DispatchTest, UnknownOrNotYetBuiltCommandsAreNotFound) {
  Dispatcher empty(context_.access, runtime_);
  // With no rows, the call is answered with the not-found text.
  EXPECT_EQ(rejection(call(empty, "desktop_state", Json::object())), "Command desktop_state not found");
  // dispatch_invoke reports false for a name that has no row.
  EXPECT_FALSE(empty.dispatch_invoke(CommandCall{"no_such_command", "", Json::object(), {}, nullptr,
                                                 std::make_shared<testing::CapturedReply>()}));
  // A row whose body has not landed yet answers as an unknown command, after admission.
  Dispatcher waiting(context_.access, runtime_);
  waiting.add({{.name = "desktop_menu_action", .runs = RunsOn::task, .callers = any_caller,
                .args = {{"action", check_string}}, .failure = "x", .body = CommandBody{}}});
  // The action argument passes its check, so reaching "not found" shows the empty body is noticed
  // only after the arguments are taken.
  EXPECT_EQ(rejection(call(waiting, "desktop_menu_action", Json{{"action", "home"}})),
            "Command desktop_menu_action not found");
}

// Calls in flight keep pointers to their rows, so the rows are fixed from the first dispatch:
// a later add is refused and changes nothing.
TEST_F(DispatchTest, RowsAddedAfterTheFirstDispatchAreRefused) {
  // Each body answers a fixed number, so a reply shows which row ran.
  auto answering = [](int value) {
    return [value](const CommandCall&, const Json&) -> Reply { return Json(value); };
  };
  Dispatcher dispatcher(context_.access, runtime_);
  EXPECT_TRUE(dispatcher.add({{.name = "desktop_state", .runs = RunsOn::main, .callers = any_caller,
                               .failure = "Failed.", .body = answering(1)}}));
  EXPECT_TRUE(dispatcher.add({{.name = "desktop_tasks", .runs = RunsOn::task, .callers = any_caller,
                               .failure = "Failed.", .body = answering(2)}}));
  // This first dispatch fixes the rows.
  EXPECT_EQ(std::get<Json>(call(dispatcher, "desktop_state", Json::object())), Json(1));

  // The refused add leaves the row count at two, find returns null and the call answers not found;
  // the earlier rows still answer.
  EXPECT_FALSE(dispatcher.add({{.name = "desktop_comfort_state", .runs = RunsOn::task, .callers = any_caller,
                                .failure = "Failed.", .body = answering(3)}}));
  EXPECT_EQ(dispatcher.rows().size(), 2u);
  EXPECT_EQ(dispatcher.find("desktop_comfort_state"), nullptr);
  EXPECT_EQ(rejection(call(dispatcher, "desktop_comfort_state", Json::object())),
            "Command desktop_comfort_state not found");
  EXPECT_EQ(std::get<Json>(call(dispatcher, "desktop_tasks", Json::object())), Json(2));
}

TEST_F(DispatchTest, TheDispatcherAndTheAccessTableListTheSameCommands) {
  std::set<std::string> dispatched;
  for (const auto& row : app_.dispatcher().rows()) {
    // insert's second member is false for a name already in the set, which catches a command
    // listed twice.
    EXPECT_TRUE(dispatched.insert(std::string(row.name)).second) << "twice: " << row.name;
    EXPECT_FALSE(row.failure.empty()) << row.name << " has no failure sentence";
  }
  std::set<std::string> admitted;
  for (const auto& rule : command_rules()) admitted.insert(std::string(rule.command));
  EXPECT_FALSE(dispatched.empty());
  // Set equality requires every dispatched command to have an access rule and every rule to have a
  // row.
  EXPECT_EQ(dispatched, admitted);
}

// A row's caller check comes after its arguments and before its body, which runs only for
// a caller the check accepts; a check that throws answers the row's failure sentence.
TEST_F(DispatchTest, TheRowsCallerCheckRunsOnceBetweenArgumentsAndBody) {
  // Static so that the captureless only_main can count. It is reset at the start because static
  // storage outlives a single run of the test.
  static int checks = 0;
  checks = 0;
  int bodies = 0;
  // Accepts only the window labelled main, answers the other windows with its own sentence, and
  // throws for the page address "throw".
  auto only_main = [](const CommandCall& call) -> Status {
    ++checks;
    if (call.page_url == "throw") throw std::runtime_error("no address");
    return call.window->label() == "main" ? Status{} : fail("Not here.");
  };
  Dispatcher dispatcher(context_.access, runtime_);
  // One main-thread row and one task row get the same check, so both placements are held to the
  // same order.
  for (RunsOn runs : {RunsOn::main, RunsOn::task}) {
    dispatcher.add({{.name = runs == RunsOn::main ? "desktop_state" : "desktop_comfort_state",
                     .runs = runs,
                     .callers = only_main,
                     .args = {{"tool", check_string}},
                     .failure = "Failed.",
                     .body = [&bodies](const CommandCall&, const Json&) -> Reply { return Json(++bodies); }}});
  }
  for (const char* command : {"desktop_state", "desktop_comfort_state"}) {
    SCOPED_TRACE(command);
    // Counters are reset for each command, so the totals below belong to that command alone.
    checks = 0;
    bodies = 0;
    EXPECT_NE(rejection(call_admitted(dispatcher, command, Json::object(), "main", "https://www.corvale.app/")).find("invalid args"),
              std::string::npos);
    EXPECT_EQ(checks, 0);  // the arguments come first
    // A mini-tools window with valid arguments gets the check's own sentence, not the row's
    // failure sentence.
    EXPECT_EQ(rejection(call_admitted(dispatcher, command, Json{{"tool", "t"}}, "mini-tools", "https://www.corvale.app/")),
              "Not here.");
    // The check throws, and the row's failure sentence "Failed." is the answer.
    EXPECT_EQ(rejection(call_admitted(dispatcher, command, Json{{"tool", "t"}}, "main", "throw")), "Failed.");
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(std::get<Json>(call_admitted(dispatcher, command, Json{{"tool", "t"}}, "main", "https://www.corvale.app/")), Json(1));
    // Three checks: the mini-tools call, the throwing call and the accepted call. The call refused
    // for its arguments never reached the check.
    EXPECT_EQ(checks, 3);
  }
}

// Only the two commands that check their callers in their own words leave it to the body.
TEST_F(DispatchTest, EveryOtherRowNamesWhoMayCallIt) {
  std::set<std::string> unchecked;
  for (const auto& row : app_.dispatcher().rows()) {
    // Rows are compared with any_caller by value, so only rows that use that exact check are
    // counted.
    if (row.callers == any_caller) unchecked.insert(std::string(row.name));
  }
  EXPECT_EQ(unchecked, (std::set<std::string>{"open_external", "desktop_quick_drop"}));
}

// A body that throws answers its command's failure sentence, leaves the lock it held
// poisoned, and the process, the worker and the other commands go on.
TEST_F(DispatchTest, AThrowingBodyAnswersItsFailureSentenceAndPoisonsItsLock) {
  // Each throwing body locks its own Guarded, so poisoning can be checked separately for the
  // main-thread row and the task row.
  Guarded<int> main_state(1);
  Guarded<int> task_state(1);
  auto throwing = [](Guarded<int>& state) {
    return [&state](const CommandCall&, const Json&) -> Reply {
      auto held = state.lock();
      if (held) **held = 2;  // a poisoned state is not handed out again
      throw std::runtime_error("half-way");
    };
  };
  Dispatcher dispatcher(context_.access, runtime_);
  dispatcher.add({
      {.name = "desktop_state", .runs = RunsOn::main, .callers = any_caller, .failure = "Could not load app details.",
       .body = throwing(main_state)},
      {.name = "desktop_comfort_state", .runs = RunsOn::task, .callers = any_caller,
       .failure = "Could not read your display preferences.", .body = throwing(task_state)},
      {.name = "desktop_tasks", .runs = RunsOn::main, .callers = any_caller, .failure = "Could not open your tasks.",
       .body = [](const CommandCall&, const Json&) -> Reply { return Json(true); }},
  });
  // The thrown exception becomes the row's failure sentence, and the lock the body held is left
  // poisoned.
  EXPECT_EQ(rejection(call(dispatcher, "desktop_state", Json::object())), "Could not load app details.");
  EXPECT_TRUE(main_state.is_poisoned());
  for (int round = 0; round < 2; ++round) {  // the worker that ran it still takes work
    EXPECT_EQ(rejection(call(dispatcher, "desktop_comfort_state", Json::object())),
              "Could not read your display preferences.");
  }
  // Repeated calls still answer from the worker, although the task state is poisoned.
  EXPECT_TRUE(task_state.is_poisoned());
  // A row that does not throw still answers normally after the failures.
  EXPECT_EQ(std::get<Json>(call(dispatcher, "desktop_tasks", Json::object())), Json(true));
}

// Replies of task commands are sent from the main thread, and the call (its window and
// reply channel) is released there too.
TEST_F(DispatchTest, TaskRepliesAreSentAndReleasedOnTheMainThread) {
  // The mutex guards both ids, because send and the destructor may run on other threads than the
  // test's reads.
  struct Seen {
    std::mutex mutex;
    std::thread::id sent_on;
    std::thread::id released_on;
  };
  // Records the thread that sends the reply and the thread that destroys the channel, which
  // happens when the last holder of the call lets it go.
  struct ThreadReply final : ReplyChannel {
    Seen& seen;
    explicit ThreadReply(Seen& s) : seen(s) {}
    ~ThreadReply() override {
      std::lock_guard lock(seen.mutex);
      seen.released_on = std::this_thread::get_id();
    }
    void send(Reply) override {
      std::lock_guard lock(seen.mutex);
      seen.sent_on = std::this_thread::get_id();
    }
  };
  Seen seen;
  auto window = platform_.add_window("main", "https://www.corvale.app/");
  echo_.handle(CommandCall{"desktop_comfort_state", "https://www.corvale.app/", Json::object(), {}, window,
                           std::make_shared<ThreadReply>(seen)});
  // released turns true only once the channel's destructor has run, after every copy of the call
  // is gone.
  auto released = [&seen] {
    std::lock_guard lock(seen.mutex);
    return seen.released_on != std::thread::id();
  };
  // The test thread runs posted main-thread work until the release, so both recorded ids should be
  // its own.
  ASSERT_TRUE(run_posted_until(released));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.sent_on, std::this_thread::get_id());
  EXPECT_EQ(seen.released_on, std::this_thread::get_id());
}

// The page's JSON text is read off the main thread: a task's on its worker; a main-thread
// command's on the in-order lane, after which its body runs on the main thread, in the
// order the page sent the calls.
TEST_F(DispatchTest, ThePagesJsonTextIsReadOffTheMainThreadInOrder) {
  auto window = platform_.add_window("main", "https://www.corvale.app/");
  auto send_text = [&](const Dispatcher& dispatcher, const std::string& command, std::string text) {
    auto reply = std::make_shared<testing::CapturedReply>();
    // The body is left as null JSON; the arguments arrive only as unread text, to be read by the
    // dispatcher.
    CommandCall call{command, "https://www.corvale.app/", Json(), {}, window, reply};
    call.unread_json = std::move(text);
    dispatcher.handle(std::move(call));
    return reply;
  };

  auto main_reply = send_text(echo_, "desktop_activity", R"({"busy":true,"dirty":false,"tool":"x\udc00"})");
  // Nothing answers while handle returns, because the text is read off the main thread first.
  EXPECT_EQ(main_reply->count(), 0) << "read and run inside the call, on the main thread";
  auto answered = wait_for(*main_reply);
  ASSERT_TRUE(answered && std::holds_alternative<Json>(*answered));
  auto main_json = std::get<Json>(*answered);
  EXPECT_TRUE(main_json["onMain"].get<bool>());
  EXPECT_EQ(main_json["args"], Json({{"busy", true}, {"dirty", false}, {"tool", "x\uFFFD"}}));

  auto task_reply = wait_for(*send_text(echo_, "desktop_set_comfort", R"({"preferences":{"zoom":110,"reading":100}})"));
  ASSERT_TRUE(task_reply && std::holds_alternative<Json>(*task_reply));
  EXPECT_EQ(std::get<Json>(*task_reply)["args"]["preferences"]["zoom"], 110);

  // Unreadable text is no arguments at all.
  EXPECT_EQ(rejection(wait_for(*send_text(echo_, "desktop_activity", "{")).value()),
            "invalid args `busy` for command `desktop_activity`: command desktop_activity missing required key busy");

  // order is touched only by main-thread bodies and read after every reply, so it needs no lock.
  std::vector<int> order;
  Dispatcher ordered(context_.access, runtime_);
  ordered.add({{.name = "desktop_tasks", .runs = RunsOn::main, .callers = any_caller,
                .failure = "Could not open your tasks.",
                .body = [&order](const CommandCall& call, const Json&) -> Reply {
                  // By the time the body runs, call.body holds the JSON read from the text, so n
                  // can be taken from it.
                  order.push_back(std::get<Json>(call.body)["n"].get<int>());
                  return Json(nullptr);
                }}});
  std::vector<std::shared_ptr<testing::CapturedReply>> replies;
  // Fifty calls are sent back to back; the bodies must see n from 0 to 49 in sending order, as the
  // iota list expects.
  for (int n = 0; n < 50; ++n) replies.push_back(send_text(ordered, "desktop_tasks", "{\"n\":" + std::to_string(n) + "}"));
  for (auto& reply : replies) (void)wait_for(*reply);
  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

// A call over the bridge's cap is refused unread, whatever its command.
TEST_F(DispatchTest, TextOverTheCapIsRefusedUnread) {
  auto window = platform_.add_window("main", "https://www.corvale.app/");
  for (const char* command : {"desktop_state", "desktop_set_comfort"}) {
    // The wrapper characters make the text longer than kMaxCallBytes, so it is over the cap before
    // anything is read.
    std::string text = R"({"note":")" + std::string(wire::kMaxCallBytes, 'x') + R"("})";
    // The size is taken before the text is moved into the call, because the expected refusal names
    // the byte count.
    const std::size_t bytes = text.size();
    auto reply = std::make_shared<testing::CapturedReply>();
    CommandCall call{command, "https://www.corvale.app/", Json(), {}, window, reply};
    call.unread_json = std::move(text);
    echo_.handle(std::move(call));
    auto answered = wait_for(*reply);
    ASSERT_TRUE(answered);
    EXPECT_EQ(rejection(*answered), wire::oversized_call_refusal(command, bytes));
    // The refusal is an argument error on `payload`, whichever command was named.
    EXPECT_TRUE(rejection(*answered).starts_with("invalid args `payload` for command `" + std::string(command) + "`: "));
  }
}

}  // namespace
}  // namespace corvale
