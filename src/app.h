// The running application as the commands and hooks see it.
#pragma once

#include "app_context.h"
#include "comfort.h"
#include "desktop_shell.h"
#include "files.h"
#include "guarded.h"
#include "mini_tools.h"
#include "platform/platform.h"
#include "quick_drop.h"
#include "runtime.h"
#include "tasks.h"
#include "workbench.h"
#include "workflow.h"

namespace corvale {

// The eight shared state objects, created in this order with their start values and
// alive until the process ends. Each guards itself.
struct SharedStates {
  Guarded<QuickDrop> quick_drop;
  Guarded<Downloads> downloads;
  Guarded<Shell> shell;
  MiniTools mini_tools;
  Guarded<Comfort> comfort;
  Workbench workbench;
  Guarded<IncomingFiles> incoming_files;
  Guarded<Tasks> tasks;
};

struct App {
  const AppContext& context;
  SharedStates& states;
  Platform& platform;
  Runtime& runtime;
};

}  // namespace corvale
