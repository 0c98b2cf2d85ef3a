// Where the application is wired: the shared state objects, the command rows each module
// hands to the dispatcher, the features' listeners on the shell's events, and the setup
// of the main window. The one file above every feature; nothing includes it but start-up
// (main.cpp) and the tests.
#pragma once

#include <string>
#include <vector>

#include "access/app_context.h"
#include "base/guarded.h"
#include "base/runtime.h"
#include "bridge/dispatch.h"
#include "files/engine_downloads.h"
#include "open_with/explorer.h"
#include "files/files.h"
#include "files/save_state.h"
#include "files/workflow.h"
#include "platform/platform.h"
#include "shell/desktop_shell.h"
#include "shell/shell_events.h"
#include "shell/taskbar.h"
#include "shell/tasks.h"
#include "tools/app_menu.h"
#include "tools/comfort.h"
#include "tools/mini_tools.h"
#include "tools/quick_drop.h"
#include "tools/workbench.h"

namespace corvale {

// The eight shared state objects, created in this order with their start values and
// alive until the process ends. Each guards itself.
struct AppStates {
  Guarded<QuickDrop> quick_drop;
  Guarded<Downloads> downloads;
  Guarded<Shell> shell;
  MiniTools mini_tools;
  Guarded<Comfort> comfort;
  Workbench workbench;
  Guarded<IncomingFiles> incoming_files;
  Guarded<Tasks> tasks;
};

class Application {
 public:
  // Wires every module; runs nothing yet. Lives until the process ends (modules keep
  // references into it), so it is neither copied nor moved.
  Application(const AppContext& context, Platform platform, Runtime& runtime);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Main thread, once the event loop runs: takes a file given with --open-file in the
  // process's own arguments (program path first), loads the settings, creates the main
  // window and restores its placement. A failure stops start-up.
  Status setup(const std::vector<std::string>& launch_args = {});

  // A later launch handed over its arguments (program path first) and working folder.
  void on_second_instance(const std::vector<std::string>& args, const std::string& working_folder);

  // The event loop has ended.
  void on_exit() { events_.exit.publish(); }

  // Main thread: the system asks the application to end (SIGTERM, SIGINT, SIGHUP). It
  // ends as a close that goes ahead does. False when no main window was there to close.
  bool end_for_signal() { return end_app_for_signal(shell_core_); }

  // The whole road of one page call.
  void handle_command(CommandCall call) const { dispatcher_.handle(std::move(call)); }

  const Dispatcher& dispatcher() const { return dispatcher_; }
  const ShellEvents& events() const { return events_; }
  AppStates& states() { return states_; }
  Taskbar& taskbar() { return taskbar_; }
  ShellCore& shell_core() { return shell_core_; }
  FilesDeps& files() { return files_; }
  EngineDownloads& engine_downloads() { return engine_downloads_; }
  WorkbenchDeps& workbench() { return workbench_; }
  WorkflowDeps& workflow() { return workflow_; }
  ComfortDeps& comfort() { return comfort_; }
  ExplorerDeps& explorer() { return explorer_; }
  AppMenuDeps& app_menu() { return app_menu_; }

 private:
  WindowHooks main_window_hooks();
  void subscribe();
  SaveActivity any_save_activity();
  std::optional<bool> abort_any_save(const std::string& id);

  const AppContext& context_;
  Platform platform_;
  AppStates states_;
  ShellEvents events_;
  Taskbar taskbar_;
  ShellCore shell_core_;
  FilesDeps files_;
  EngineDownloads engine_downloads_;
  WorkflowDeps workflow_;
  ExplorerDeps explorer_;
  WorkbenchDeps workbench_;
  QuickDropDeps quick_drop_;
  ComfortDeps comfort_;
  MiniToolsDeps mini_tools_;
  AppMenuDeps app_menu_;
  Dispatcher dispatcher_;
};

// The main window's initialization script, composed from the embedded page scripts in
// the order of their list; a failure when one of them is not embedded.
Result<std::string> desktop_page_script(const std::string& version);

// The main window as setup creates it.
Result<WindowSettings> main_window_settings(const AppConfig& config);

}  // namespace corvale
