// Page-reported tasks, newest first, kept in memory only.
//
// Pages of the main window report the work a tool page is doing; the list keeps those
// reports across page loads so the tasks drawer can show them and reopen their tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.h"
#include "base/json_args.h"
#include "base/result.h"
#include "bridge/dispatch.h"
#include "platform/window.h"

namespace corvale {

struct Caller;

// JSON names: "running", "complete", "failed", "cancelled", "interrupted".
enum class TaskStatus { running, complete, failed, cancelled, interrupted };
// JSON names: "processing", "request".
enum class TaskKind { processing, request };

inline constexpr EnumNames<TaskStatus, 5> kTaskStatusNames{{"running", "complete", "failed", "cancelled", "interrupted"}};
inline constexpr EnumNames<TaskKind, 2> kTaskKindNames{{"processing", "request"}};

std::string_view task_status_name(TaskStatus status);
std::string_view task_kind_name(TaskKind kind);

// One report from a page. JSON keys: id, title, tool, status, kind, progress, hasResult,
// canRetry (in that order, also the order of the array form).
struct TaskEvent {
  std::string id;
  std::string title;
  std::string tool;
  TaskStatus status = TaskStatus::running;
  TaskKind kind = TaskKind::processing;
  std::optional<std::uint8_t> progress;  // percent; none when the page does not know
  bool has_result = false;
  bool can_retry = false;
};

// One task as the list keeps it: the event's fields and when it was first added.
struct TaskRecord {
  std::string id;
  std::string title;
  std::string tool;
  TaskStatus status = TaskStatus::running;
  TaskKind kind = TaskKind::processing;
  std::optional<std::uint8_t> progress;
  bool has_result = false;
  bool can_retry = false;
  std::uint64_t created = 0;  // Unix seconds; never changed by later events
};

inline constexpr std::size_t kMaxTasks = 40;

struct Tasks {
  std::vector<TaskRecord> list;  // newest first, at most kMaxTasks
};

inline bool is_finished(const TaskRecord& record) { return record.status != TaskStatus::running; }
bool has_running_task(const Tasks& tasks);

// The first record with exactly this id, or null.
const TaskRecord* find_task(const std::vector<TaskRecord>& list, std::string_view id);
TaskRecord* find_task(std::vector<TaskRecord>& list, std::string_view id);

// The nine keys of a record, in field order; "progress" is null when unknown.
Json task_record_json(const TaskRecord& record);

// Strict decoding of a page's event: an object with exactly the eight keys ("progress"
// may be missing) or an array of exactly eight elements. The failure describes the
// first mismatch, for the dispatcher's argument refusal.
Result<TaskEvent> decode_task_event(const Json& value);
// The same as an argument check: nothing when the value decodes.
std::optional<std::string> task_event_mismatch(const Json& value);

// Command bodies; each first checks that the caller is the main window on an allowed page.
Reply desktop_tasks(Guarded<Tasks>& tasks, bool clear_finished);
Reply desktop_task_event(Guarded<Tasks>& tasks, const TaskEvent& event);
Reply desktop_task_open_tool(Guarded<Tasks>& tasks, Windows& windows, const std::string& id);

// A page load of the main window started: running tasks become interrupted. Does
// nothing when the list's lock is poisoned.
void interrupt_running_tasks(Guarded<Tasks>& tasks);

// A page load of the main window started (a shell event): see interrupt_running_tasks.

// The rows of desktop_tasks, desktop_task_event and desktop_task_open_tool.
std::vector<CommandRow> task_commands(Guarded<Tasks>& tasks, Windows& windows);

}  // namespace corvale
