/*
 * Keeps the list of tasks that main-window pages report and answers three commands on it. An event
 * arrives as a JSON object or an eight-element array, is decoded strictly, checked against the id,
 * title, tool and progress rules, and merged into the list under the Tasks lock. A known id is
 * updated in place; a new one goes first, evicting the oldest finished task when the list is full.
 * The list is read back as JSON with an optional purge of finished tasks, a task's tool page is
 * focused or opened, and interrupt_running_tasks marks every unfinished task interrupted.
 */
#include "shell/tasks.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "access/app_config.h"
#include "base/utf8.h"
#include "shell/callers.h"
#include "shell/shell_store.h"
#include "shell/url_policy.h"

namespace corvale {

namespace {

// The event's keys, in field order (also the order of the array form).
constexpr std::array<std::string_view, 8> kEventKeys = {"id",   "title",    "tool",      "status",
                                                        "kind", "progress", "hasResult", "canRetry"};

constexpr std::string_view kCouldNotOpenTasks = "Could not open your tasks.";
constexpr std::string_view kCouldNotUpdate = "Could not update this task.";
constexpr std::string_view kListFull = "Finish an existing task before adding another.";
constexpr std::string_view kCouldNotOpenTool = "Could not open this tool.";
constexpr std::string_view kToolGone = "This tool is no longer available.";

// ---- Decoding -------------------------------------------------------------------------

Failure invalid_type(const Json& value, std::string_view expected) {
  return fail(invalid_type_text(value, expected));
}

Result<std::string> decode_string(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> decode_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

// Null, or a whole JSON number from 0 to 255 (1.0 is a fraction here, not a whole number).
Result<std::optional<std::uint8_t>> decode_progress(const Json& v) {
  // Null means no progress; an absent field in object form is also read as null by decode_fields.
  if (v.is_null()) return std::optional<std::uint8_t>();
  // Both integer forms are bounded to 0 to 255 before narrowing, so 300 or -1 reach the integer
  // error below instead of wrapping, while 1.0, 1.5 or a string get the type error.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 255) {
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
  }
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255) {
    return std::optional<std::uint8_t>(static_cast<std::uint8_t>(v.get<std::int64_t>()));
  }
  if (v.is_number_integer()) return fail("invalid value: integer `" + v.dump() + "`, expected u8");
  return invalid_type(v, "u8");
}

// Decodes the eight fields from their values in field order; `progress` may be null.
Result<TaskEvent> decode_fields(const std::array<const Json*, 8>& fields) {
  // A default Json is null; it is passed for an absent progress so that the null branch of
  // decode_progress applies.
  static const Json null_value;
  TaskEvent event;
  // Fields decode in key order, and the first failure's text is returned unchanged.
  auto id = decode_string(*fields[0]);
  if (!id) return fail(id.error());
  auto title = decode_string(*fields[1]);
  if (!title) return fail(title.error());
  auto tool = decode_string(*fields[2]);
  if (!tool) return fail(tool.error());
  auto status = kTaskStatusNames.from_json(*fields[3]);
  if (!status) return fail(status.error());
  auto kind = kTaskKindNames.from_json(*fields[4]);
  if (!kind) return fail(kind.error());
  auto progress = decode_progress(fields[5] ? *fields[5] : null_value);
  if (!progress) return fail(progress.error());
  auto has_result = decode_bool(*fields[6]);
  if (!has_result) return fail(has_result.error());
  auto can_retry = decode_bool(*fields[7]);
  if (!can_retry) return fail(can_retry.error());
  return TaskEvent{std::move(id).value(),  std::move(title).value(), std::move(tool).value(),
                   status.value(),         kind.value(),             progress.value(),
                   has_result.value(),     can_retry.value()};
}

Result<TaskEvent> decode_event_object(const Json& v) {
  // Unknown keys are refused before missing ones are looked for, so an object with both faults
  // reports the unknown key.
  for (const auto& [key, unused] : v.items()) {
    if (std::find(kEventKeys.begin(), kEventKeys.end(), key) == kEventKeys.end()) {
      return fail("unknown field `" + key + "`, expected one of " + one_of_names(kEventKeys));
    }
  }
  std::array<const Json*, 8> fields{};
  for (std::size_t i = 0; i < kEventKeys.size(); ++i) {
    auto found = v.find(std::string(kEventKeys[i]));
    if (found != v.end()) {
      fields[i] = &*found;
    } else if (kEventKeys[i] != "progress") {
      return fail("missing field `" + std::string(kEventKeys[i]) + "`");
    }
  }
  return decode_fields(fields);
}

Result<TaskEvent> decode_event_array(const Json& v) {
  // The array form needs all eight positions, progress included, though its value may be null.
  if (v.size() != kEventKeys.size()) {
    return fail("invalid length " + std::to_string(v.size()) + ", expected struct TaskEvent with 8 elements");
  }
  std::array<const Json*, 8> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = &v[i];
  return decode_fields(fields);
}

// ---- The event's own checks -----------------------------------------------------------

bool is_valid_task_id(std::string_view id) {
  // 8 to 80 bytes of ASCII letters, digits, '-' and '_'; a UUID's 36 characters pass, for example.
  if (id.size() < 8 || id.size() > 80) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// 1 to 90 characters (not bytes), none of them a C0 or C1 control character.
bool is_valid_task_title(std::string_view title) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < title.size();) {
    const Utf8Step step = decode_utf8_at(title, at);
    const auto cp = step.code_point;
    // Invalid UTF-8 gives no code point and refuses the title, as do tab, newline and DEL.
    if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
    at += step.length;
    // Code points are counted, not bytes: "Résumé" is 8 bytes but 6 characters.
    if (++characters > 90) return false;
  }
  return characters > 0;
}

