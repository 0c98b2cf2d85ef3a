/*
 * Declares the argument shape of each command and routes calls to their bodies.
 * handle_command_request checks the access policy, then dispatch_invoke needs both a spec and a
 * registered body for the name; commands marked main run on the calling thread, task commands are
 * spawned on the runtime with the call moved in. run_call checks the arguments through
 * take_arguments and sends exactly one reply, either the refusal or the body's result. Each check
 * returns nothing when a value fits and a refusal sentence when it does not.
 */
#include "dispatch.h"

#include <algorithm>
#include <initializer_list>

#include "app.h"
#include "json_args.h"
#include "files.h"
#include "support_actions.h"
#include "tasks.h"

namespace corvale {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
  return invalid_type_text(value, expected);
}

std::optional<std::string> check_string(const Json& v) {
  if (v.is_string()) return std::nullopt;
  return invalid_type(v, "a string");
}

std::optional<std::string> check_bool(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  return invalid_type(v, "a boolean");
}

// A non-negative signed integer passes; a negative one gets a value refusal, so -3 gives "invalid
// value: integer `-3`, expected u64", while text or a fraction gets a type refusal.
std::optional<std::string> check_u64(const Json& v) {
  if (v.is_number_unsigned()) return std::nullopt;
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return std::nullopt;
  if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u64";
  return invalid_type(v, "u64");
}

std::optional<std::string> check_u32(const Json& v) {
  // Anything check_u64 refuses, negatives included, is reported as a type refusal for u32.
  if (auto bad = check_u64(v)) return invalid_type(v, "u32");
  // Example: 4294967296 passes check_u64 but is refused here as a value above 0xFFFFFFFF.
  if (v.get<std::uint64_t>() > 0xFFFFFFFFull) return "invalid value: integer `" + v.dump() + "`, expected u32";
  return std::nullopt;
}

std::optional<std::string> check_enum(const Json& v, std::initializer_list<std::string_view> names) {
  // The refusal sentence comes from json_enum_index unchanged.
  auto index = json_enum_index(v, std::span<const std::string_view>(names.begin(), names.size()));
  if (index) return std::nullopt;
  return index.error();
}

std::optional<std::string> check_support_action(const Json& v) {
  return check_enum(v, {"downloads_page", "help", "changelog", "reopen_tool", "store", "store_close", "store_web"});
}

std::optional<std::string> check_download_action(const Json& v) {
  return check_enum(v, {"reveal", "open_file", "cancel", "open_tool"});
}

std::optional<std::string> check_menu_action(const Json& v) {
  return check_enum(v, {"home", "reload", "updates", "privacy", "help", "last_download", "exit", "downloads", "about"});
}

// Checks a record's fields: each named field must be present and fit its check.
std::optional<std::string> check_fields(const Json& v, std::string_view record,
                                        std::initializer_list<std::pair<const char*, ArgCheck>> fields) {
  // Fields are checked in the listed order and the first missing or failing one is reported;
  // fields not listed are not refused.
  if (!v.is_object()) return invalid_type(v, "struct " + std::string(record));
  for (const auto& [name, check] : fields) {
    auto found = v.find(name);
    if (found == v.end()) return "missing field `" + std::string(name) + "`";
    if (auto bad = check(*found)) return bad;
  }
  return std::nullopt;
}

std::optional<std::string> check_shortcut_action(const Json& v) {
  return check_enum(v, {"quick_drop", "mini", "capture", "focus"});
}

std::optional<std::string> check_binding(const Json& v) {
  return check_fields(v, "Binding", {{"action", check_shortcut_action}, {"modifiers", check_u32},
                                     {"key", check_u32}, {"enabled", check_bool}});
}

std::optional<std::string> check_binding_list(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  for (const auto& item : v) {
    if (auto bad = check_binding(item)) return bad;
  }
  return std::nullopt;
}

std::optional<std::string> check_comfort_preferences(const Json& v) {
  return check_fields(v, "ComfortPreferences", {{"zoom", check_u32}, {"reading", check_u32}});
}

// The task list's own strict decoding of its event record.
std::optional<std::string> check_task_event(const Json& v) { return task_event_mismatch(v); }

// Every argument refusal shares this form, naming the key and the command.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

void run_call(App& app, const CommandBody& body, const CommandSpec& spec, const CommandCall& call) {
  // No body runs unless every declared argument passed.
  auto args = take_arguments(spec, call);
  if (!args) {
    call.reply->send(Rejection{args.error()});
    return;
  }
  call.reply->send(body(app, call, args.value()));
}

}  // namespace

