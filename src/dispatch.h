// The command dispatcher: the 31 commands, how their arguments are taken, where they run.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "result.h"

namespace corvale {

struct App;

enum class RunsOn { main, task };

// Describes why a JSON value does not fit an argument's type, or nothing when it fits.
using ArgCheck = std::optional<std::string> (*)(const Json& value);

struct ArgSpec {
  std::string_view key;
  ArgCheck check;
  bool optional = false;
};

struct CommandSpec {
  std::string_view name;
  RunsOn runs;
  std::vector<ArgSpec> args;  // JSON arguments in table order
  bool raw_body = false;      // takes the raw body and its headers instead
};

const std::vector<CommandSpec>& command_specs();
const CommandSpec* find_command_spec(std::string_view name);

// Takes the call's JSON arguments in table order. The value is an object holding the
// arguments that have a value (absent and null optional ones are left out); the failure
// is the refusal text for the first argument that cannot be taken.
Result<Json> take_arguments(const CommandSpec& spec, const CommandCall& call);

// A command body: given the call and its taken arguments, a value or a sentence.
using CommandBody = std::function<Reply(App& app, const CommandCall& call, const Json& args)>;

class Dispatcher {
 public:
  // The dispatcher with every command body the application has.
  static Dispatcher with_app_commands();

  void add_body(std::string_view name, CommandBody body);

  // Handles one admitted call. False when the name is none of the known commands;
  // otherwise the call is answered now or by the task started for it.
  bool dispatch_invoke(App& app, CommandCall call) const;

 private:
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The whole road of one page call: access table, then dispatcher. Always answers.
void handle_command_request(App& app, const Dispatcher& dispatcher, CommandCall call);

std::string not_found_refusal(std::string_view command);

}  // namespace corvale
