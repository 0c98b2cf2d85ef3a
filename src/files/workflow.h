// Files handed over by the file manager ("Open with") or the command line, waiting for
// the page to read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/guarded.h"
#include "bridge/dispatch.h"
#include "platform/window.h"

namespace corvale {

struct IncomingFile {
  std::string id;
  std::string path;
  std::uint64_t size = 0;
};

struct IncomingFiles {
  std::vector<IncomingFile> queue;  // oldest first, at most 6
};

struct WorkflowDeps {
  Windows& windows;
  Guarded<IncomingFiles>& incoming;
};

// The rows of desktop_incoming_files, desktop_incoming_dismiss and desktop_incoming_chunk.
std::vector<CommandRow> workflow_commands(WorkflowDeps& deps);

}  // namespace corvale