const std::vector<CommandSpec>& command_specs() {
  const bool opt = true;
  // Built once, on the first call, and kept for the program's life, so pointers into it stay
  // valid; opt marks an argument that may be missing or null.
  static const std::vector<CommandSpec> specs = {
      {"open_external", RunsOn::main, {{"url", check_string}}},
      {"desktop_state", RunsOn::main, {}},
      {"desktop_activity", RunsOn::main,
       {{"busy", check_bool}, {"dirty", check_bool}, {"tool", check_string, opt}}},
      {"desktop_confirm_close", RunsOn::main, {{"close", check_bool}}},
      {"desktop_clear_downloads", RunsOn::main, {}},
      {"desktop_tasks", RunsOn::main, {{"clearFinished", check_bool, opt}}},
      {"desktop_task_event", RunsOn::main, {{"event", check_task_event}}},
      {"desktop_task_open_tool", RunsOn::main, {{"id", check_string}}},
      {"desktop_support_action", RunsOn::task, {{"action", check_support_action}}},
      {"desktop_download_action", RunsOn::task, {{"id", check_string}, {"action", check_download_action}}},
      {"desktop_incoming_files", RunsOn::main, {}},
      {"desktop_incoming_dismiss", RunsOn::main, {{"id", check_string}}},
      {"desktop_incoming_chunk", RunsOn::task, {{"id", check_string}, {"offset", check_u64}}},
      {"desktop_explorer_integration", RunsOn::task, {{"enabled", check_bool}}},
      {"begin_download", RunsOn::task, {{"name", check_string}, {"size", check_u64}}},
      {"write_download", RunsOn::task, {}, true},
      {"finish_download", RunsOn::task, {{"token", check_string}}},
      {"cancel_download", RunsOn::task, {{"token", check_string}, {"failed", check_bool, opt}}},
      {"reveal_download", RunsOn::task, {{"token", check_string}}},
      {"desktop_drag_file", RunsOn::task, {{"id", check_string}}},
      {"desktop_workbench_state", RunsOn::main, {}},
      {"desktop_quick_drop", RunsOn::main, {{"enabled", check_bool, opt}}},
      {"desktop_choose_folder", RunsOn::task, {{"kind", check_string}, {"clear", check_bool, opt}}},
      {"desktop_workbench_shortcuts", RunsOn::task, {{"bindings", check_binding_list}}},
      {"desktop_set_comfort", RunsOn::task, {{"preferences", check_comfort_preferences}}},
      {"desktop_comfort_state", RunsOn::task, {}},
      {"desktop_open_mini", RunsOn::task, {}},
      {"desktop_mini_action", RunsOn::task, {{"action", check_string}, {"enabled", check_bool, opt}}},
      {"desktop_mini_save_note", RunsOn::task, {{"note", check_string}}},
      {"desktop_mini_data", RunsOn::task, {}},
      {"desktop_menu_action", RunsOn::task, {{"action", check_menu_action}}},
  };
  return specs;
}

const CommandSpec* find_command_spec(std::string_view name) {
  const auto& specs = command_specs();
  // Linear search: the first entry with the name wins, and an unknown name gives null.
  auto found = std::find_if(specs.begin(), specs.end(), [&](const CommandSpec& s) { return s.name == name; });
  return found == specs.end() ? nullptr : &*found;
}

Result<Json> take_arguments(const CommandSpec& spec, const CommandCall& call) {
  Json taken = Json::object();
  // A command with no declared arguments gets an empty object even from a bytes body; with any
  // declared argument a bytes body is refused at the first one.
  for (const auto& arg : spec.args) {
    if (std::holds_alternative<Bytes>(call.body)) {
      return fail(invalid_args(arg.key, spec.name,
                               "command " + std::string(spec.name) + " expected a value for key " +
                                   std::string(arg.key) + " but the IPC call used a bytes payload"));
    }
    const Json& body = std::get<Json>(call.body);
    const Json* value = nullptr;
    // A JSON body that is not an object is treated as having no keys, so every required argument
    // is then reported missing.
    if (body.is_object()) {
      auto found = body.find(arg.key);
      if (found != body.end()) value = &*found;
    }
    // A missing or null optional argument is left out of the result instead of being copied.
    if (value == nullptr || (arg.optional && value->is_null())) {
      if (arg.optional) continue;
      return fail(invalid_args(arg.key, spec.name,
                               "command " + std::string(spec.name) + " missing required key " +
                                   std::string(arg.key)));
    }
    if (auto mismatch = arg.check(*value)) return fail(invalid_args(arg.key, spec.name, *mismatch));
    // Only declared keys are copied: {"busy":true,"dirty":false,"tool":null,"x":1} for
    // desktop_activity gives {"busy":true,"dirty":false}.
    taken[std::string(arg.key)] = *value;
  }
  return taken;
}

void Dispatcher::add_body(std::string_view name, CommandBody body) {
  // A second body under the same name replaces the first.
  bodies_[std::string(name)] = std::move(body);
}

bool Dispatcher::dispatch_invoke(App& app, CommandCall call) const {
  const CommandSpec* spec = find_command_spec(call.command);
  auto body = bodies_.find(call.command);
  // A command whose body this build does not have yet is reported as unknown.
  if (spec == nullptr || body == bodies_.end()) return false;
  if (spec->runs == RunsOn::main) {
    run_call(app, body->second, *spec, call);
    return true;
  }
  // The body is copied and the call moved into the task; spec points into the static table, so it
  // outlives the task.
  app.runtime.spawn([&app, fn = body->second, spec, call = std::move(call)] { run_call(app, fn, *spec, call); });
  return true;
}

void handle_command_request(App& app, const Dispatcher& dispatcher, CommandCall call) {
  std::string label = call.window ? call.window->label() : std::string();
  // The same label is passed as both label arguments.
  if (!app.context.access.admits(call.command, label, label, call.page_url)) {
    call.reply->send(Rejection{access_refusal(call.command)});
    return;
  }
  // The reply handle and the name are copied first, because the call is moved away before the
  // not-found case is known.
  auto reply = call.reply;
  std::string command = call.command;
  if (!dispatcher.dispatch_invoke(app, std::move(call))) reply->send(Rejection{not_found_refusal(command)});
}

std::string not_found_refusal(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

// A command listed in command_specs that none of these modules registers is answered as not found.
Dispatcher Dispatcher::with_app_commands() {
  Dispatcher dispatcher;
  register_shell_commands(dispatcher);
  register_task_commands(dispatcher);
  register_support_commands(dispatcher);
  register_files_commands(dispatcher);
  return dispatcher;
}

}  // namespace corvale
