/*
 * Tests the task list kept for pages. First come the exact decode errors for task events in object
 * and array form, then the field checks the event command adds after decoding. The list is newest
 * first and bounded, with eviction of the oldest finished record. The file also covers listing and
 * clearing, interrupting running records, the caller guard on all three commands, poisoned-lock
 * sentences and how open_tool chooses between focusing and navigating. TasksTest reads and
 * replaces the stored list directly under its lock, around commands sent through the dispatcher.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "access/app_config.h"
#include "app_fixture.h"
#include "shell/desktop_shell.h"
#include "shell/tasks.h"

namespace corvale {
namespace {

using testing::AppFixture;

constexpr const char* kServicePage = "https://www.corvale.app/tools/convert";

// A valid running event in object form with all eight keys; cases override one key.
Json event_json(const std::string& id, const std::string& status = "running",
                const std::string& tool = "/tools/convert") {
  return Json{{"id", id},         {"title", "Converting"}, {"tool", tool},       {"status", status},
              {"kind", "request"}, {"progress", 10},       {"hasResult", false}, {"canRetry", true}};
}

// A stored record with only id, title, tool and status set; kind, progress and flags keep their
// defaults.
TaskRecord record(const std::string& id, TaskStatus status, const std::string& tool = "/tools/convert") {
  TaskRecord r;
  r.id = id;
  r.title = "Task " + id;
  r.tool = tool;
  r.status = status;
  return r;
}

std::vector<std::string> ids(const Tasks& tasks) {
  std::vector<std::string> out;
  for (const auto& r : tasks.list) out.push_back(r.id);
  return out;
}

// Throwing while the lock is held poisons it; the catch keeps the throw inside, and the ASSERT
// checks that the poisoning took.
void poison(Guarded<Tasks>& tasks) {
  try {
    auto held = tasks.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(tasks.is_poisoned());
}

class TasksTest : public AppFixture {
 protected:

  Reply send_event(const Json& event) { return call("desktop_task_event", Json{{"event", event}}); }

  // A copy taken under the lock, so later changes don't show in it.
  Tasks snapshot() { return **states_.tasks.lock(); }

  void fill(std::vector<TaskRecord> records) { (*states_.tasks.lock())->list = std::move(records); }

};

// ---- Decoding -------------------------------------------------------------------------

TEST(TaskEventDecoding, AcceptsTheObjectAndArrayForms) {
  // Object form: keys in any order, and an enum given either as a bare string or as a one-key
  // object with a null value.
  auto object = decode_task_event(Json::parse(
      R"({"canRetry":true,"hasResult":false,"kind":{"processing":null},"status":"failed",)"
      R"("tool":"/tools/a","title":"T","id":"abcdefgh","progress":100})"));
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object.value().id, "abcdefgh");
  EXPECT_EQ(object.value().status, TaskStatus::failed);
  EXPECT_EQ(object.value().kind, TaskKind::processing);
  EXPECT_EQ(object.value().progress, std::optional<std::uint8_t>(100));
  EXPECT_TRUE(object.value().can_retry);

  // Array form: eight values by position, in the order id, title, tool, status, kind, progress,
  // hasResult, canRetry; progress may be null.
  auto array = decode_task_event(
      Json::parse(R"(["abcdefgh","T","/tools/a",{"interrupted":null},"request",null,true,false])"));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array.value().status, TaskStatus::interrupted);
  EXPECT_EQ(array.value().kind, TaskKind::request);
  EXPECT_FALSE(array.value().progress.has_value());
  EXPECT_TRUE(array.value().has_result);

  // progress may also be left out of the object form.
  auto without_progress = Json::parse(R"({"id":"abcdefgh","title":"T","tool":"/tools/a","status":"running",)"
                                      R"("kind":"request","hasResult":false,"canRetry":false})");
  auto decoded = decode_task_event(without_progress);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded.value().progress.has_value());
  // 255 still decodes; the command refuses it later.
  Json most = event_json("abcdefgh");
  most["progress"] = 255;
  EXPECT_EQ(decode_task_event(most).value().progress, std::optional<std::uint8_t>(255));
}

TEST(TaskEventDecoding, RefusesEveryOtherShape) {
  struct Case {
    const char* name;
    Json event;
    const char* reason;
  };
  // Each case changes one thing on an otherwise valid event, so its reason is the only one that
  // can apply.
  auto with = [](const char* key, Json value) {
    Json e = event_json("abcdefgh");
    e[key] = std::move(value);
    return e;
  };
  auto without = [](const char* key) {
    Json e = event_json("abcdefgh");
    e.erase(key);
    return e;
  };
  const Json array7 = Json::parse(R"(["abcdefgh","T","/tools/a","running","request",null,true])");
  const Json array9 = Json::parse(R"(["abcdefgh","T","/tools/a","running","request",null,true,false,1])");
  const Case cases[] = {
      {"extra key", with("created", 1),
       "unknown field `created`, expected one of `id`, `title`, `tool`, `status`, `kind`, `progress`, "
       "`hasResult`, `canRetry`"},
      {"other letter case", [&] { Json e = without("progress"); e["Progress"] = 5; return e; }(),
       "unknown field `Progress`, expected one of `id`, `title`, `tool`, `status`, `kind`, `progress`, "
       "`hasResult`, `canRetry`"},
      {"missing title", without("title"), "missing field `title`"},
      {"missing canRetry", without("canRetry"), "missing field `canRetry`"},
      {"array of 7", array7, "invalid length 7, expected struct TaskEvent with 8 elements"},
      {"array of 9", array9, "invalid length 9, expected struct TaskEvent with 8 elements"},
      {"not a record", Json("abcdefgh"), "invalid type: string \"abcdefgh\", expected struct TaskEvent"},
      {"progress 256", with("progress", 256), "invalid value: integer `256`, expected u8"},
      {"progress -1", with("progress", -1), "invalid value: integer `-1`, expected u8"},
      {"progress 1.0", Json::parse(R"({"id":"abcdefgh","title":"T","tool":"/tools/a","status":"running",)"
                                   R"("kind":"request","progress":1.0,"hasResult":false,"canRetry":false})"),
       "invalid type: floating point `1.0`, expected u8"},
      {"progress 50.5", with("progress", 50.5), "invalid type: floating point `50.5`, expected u8"},
      {"progress text", with("progress", "5"), "invalid type: string \"5\", expected u8"},
      {"status case", with("status", "Complete"),
       "unknown variant `Complete`, expected one of `running`, `complete`, `failed`, `cancelled`, `interrupted`"},
      {"status unit value", with("status", Json{{"complete", 1}}),
       "invalid type: integer `1`, expected unit variant"},
      {"status two keys", with("status", Json{{"complete", nullptr}, {"failed", nullptr}}),
       "invalid type: map, expected enum"},
      {"kind unknown", with("kind", Json{{"upload", nullptr}}),
       "unknown variant `upload`, expected one of `processing`, `request`"},
      {"id a number", with("id", 12345678), "invalid type: integer `12345678`, expected a string"},
      {"flag a text", with("hasResult", "true"), "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_task_event(c.event);
    EXPECT_EQ(decoded ? "<decoded>" : decoded.error(), c.reason) << c.name;
    // task_event_mismatch must give the very text the decoder gives.
    EXPECT_EQ(task_event_mismatch(c.event), std::optional<std::string>(c.reason)) << c.name;
  }
}

TEST_F(TasksTest, ARefusedEventIsTheDispatchersArgumentRefusal) {
  Json event = event_json("abcdefgh");
  event["progress"] = 256;
  // The dispatcher wraps a decode error with the argument and command names; 256 overflows u8,
  // unlike 255, which decodes and is refused later.
  EXPECT_EQ(rejection(send_event(event)),
            "invalid args `event` for command `desktop_task_event`: invalid value: integer `256`, expected u8");
  event = event_json("abcdefgh");
  event["extra"] = true;
  EXPECT_EQ(rejection(send_event(event)).rfind("invalid args `event` for command `desktop_task_event`: ", 0), 0u);
  // Neither refused event was stored.
  EXPECT_TRUE(snapshot().list.empty());

  // The command accepts the array form too.
  auto array = Json::parse(R"(["abcdefgh","T","/tools/a","running","request",null,true,false])");
  EXPECT_EQ(std::get<Json>(send_event(array)), Json(nullptr));
  EXPECT_EQ(ids(snapshot()), std::vector<std::string>{"abcdefgh"});
}

// ---- The event's own checks -----------------------------------------------------------

TEST_F(TasksTest, EventChecksRefuseBadIdsTitlesToolsAndProgress) {
  struct Case {
    const char* name;
    std::string key;
    Json value;
    bool accepted;
  };
  // Ninety three-byte characters make 270 bytes, so the limit counts characters: 90 pass and 91
  // fail, as do 91 ASCII ones.
  const std::string cjk90 = [] {
    std::string s;
    for (int i = 0; i < 90; ++i) s += "\xE6\xBC\xA2";  // one CJK character, three bytes
    return s;
  }();
  const Case cases[] = {
      {"id of 7 bytes", "id", std::string(7, 'a'), false},
      {"id of 8 bytes", "id", std::string(8, 'b'), true},
      {"id of 80 bytes", "id", std::string(80, 'c'), true},
      {"id of 81 bytes", "id", std::string(81, 'd'), false},
      {"id with a dot", "id", "abcd.efgh", false},
      {"id with a space", "id", "abcd efgh", false},
      {"id with - and _", "id", "Ab-9_xyz", true},
      {"title of 90 CJK characters", "title", cjk90, true},
      {"title of 91 CJK characters", "title", cjk90 + "\xE6\xBC\xA2", false},
      {"title of 91 ASCII characters", "title", std::string(91, 't'), false},
      {"empty title", "title", "", false},
      {"title with a tab", "title", "a\tb", false},
      {"title with U+007F", "title", "a\x7f", false},
      {"title with U+0085", "title", "a\xC2\x85", false},
      {"title with U+00A0", "title", "a\xC2\xA0" "b", true},
      {"title with surrounding spaces", "title", "  kept  ", true},
      {"tool with a query", "tool", "/tools/convert?x=1", false},
      {"tool with a fragment", "tool", "/tools/convert#top", false},
      {"tool outside /tools/", "tool", "/tools", false},
      {"tool with ..", "tool", "/tools/../x", false},
      {"tool of the rule", "tool", "/tools/convert", true},
      {"progress 100", "progress", 100, true},
      {"progress 101", "progress", 101, false},
      {"progress null", "progress", nullptr, true},
  };
  int accepted = 0;
  for (const auto& c : cases) {
    // Each case gets a distinct id of nine bytes or more ("case-id-0" and on), so every accepted
    // case adds one record; the id cases put in distinct ids of their own.
    Json event = event_json("case-id-" + std::to_string(&c - cases));
    event[c.key] = c.value;
    auto reply = send_event(event);
    if (c.accepted) {
      ++accepted;
      EXPECT_EQ(std::get<Json>(reply), Json(nullptr)) << c.name << ": " << rejection(reply);
    } else {
      // Every field check refuses with one sentence, whatever field failed.
      EXPECT_EQ(rejection(reply), "Could not update this task.") << c.name;
    }
    // The list grows by exactly the accepted count, so a refused event stores nothing.
    EXPECT_EQ(snapshot().list.size(), static_cast<std::size_t>(accepted)) << c.name;
  }
}

// ---- The list -------------------------------------------------------------------------

TEST_F(TasksTest, ReportsForAKnownIdReplaceInPlaceUnlessTheyWouldReopenOrMoveIt) {
  // New records go to the front, so after both sends task-0001 is last.
  ASSERT_EQ(std::get<Json>(send_event(event_json("task-0001"))), Json(nullptr));
  ASSERT_EQ(std::get<Json>(send_event(event_json("task-0002"))), Json(nullptr));
  (*states_.tasks.lock())->list.back().created = 5;  // task-0001, as if added long ago

  // A repeated report keeps the record's place and its created time.
  ASSERT_EQ(std::get<Json>(send_event(event_json("task-0001"))), Json(nullptr));  // the same again
  EXPECT_EQ(ids(snapshot()), (std::vector<std::string>{"task-0002", "task-0001"}));
  EXPECT_EQ(snapshot().list.back().created, 5u);

  ASSERT_EQ(std::get<Json>(send_event(event_json("task-0001", "complete"))), Json(nullptr));
  // A finished record is not reopened, yet the report is still answered with null.
  EXPECT_EQ(std::get<Json>(send_event(event_json("task-0001", "running"))), Json(nullptr));
  EXPECT_EQ(snapshot().list.back().status, TaskStatus::complete);  // never set back to running

  // Going from complete to failed is accepted and replaces title and progress, while created
  // stays.
  Json failed = event_json("task-0001", "failed");
  failed["title"] = "Retry me";
  failed["progress"] = nullptr;
  ASSERT_EQ(std::get<Json>(send_event(failed)), Json(nullptr));
  const TaskRecord replaced = snapshot().list.back();
  EXPECT_EQ(replaced.status, TaskStatus::failed);
  EXPECT_EQ(replaced.title, "Retry me");
  EXPECT_FALSE(replaced.progress.has_value());
  EXPECT_EQ(replaced.created, 5u);

  // A report that would move a record to another tool is dropped whole: neither tool nor status
  // changes.
  EXPECT_EQ(std::get<Json>(send_event(event_json("task-0001", "complete", "/tools/other"))), Json(nullptr));
  EXPECT_EQ(snapshot().list.back().tool, "/tools/convert");
  EXPECT_EQ(snapshot().list.back().status, TaskStatus::failed);
}

TEST_F(TasksTest, AFullListEvictsTheOldestFinishedRecordOrRefuses) {
  std::vector<TaskRecord> full;
  // Forty records, newest first, so index 39 is the oldest. Indexes 38 and 39 are finished, and so
  // is a newer one at index 10.
  for (int i = 0; i < 40; ++i) full.push_back(record("running-" + std::to_string(100 + i), TaskStatus::running));
  full[38].status = TaskStatus::complete;  // the two oldest are finished
  full[39].status = TaskStatus::cancelled;
  full[10].status = TaskStatus::failed;
  fill(full);

  // The new record enters at the front and the oldest finished record, running-139 at index 39, is
  // evicted; running-110 moves from index 10 to 11 and stays.
  ASSERT_EQ(std::get<Json>(send_event(event_json("newest-1"))), Json(nullptr));
  auto list = snapshot().list;
  ASSERT_EQ(list.size(), 40u);
  EXPECT_EQ(list.front().id, "newest-1");
  EXPECT_EQ(list.back().id, "running-138");  // running-139 went
  EXPECT_EQ(list[11].id, "running-110");      // the newer finished one stays

  for (auto& r : full) r.status = TaskStatus::running;
  fill(full);
  // With no finished record to evict, a new id is refused and the list is left unchanged.
  EXPECT_EQ(rejection(send_event(event_json("newest-2"))), "Finish an existing task before adding another.");
  EXPECT_EQ(ids(snapshot()), ids(Tasks{full}));
  // A known id still updates a full list.
  EXPECT_EQ(std::get<Json>(send_event(event_json("running-120", "complete"))), Json(nullptr));
  EXPECT_EQ(find_task(snapshot().list, "running-120")->status, TaskStatus::complete);
}

TEST_F(TasksTest, ListingAnswersNewestFirstAndClearsOnlyFinishedRecords) {
  ASSERT_EQ(std::get<Json>(send_event(event_json("first-task"))), Json(nullptr));
  ASSERT_EQ(std::get<Json>(send_event(event_json("second-task", "complete"))), Json(nullptr));
  ASSERT_EQ(std::get<Json>(send_event(event_json("third-task"))), Json(nullptr));
  // created is stamped when a record is added and is listed back unchanged below.
  const std::uint64_t created = snapshot().list.front().created;
  EXPECT_GT(created, 1600000000u);  // set from the clock

  // Without clearFinished, or with it null or false, the whole list comes back newest first:
  // third, second, first.
  for (const Json& args : {Json::object(), Json{{"clearFinished", nullptr}}, Json{{"clearFinished", false}}}) {
    auto listed = std::get<Json>(call("desktop_tasks", args));
    ASSERT_EQ(listed.size(), 3u) << args.dump();
    EXPECT_EQ(listed[1]["id"], "second-task");
  }
  auto first = std::get<Json>(call("desktop_tasks", Json::object()))[0];
  // Each listed record carries all nine keys, created included.
  EXPECT_EQ(first, (Json{{"id", "third-task"},
                         {"title", "Converting"},
                         {"tool", "/tools/convert"},
                         {"status", "running"},
                         {"kind", "request"},
                         {"progress", 10},
                         {"hasResult", false},
                         {"canRetry", true},
                         {"created", created}}));

  // Clearing drops second-task, the only finished record, and answers with the list left behind.
  auto cleared = std::get<Json>(call("desktop_tasks", Json{{"clearFinished", true}}));
  ASSERT_EQ(cleared.size(), 2u);
  EXPECT_EQ(cleared[0]["id"], "third-task");
  EXPECT_EQ(cleared[1]["id"], "first-task");
  EXPECT_EQ(ids(snapshot()), (std::vector<std::string>{"third-task", "first-task"}));
}

TEST(TaskRecordJson, WritesAllNineKeysWithNullProgress) {
  TaskRecord r = record("abcdefgh", TaskStatus::interrupted);
  r.kind = TaskKind::processing;
  r.created = 42;
  // progress was never set, yet the key is written, as null.
  Json json = task_record_json(r);
  EXPECT_EQ(json.size(), 9u);
  EXPECT_TRUE(json.at("progress").is_null());
  EXPECT_EQ(json.at("status"), "interrupted");
  EXPECT_EQ(json.at("kind"), "processing");
  EXPECT_EQ(json.at("created"), 42);
}

TEST_F(TasksTest, InterruptingEndsRunningRecordsOnly) {
  TaskRecord running = record("running-1", TaskStatus::running);
  running.progress = 40;
  running.has_result = true;
  running.can_retry = true;
  running.created = 7;
  TaskRecord done = record("complete-1", TaskStatus::complete);
  done.progress = 100;
  done.has_result = true;
  fill({running, done, record("running-2", TaskStatus::running)});

  // Only running records change, and the order of the list is kept.
  interrupt_running_tasks(states_.tasks);

  auto list = snapshot().list;
  EXPECT_EQ(ids(snapshot()), (std::vector<std::string>{"running-1", "complete-1", "running-2"}));
  // An interrupted record loses its progress, result and retry but keeps its title and created
  // time.
  EXPECT_EQ(list[0].status, TaskStatus::interrupted);
  EXPECT_FALSE(list[0].progress.has_value());
  EXPECT_FALSE(list[0].has_result);
  EXPECT_FALSE(list[0].can_retry);
  EXPECT_EQ(list[0].title, running.title);
  EXPECT_EQ(list[0].created, 7u);
  EXPECT_EQ(list[1].status, TaskStatus::complete);
  EXPECT_EQ(list[1].progress, std::optional<std::uint8_t>(100));
  EXPECT_TRUE(list[1].has_result);
  EXPECT_EQ(list[2].status, TaskStatus::interrupted);
}

// ---- Guards and poisoned locks --------------------------------------------------------

TEST_F(TasksTest, EveryCommandChecksTheCallerFirst) {
  fill({record("abcdefgh", TaskStatus::complete)});
  // One caller has the wrong window label, the other is the main window on a foreign page; all
  // three commands refuse both before acting.
  const Caller callers[] = {{"mini-tools", kServicePage}, {"main", "https://elsewhere.test/"}};
  for (const auto& caller : callers) {
    const auto& [label, page] = caller;
    EXPECT_EQ(rejection(call_admitted("desktop_tasks", Json{{"clearFinished", true}}, label, page)),
              "This action is unavailable here.");
    EXPECT_EQ(rejection(call_admitted("desktop_task_event", Json{{"event", event_json("ijklmnop")}}, label, page)),
              "This action is unavailable here.");
    EXPECT_EQ(rejection(call_admitted("desktop_task_open_tool", Json{{"id", "abcdefgh"}}, label, page)),
              "This action is unavailable here.");
  }
  EXPECT_EQ(ids(snapshot()), std::vector<std::string>{"abcdefgh"});  // not cleared, nothing added
  // The app's own pages may use the list.
  EXPECT_TRUE(std::holds_alternative<Json>(
      call_admitted("desktop_tasks", Json::object(), "main", "corvale://localhost/index.html")));
}

TEST_F(TasksTest, APoisonedListAnswersEachCommandsOwnSentence) {
  // A main window at the service page, as the open_tool call comes from one.
  platform_.add_window("main", kServicePage);
  poison(states_.tasks);
  EXPECT_EQ(rejection(call("desktop_tasks", Json::object())), "Could not open your tasks.");
  EXPECT_EQ(rejection(send_event(event_json("abcdefgh"))), "Could not update this task.");
  EXPECT_EQ(rejection(call("desktop_task_open_tool", Json{{"id", "abcdefgh"}}, "main", kServicePage)),
            "Could not open this tool.");
  interrupt_running_tasks(states_.tasks);  // does nothing, and does not block
}

// ---- Open tool ------------------------------------------------------------------------

class TaskOpenToolTest : public TasksTest {
 protected:
  // One working record and one whose tool contains a space and so fails the tool checks.
  TaskOpenToolTest() {
    fill({record("convert-1", TaskStatus::running, "/tools/convert"),
          record("broken-01", TaskStatus::complete, "/tools/a b")});
  }

  Reply open(const std::string& id, const std::string& page) {
    return call("desktop_task_open_tool", Json{{"id", id}}, "main", page);
  }
};

TEST_F(TaskOpenToolTest, FocusesWhenTheMainWindowAlreadyShowsTheToolPage) {
  // The match ignores the www prefix of the host, the query and the fragment.
  for (const char* page : {"https://www.corvale.app/tools/convert", "https://corvale.app/tools/convert?step=2#x"}) {
    // A new window each pass, so its requests hold only this call's.
    auto main = platform_.add_window("main", page);
    EXPECT_EQ(std::get<Json>(open("convert-1", page)), Json(nullptr)) << page;
    EXPECT_EQ(main->requests(), std::vector<std::string>{"focus"}) << page;
  }
}

TEST_F(TaskOpenToolTest, NavigatesFromAnyOtherPage) {
  // What the window shows, while the call itself comes from a service page.
  const char* pages[] = {"https://www.corvale.app/tools/convert/more", "https://www.corvale.app/",
                         "https://www.corvale.app/Tools/convert", "https://elsewhere.test/tools/convert",
                         "corvale://localhost/index.html"};
  // An extra path segment, another letter case, another host and the app's own page all count as
  // other pages.
  for (const char* page : pages) {
    auto main = platform_.add_window("main", page);
    EXPECT_EQ(std::get<Json>(open("convert-1", kServicePage)), Json(nullptr)) << page;
    EXPECT_EQ(main->requests(), std::vector<std::string>{"navigate " + site_page_url("/tools/convert")}) << page;
  }
  // A window whose address cannot be read is led to the tool page too.
  auto unreadable = platform_.add_window("main", std::nullopt);
  EXPECT_EQ(std::get<Json>(open("convert-1", kServicePage)), Json(nullptr));
  // The navigation address is the tool path on the service site.
  EXPECT_EQ(unreadable->requests(), std::vector<std::string>{"navigate https://www.corvale.app/tools/convert"});
}

TEST_F(TaskOpenToolTest, UnknownTasksAndFailedRequestsAnswerTheirSentences) {
  auto main = platform_.add_window("main", kServicePage);
  // An unknown id, a stored tool that fails the checks and an id in another letter case all get
  // the same answer.
  EXPECT_EQ(rejection(open("missing-1", kServicePage)), "This tool is no longer available.");
  EXPECT_EQ(rejection(open("broken-01", kServicePage)), "This tool is no longer available.");
  EXPECT_EQ(rejection(open("CONVERT-1", kServicePage)), "This tool is no longer available.");
  EXPECT_TRUE(main->requests().empty());

  main->fail_requests = true;
  // A failed request is still recorded: first a focus while the window shows the tool page, then a
  // navigation once it shows the home page.
  EXPECT_EQ(rejection(open("convert-1", kServicePage)), "Could not open this tool.");  // focus failed
  main->set_url("https://www.corvale.app/");
  EXPECT_EQ(rejection(open("convert-1", kServicePage)), "Could not open this tool.");  // navigation failed
  EXPECT_EQ(main->requests(),
            (std::vector<std::string>{"focus", "navigate https://www.corvale.app/tools/convert"}));
}

}  // namespace
}  // namespace corvale
