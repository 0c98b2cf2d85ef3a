/*
 * Carries an admitted page call to its command row's body, and its reply back to the main thread.
 * handle asks the access table and dispatch_invoke picks the thread from the row's RunsOn.
 * run_call runs run_body, which reads the JSON text, takes the arguments, checks the caller and
 * calls the body inside one try block; a ready Answer is sent at once, a later one from its resume
 * step.
 */
#include "bridge/dispatch.h"

#include <algorithm>

#include "access/command_access.h"
#include "bridge/wire.h"

namespace corvale {

namespace {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

// Reads the page's JSON text into the call's body, with the reading of lone surrogates
// that pages need. A text over the bridge's cap is refused unread.
std::optional<Rejection> read_arguments(CommandCall& call) {
  if (!call.unread_json) return std::nullopt;
  // Moving the text out and resetting the field makes a second call a no-op: the in-order lane
  // reads the arguments first, and run_body's own call then returns at once.
  std::string text = std::move(*call.unread_json);
  call.unread_json.reset();
  if (text.size() > wire::kMaxCallBytes) return Rejection{wire::oversized_call_refusal(call.command, text.size())};
  Json body = parse_call_json(text);
  // A text that does not parse becomes a null body; take_arguments then refuses any required
  // argument as missing and skips the optional ones.
  call.body = body.is_discarded() ? Json() : std::move(body);
  return std::nullopt;
}

Answer run_body(const CommandRow& row, CommandCall& call) {
  try {
    if (auto refused = read_arguments(call)) return *refused;
    auto args = take_arguments(row, call);
    if (!args) return refuse(args);
    // The caller check runs only after the arguments are taken, so a call with bad arguments is
    // refused for them first.
    if (row.callers != any_caller) {
      if (auto allowed = row.callers(call); !allowed) return refuse(allowed);
    }
    return row.body(call, args.value());
  } catch (...) {
    return Rejection{std::string(row.failure)};
  }
}

}  // namespace

Result<Json> take_arguments(const CommandRow& row, const CommandCall& call) {
  Json taken = Json::object();
  for (const auto& arg : row.args) {
    // The check sits inside the loop, so a row with no arguments accepts a raw body and takes an
    // empty object.
    if (!std::holds_alternative<Json>(call.body)) {
      return fail(invalid_args(arg.key, row.name,
                               "command " + std::string(row.name) + " expected a value for key " +
                                   std::string(arg.key) + " but the IPC call used a bytes payload"));
    }
    const Json& body = std::get<Json>(call.body);
    const Json* value = nullptr;
    if (body.is_object()) {
      auto found = body.find(arg.key);
      if (found != body.end()) value = &*found;
    }
    // An optional argument that is null is left out, as if absent; a required one that is null
    // goes on to its check.
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (arg.optional) continue;
      return fail(invalid_args(arg.key, row.name,
                               "command " + std::string(row.name) + " missing required key " +
                                   std::string(arg.key)));
    }
    if (auto mismatch = arg.check(*value)) return fail(invalid_args(arg.key, row.name, *mismatch));
    taken[std::string(arg.key)] = *value;
  }
  return taken;
}

bool Dispatcher::add(std::vector<CommandRow> rows) {
  if (dispatching_.load()) return false;
  for (auto& row : rows) {
    // find also sees rows moved in earlier from this same batch, so a name repeated within one
    // batch keeps its first row too; the answer is true even when rows were skipped.
    if (find(row.name) == nullptr) rows_.push_back(std::move(row));
  }
  return true;
}

const CommandRow* Dispatcher::find(std::string_view name) const {
  auto found = std::find_if(rows_.begin(), rows_.end(), [&](const CommandRow& row) { return row.name == name; });
  return found == rows_.end() ? nullptr : &*found;
}

void Dispatcher::answer(CommandCall call, Reply reply) const {
  if (runtime_.main().on_main_thread()) {
    call.reply->send(std::move(reply));
    return;
  }
  // Sent from the main thread, where the call (its window, its reply channel) goes too.
  // A call the ended loop refuses is released there later, unanswered.
  (void)runtime_.post_to_main([call = std::move(call), reply = std::move(reply)]() mutable {
    call.reply->send(std::move(reply));
  });
}

void Dispatcher::run_call(const CommandRow& row, CommandCall call) const {
  Answer answer = run_body(row, call);
  if (answer.ready()) {
    this->answer(std::move(call), std::move(answer).take());
    return;
  }
  // The call moves to the heap so that it outlives this frame until the later reply.
  auto held = std::make_shared<CommandCall>(std::move(call));
  std::move(answer).start(runtime_, [this, &row, held](const std::function<Reply()>& make_reply) {
    Reply reply = Rejection{std::string(row.failure)};
    try {
      reply = make_reply();
    } catch (...) {
      // The row's failure sentence stands.
    }
    this->answer(std::move(*held), std::move(reply));
  });
}

bool Dispatcher::dispatch_invoke(CommandCall call) const {
  // Loading before storing leaves each later call only a relaxed read; from then on add refuses
  // rows, so the row pointers and references that tasks keep stay valid.
  if (!dispatching_.load(std::memory_order_relaxed)) dispatching_.store(true);
  const CommandRow* row = find(call.command);
  if (row == nullptr || !row->body) return false;
  if (row->runs != RunsOn::main) {
    auto task = [this, row, call = std::move(call)]() mutable { run_call(*row, std::move(call)); };
    if (row->runs == RunsOn::writer) {
      runtime_.spawn_on_writer(std::move(task));
    } else {
      runtime_.spawn(std::move(task));
    }
    return true;
  }
  if (!call.unread_json) {
    run_call(*row, std::move(call));
    return true;
  }
  // The page's text is read on the in-order lane and the body then runs on the main
  // thread: main-thread commands keep the order in which the page sent them.
  runtime_.spawn_in_order([this, row, call = std::move(call)]() mutable {
    if (auto refused = read_arguments(call)) {
      answer(std::move(call), std::move(*refused));
      return;
    }
    (void)runtime_.post_to_main([this, row, call = std::move(call)]() mutable { run_call(*row, std::move(call)); });
  });
  return true;
}

void Dispatcher::handle(CommandCall call) const {
  // A call without a window is checked with an empty label.
  std::string label = call.window ? call.window->label() : std::string();
  if (!access_.admits(call.command, label, label, call.page_url)) {
    call.reply->send(Rejection{access_refusal(call.command)});
    return;
  }
  // The reply channel and the name are copied first because dispatch_invoke consumes the call even
  // when it answers false.
  auto reply = call.reply;
  std::string command = call.command;
  if (!dispatch_invoke(std::move(call))) reply->send(Rejection{not_found_refusal(command)});
}

std::string not_found_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace corvale
