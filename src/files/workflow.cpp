#include "files/workflow.h"

namespace corvale {

std::vector<CommandRow> workflow_commands(WorkflowDeps& /*deps*/) {
  // Not built yet: the incoming-files queue and its commands.
  return {
      {"desktop_incoming_files", RunsOn::main, {}, false, "Could not open your files.", kNotBuiltYet},
      {"desktop_incoming_dismiss", RunsOn::main, {{"id", check_string}}, false, "Could not close this file.",
       kNotBuiltYet},
      {"desktop_incoming_chunk", RunsOn::task, {{"id", check_string}, {"offset", check_u64}}, false,
       "Could not read this file.", kNotBuiltYet},
  };
}

}  // namespace corvale
