// The command dispatcher. Each module owns its command rows (name, where the body runs,
// who may call it, the arguments it takes, the sentence for a body that fails, the body)
// and hands them
// over at start-up; the dispatcher only collects them. Admission stays with the access
// table (access/command_access.cpp), which is asked first.
#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_args.h"
#include "base/runtime.h"
#include "bridge/command.h"

namespace corvale {

class CommandAccessTable;

// Where a command's body runs: on the main thread inside the call; as a task on a runtime
// worker; or on the runtime's one writer thread, in the order the calls arrived (the save
// road's disk writes, so that no worker waits on the disk).
enum class RunsOn { main, task, writer };

struct ArgRule {
  std::string_view key;
  ArgCheck check;
  bool optional = false;
};

// What a body answers: its reply at once, or a reply that blocking work gives later.
//
// A body never waits for a person or another program itself (a save dialog, the file
// manager, the browser starting): it hands that work over with after_blocking, and its
// worker, or the main thread, is free while the work runs.
class Answer {
 public:
  // The reply at once.
  template <typename T>
    requires std::constructible_from<Reply, T>
  Answer(T&& reply) : reply_(Reply(std::forward<T>(reply))) {}  // NOLINT(google-explicit-constructor)

  // The reply later: `work` runs on the blocking pool, then `then(result)` gives the reply,
  // as a new task on a worker, inside the same boundary as the body (a throw answers the
  // row's failure sentence). `then` gets `fallback` when the work throws.
  template <typename R, typename Work, typename Then>
  static Answer after_blocking(R fallback, Work work, Then then) {
    return after_blocking_on(nullptr, std::move(fallback), std::move(work), std::move(then));
  }

  // The same, with the work run in `lane`, after the work of every answer started in it
  // before: a body on the main thread starts its answer as the page's calls arrive.
  template <typename R, typename Work, typename Then>
  static Answer after_blocking_in(BlockingLane& lane, R fallback, Work work, Then then) {
    return after_blocking_on(&lane, std::move(fallback), std::move(work), std::move(then));
  }

  // Resume gets the step that makes the reply and runs it inside the boundary.
  using Resume = std::function<void(const std::function<Reply()>& make_reply)>;

  bool ready() const { return reply_.has_value(); }
  Reply take() && { return std::move(*reply_); }
  // Starts what a later reply waits for; `resume` is called once it is done (never when
  // the runtime shut down meanwhile).
  void start(Runtime& runtime, Resume resume) && { start_(runtime, std::move(resume)); }

 private:
  Answer() = default;

  template <typename R, typename Work, typename Then>
  static Answer after_blocking_on(BlockingLane* lane, R fallback, Work work, Then then) {
    Answer answer;
    answer.start_ = [lane, fallback = std::move(fallback), work = std::move(work), then = std::move(then)](
                        Runtime& runtime, Resume resume) mutable {
      auto reply_then = [then = std::move(then), resume = std::move(resume)](R result) mutable {
        resume([&then, &result] { return Reply(then(std::move(result))); });
      };
      if (lane != nullptr) {
        runtime.run_blocking_then_in(*lane, std::move(fallback), std::move(work), std::move(reply_then));
      } else {
        runtime.run_blocking_then(std::move(fallback), std::move(work), std::move(reply_then));
      }
    };
    return answer;
  }

  std::optional<Reply> reply_;
  std::function<void(Runtime&, Resume)> start_;
};

// A command body: given the call and its taken arguments, a value or a sentence, now or
// later. It captures the state and services its module needs. A row without one answers
// as an unknown command does.
using CommandBody = std::function<Answer(const CommandCall& call, const Json& args)>;

// Who may call a command: nothing for a caller it accepts, else the refusal sentence. The
// dispatcher asks it once the arguments are taken, inside the body's boundary and on its
// thread, and runs the body only for a caller it accepts. The checks live with the modules
// that know the windows and pages: `main_window_page` (shell/callers.h),
// `service_page_owner` (files/save_state.h), `mini_tools_page` (tools/mini_tools.h),
// `menu_page` (tools/app_menu.h).
using CallerCheck = Status (*)(const CommandCall& call);
// A row for any caller the access table admits; its body checks what else it needs.
inline constexpr CallerCheck any_caller = nullptr;

// A module writes its rows with designated initializers (`.name = ..., .body = ...`), so
// that each value says which field it fills.
struct CommandRow {
  std::string_view name;
  RunsOn runs = RunsOn::main;
  CallerCheck callers = any_caller;
  std::vector<ArgRule> args{};  // JSON arguments in table order
  bool raw_body = false;        // takes the raw body and its headers instead
  std::string_view failure;     // the answer when the body throws
  CommandBody body;
};

// Takes the call's JSON arguments in table order. The value is an object holding the
// arguments that have a value (absent and null optional ones are left out); the failure
// is the refusal text for the first argument that cannot be taken.
Result<Json> take_arguments(const CommandRow& row, const CommandCall& call);

class Dispatcher {
 public:
  Dispatcher(const CommandAccessTable& access, Runtime& runtime) : access_(access), runtime_(runtime) {}

  // Adds a module's rows. A name given twice keeps the first row. The rows are fixed once
  // the first call has been dispatched (calls in flight keep pointers to them): later,
  // nothing is added and the answer is false.
  bool add(std::vector<CommandRow> rows);

  const std::vector<CommandRow>& rows() const { return rows_; }
  const CommandRow* find(std::string_view name) const;

  // Handles one admitted call. False when the name is none of the rows' or its row has no
  // body; otherwise the call is answered now or by the task started for it.
  //
  // Every body runs inside one boundary: a body that throws answers the row's failure
  // sentence (the lock it held is left poisoned) and never ends the process. Replies are
  // sent from, and the call released on, the main thread.
  bool dispatch_invoke(CommandCall call) const;

  // The whole road of one page call, on the main thread: access table, then dispatcher.
  // Always answers.
  void handle(CommandCall call) const;

 private:
  void run_call(const CommandRow& row, CommandCall call) const;
  // Answers the call, from the main thread, where the call is released too.
  void answer(CommandCall call, Reply reply) const;

  const CommandAccessTable& access_;
  Runtime& runtime_;
  std::vector<CommandRow> rows_;
  mutable std::atomic<bool> dispatching_{false};  // set by the first dispatch_invoke
};

std::string not_found_refusal(std::string_view command);

}  // namespace corvale