// A tool path that the tool-path rule returns unchanged (so no query or fragment).
bool is_exact_tool_path(const std::string& tool) {
  auto valid = is_valid_tool_path(tool);
  // Equality refuses any tool text with a query or fragment: "/tools/pdf?x=1" validates to
  // "/tools/pdf" and so differs.
  return valid && *valid == tool;
}

bool is_acceptable_event(const TaskEvent& event) {
  return is_valid_task_id(event.id) && is_valid_task_title(event.title) && is_exact_tool_path(event.tool) &&
         (!event.progress || *event.progress <= 100);
}

// ---- List work --------------------------------------------------------------------------

void apply_event(TaskRecord& record, const TaskEvent& event) {
  // Every field but created is replaced, so an update keeps the time the task was first added.
  record.id = event.id;
  record.title = event.title;
  record.tool = event.tool;
  record.status = event.status;
  record.kind = event.kind;
  record.progress = event.progress;
  record.has_result = event.has_result;
  record.can_retry = event.can_retry;
}

// Makes room for one new record: removes the finished record nearest the end (the one
// added longest ago). False when every record is running.
bool evict_oldest_finished(std::vector<TaskRecord>& list) {
  // The list is newest first, so searching from the back finds the finished task added longest
  // ago.
  auto oldest = std::find_if(list.rbegin(), list.rend(), [](const TaskRecord& r) { return is_finished(r); });
  if (oldest == list.rend()) return false;
  // next(...).base() is the forward iterator of the element the reverse iterator names.
  list.erase(std::next(oldest).base());
  return true;
}

Reply apply_to_list(std::vector<TaskRecord>& list, const TaskEvent& event) {
  if (TaskRecord* known = find_task(list, event.id)) {
    // A report for another tool, or a finished task reported running again, is ignored.
    bool other_tool = known->tool != event.tool;
    bool back_to_running = is_finished(*known) && event.status == TaskStatus::running;
    if (!other_tool && !back_to_running) apply_event(*known, event);
    // An ignored report still succeeds, so the page sees no error.
    return Json(nullptr);
  }
  // With kMaxTasks records and one of them finished, that one is dropped; with all running the
  // event is refused and the list is unchanged.
  if (list.size() >= kMaxTasks && !evict_oldest_finished(list)) return refuse(kListFull);
  TaskRecord record;
  apply_event(record, event);
  // created is set only here, in Unix seconds.
  record.created = unix_now_secs();
  // New tasks go first, which keeps the list newest first for eviction and for the reply's order.
  list.insert(list.begin(), std::move(record));
  return Json(nullptr);
}

// The tool path when the task is known and its tool still passes the rule.
Result<std::string> tool_of_task(Guarded<Tasks>& tasks, const std::string& id) {
  auto held = tasks.lock();
  if (!held) return fail(std::string(kCouldNotOpenTool));
  const TaskRecord* task = find_task((*held)->list, id);
  if (task == nullptr) return fail(std::string(kToolGone));
  // The stored tool is checked against the rule again before an address is built from it.
  auto path = is_valid_tool_path(task->tool);
  if (!path) return fail(std::string(kToolGone));
  return *path;
}

// Whether the window already shows this tool page on the service (any query or fragment).
bool shows_tool_page(const AppWindow& window, const std::string& tool_path) {
  auto current = window.current_url();
  if (!current) return false;
  auto url = parse_url(*current);
  // Only the path is compared, so the same tool with another query still counts as shown; a page
  // off the service never does.
  return url && is_maker_site_url(*url) && url->path == tool_path;
}

}  // namespace

std::string_view task_status_name(TaskStatus status) { return kTaskStatusNames.name(status); }
std::string_view task_kind_name(TaskKind kind) { return kTaskKindNames.name(kind); }

bool has_running_task(const Tasks& tasks) {
  return std::any_of(tasks.list.begin(), tasks.list.end(), [](const TaskRecord& r) { return !is_finished(r); });
}

const TaskRecord* find_task(const std::vector<TaskRecord>& list, std::string_view id) {
  auto found = std::find_if(list.begin(), list.end(), [&](const TaskRecord& r) { return r.id == id; });
  return found == list.end() ? nullptr : &*found;
}

TaskRecord* find_task(std::vector<TaskRecord>& list, std::string_view id) {
  // The const search does the work; the cast only restores the non-constness the caller's list
  // already has.
  return const_cast<TaskRecord*>(find_task(std::as_const(list), id));
}

Json task_record_json(const TaskRecord& record) {
  Json json = Json::object();
  json["id"] = record.id;
  json["title"] = record.title;
  json["tool"] = record.tool;
  json["status"] = task_status_name(record.status);
  json["kind"] = task_kind_name(record.kind);
  // Absent progress is sent as null, not left out, so every record has the event's keys plus
  // created.
  json["progress"] = record.progress ? Json(*record.progress) : Json(nullptr);
  json["hasResult"] = record.has_result;
  json["canRetry"] = record.can_retry;
  json["created"] = record.created;
  return json;
}

Result<TaskEvent> decode_task_event(const Json& value) {
  if (value.is_object()) return decode_event_object(value);
  if (value.is_array()) return decode_event_array(value);
  return invalid_type(value, "struct TaskEvent");
}

// The form the argument check expects: no text when the value decodes, else the decoder's message.
std::optional<std::string> task_event_mismatch(const Json& value) {
  auto decoded = decode_task_event(value);
  if (decoded) return std::nullopt;
  return decoded.error();
}

Reply desktop_tasks(Guarded<Tasks>& tasks, bool clear_finished) {
  std::vector<TaskRecord> copy;
  {
    auto held = tasks.lock();
    if (!held) return refuse(kCouldNotOpenTasks);
    auto& list = (*held)->list;
    // The purge changes the stored list, not just this reply.
    if (clear_finished) std::erase_if(list, [](const TaskRecord& r) { return is_finished(r); });
    // The copy lets the JSON be built after the lock is released.
    copy = list;
  }
  Json reply = Json::array();
  for (const auto& record : copy) reply.push_back(task_record_json(record));
  return reply;
}

Reply desktop_task_event(Guarded<Tasks>& tasks, const TaskEvent& event) {
  // The event is checked before the lock is taken, so a refused event never waits for it.
  if (!is_acceptable_event(event)) return refuse(kCouldNotUpdate);
  auto held = tasks.lock();
  if (!held) return refuse(kCouldNotUpdate);
  return apply_to_list((*held)->list, event);
}

Reply desktop_task_open_tool(Guarded<Tasks>& tasks, Windows& windows, const std::string& id) {
  auto tool = tool_of_task(tasks, id);  // the lock is released again here
  if (!tool) return refuse(tool);
  auto window = windows.find_window(kMainWindowLabel);
  if (!window) return refuse(kCouldNotOpenTool);
  // A tool already on screen is only focused, so its page is not navigated again.
  if (shows_tool_page(*window, tool.value())) {
    if (!window->set_focus()) return refuse(kCouldNotOpenTool);
    return Json(nullptr);
  }
  auto address = parse_url(site_page_url(tool.value()));
  if (!address || !window->navigate(address->href())) return refuse(kCouldNotOpenTool);
  return Json(nullptr);
}

void interrupt_running_tasks(Guarded<Tasks>& tasks) {
  auto held = tasks.lock();
  // A poisoned lock leaves the list untouched.
  if (!held) return;
  for (auto& record : (*held)->list) {
    if (is_finished(record)) continue;
    // Progress, result and retry are cleared with the status, so an interrupted task shows no
    // leftover bar or action.
    record.status = TaskStatus::interrupted;
    record.has_result = false;
    record.can_retry = false;
    record.progress.reset();
  }
}

std::vector<CommandRow> task_commands(Guarded<Tasks>& tasks, Windows& windows) {
  const bool optional = true;
  return {
      {.name = "desktop_tasks", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"clearFinished", check_bool, optional}}, .failure = kCouldNotOpenTasks,
       .body = [&tasks](const CommandCall&, const Json& args) {
         // clearFinished is optional; when it is absent nothing is purged.
         bool clear = args.contains("clearFinished") && args.at("clearFinished").get<bool>();
         return desktop_tasks(tasks, clear);
       }},
      {.name = "desktop_task_event", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"event", task_event_mismatch}}, .failure = kCouldNotUpdate,
       .body = [&tasks](const CommandCall&, const Json& args) -> Reply {
         // The argument check has refused any event that does not decode.
         auto event = decode_task_event(args.at("event"));
         // Decoding again keeps this body from relying on the argument check alone.
         if (!event) return refuse(kCouldNotUpdate);
         return desktop_task_event(tasks, event.value());
       }},
      {.name = "desktop_task_open_tool", .runs = RunsOn::main, .callers = main_window_page,
       .args = {{"id", check_string}}, .failure = kCouldNotOpenTool,
       .body = [&tasks, &windows](const CommandCall&, const Json& args) {
         return desktop_task_open_tool(tasks, windows, args.at("id").get<std::string>());
       }},
  };
}

}  // namespace corvale
