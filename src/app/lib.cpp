#include "app/lib.h"

#include <array>

#include "base/app_paths.h"
#include "base/atomic_file.h"
#include "files/live_saves.h"
#include "pages/assets.h"
#include "pages/page_script.h"
#include "shell/shell_store.h"
#include "shell/support_actions.h"
#include "shell/window_placement.h"
#include "tools/mini_note.h"
#include "tools/shortcuts.h"

namespace corvale {

namespace {

// Removes the temporary files that settings writes cut short by a kill or a power cut left
// in the application-data folder. Only the one running instance may, before it writes
// there: another instance's write in progress would lose its file.
void remove_stale_settings_temporaries(std::string_view identifier) {
  static constexpr std::array<std::string_view, 6> kPrefixes = {
      kShellStoreTempPrefix, kComfortTempPrefix,      kWorkbenchTempPrefix,
      kMiniNoteTempPrefix,   kLiveSaveListTempPrefix, kOpenWithBriefTempPrefix};
  if (auto folder = app_data_dir(identifier)) remove_stale_temporaries(*folder, kPrefixes);
}

}  // namespace

Application::Application(const AppContext& context, Platform platform, Runtime& runtime)
    : context_(context),
      platform_(platform),
      taskbar_(states_.shell, runtime, platform.windows, platform.services),
      shell_core_{context.config, platform.windows, platform.services, runtime, states_.shell, states_.tasks,
                  taskbar_,
                  SaveLink{[this] { return any_save_activity(); },
                           [this](const std::string& id) { return abort_any_save(id); }}},
      files_{platform.dialogs, platform.services, platform.drag, runtime, states_.downloads, states_.shell, taskbar_,
             [this](std::string_view name) { return folder_kind_for_extension(states_.workbench, name); }},
      engine_downloads_(files_),
      workflow_{platform.windows, states_.incoming_files},
      explorer_{context.config, platform.services, runtime},
      workbench_{context.config, platform.windows, platform.dialogs, platform.services, platform.shortcuts, runtime,
                 states_.workbench, states_.quick_drop},
      quick_drop_{workbench_},
      comfort_{context.config, runtime, states_.comfort},
      mini_tools_{context.config, platform.windows, runtime, states_.mini_tools},
      app_menu_{platform.services, runtime, states_.downloads, states_.shell},
      dispatcher_(context.access, runtime) {
  dispatcher_.add(shell_commands(shell_core_));
  dispatcher_.add(task_commands(states_.tasks, platform.windows));
  dispatcher_.add(support_commands(shell_core_));
  dispatcher_.add(files_commands(files_));
  dispatcher_.add(workflow_commands(workflow_));
  dispatcher_.add(explorer_commands(explorer_));
  dispatcher_.add(workbench_commands(workbench_));
  dispatcher_.add(quick_drop_commands(quick_drop_));
  dispatcher_.add(comfort_commands(comfort_));
  dispatcher_.add(mini_tools_commands(mini_tools_));
  dispatcher_.add(app_menu_commands(app_menu_));
  subscribe();
}

// A page's save or a download of the engine in progress holds a close or an update.
SaveActivity Application::any_save_activity() {
  SaveActivity activity = save_activity(states_.downloads);
  return activity == SaveActivity::none && engine_downloads_.any_in_progress() ? SaveActivity::recent : activity;
}

// The download list's cancel: the page's save with this token, else the engine's download.
std::optional<bool> Application::abort_any_save(const std::string& id) {
  std::optional<bool> dropped = abort_save_by_id(states_.downloads, id);
  if (dropped && *dropped) return dropped;
  std::optional<bool> stopped = engine_downloads_.cancel(id);
  return stopped && *stopped ? stopped : dropped;
}

// The features' answers to the shell's events, in the order they run.
void Application::subscribe() {
  events_.page_load_started.add([this](AppWindow&) {
    if (auto downloads = states_.downloads.lock()) drop_active_save(**downloads);
  });
  events_.page_load_started.add([this](AppWindow&) { on_main_page_load_started(shell_core_); });
  events_.page_load_started.add([this](AppWindow&) { interrupt_running_tasks(states_.tasks); });

  // The zoom first: the page that the notice reaches is shown at the interface size in force.
  events_.page_load_finished.add([this](AppWindow& main) { apply_comfort_zoom(comfort_, main); });
  events_.page_load_finished.add([this](AppWindow&) { notify_incoming_files(workflow_); });

  events_.close_requested.add([this](AppWindow& main) { return confirm_main_close_with_mini_tools(mini_tools_, main); });
  events_.close_requested.add([this](AppWindow& main) { return confirm_close_if_busy(shell_core_, main); });

  // The mini tools window goes with the main window, before anything else.
  events_.main_window_destroyed.add([this] { close_mini_tools_window(mini_tools_); });
  events_.main_window_destroyed.add([this] { discard_active_save_on_exit(states_.downloads); });
  events_.main_window_destroyed.add([this] { engine_downloads_.cancel_all(); });

  // Tasks still running finished before this; a save they left unfinished leaves no
  // temporary file behind.
  events_.exit.add([this] { discard_active_save_on_exit(states_.downloads); });
  // The listener threads post to the main loop: they end with it.
  events_.exit.add([this] { stop_shortcut_listeners(workbench_); });
}

WindowHooks Application::main_window_hooks() {
  WindowHooks hooks;
  hooks.on_navigation = [this](const std::string& url, const LaunchPermit& may_launch) {
    return on_main_navigation(platform_.services, url, may_launch);
  };
  hooks.on_new_window = [this](const std::string& url, const LaunchPermit& may_launch) {
    on_main_new_window(platform_.windows, platform_.services, url, may_launch);
  };
  hooks.on_load_started = [this](AppWindow& main) { events_.page_load_started.publish(main); };
  hooks.on_load_finished = [this](AppWindow& main) { events_.page_load_finished.publish(main); };
  hooks.on_web_process_terminated = [this](AppWindow&, WebProcessExit exit) {
    recover_from_webview_crash(shell_core_, exit);
  };
  hooks.on_placement_changed = [this](AppWindow& main) { capture_window_placement(states_.shell, main); };
  hooks.on_close_requested = [this](AppWindow& main) { return events_.close_requested.held(main); };
  hooks.on_destroyed = [this] { events_.main_window_destroyed.publish(); };
  hooks.on_display_capture_request = [](AppWindow& main) { return may_capture_display(main); };
  hooks.on_download = [this](AppWindow& main, std::shared_ptr<EngineDownload> download) {
    engine_downloads_.take(main, std::move(download));
  };
  return hooks;
}

Result<std::string> desktop_page_script(const std::string& version) {
  std::vector<std::string_view> scripts;
  for (std::string_view name : page_script_names()) {
    auto text = asset_text(name);
    if (!text) return fail(text.error());
    scripts.push_back(text.value());
  }
  return compose_desktop_page_script(version, scripts);
}

Result<WindowSettings> main_window_settings(const AppConfig& config) {
  auto script = desktop_page_script(config.version);
  if (!script) return fail(script.error());
  WindowSettings settings;
  settings.label = std::string(kMainWindowLabel);
  settings.role = WindowRole::main;
  settings.start_url = std::string(kAppOrigin) + "/index.html";
  settings.title = config.product_name;
  settings.width = 1360;
  settings.height = 840;
  settings.min_width = 400;
  settings.min_height = 480;
  settings.user_agent = main_user_agent();
  settings.init_script = std::move(script).value();
  settings.reload_key = true;
  return settings;
}

Status Application::setup(const std::vector<std::string>& launch_args) {
  const AppConfig& config = context_.config;
  // This is the one running instance: what an earlier run left of its saves and of its
  // settings writes goes.
  remove_stale_settings_temporaries(config.identifier);
  take_over_live_save_list(config.identifier);
  follow_explorer_changes(explorer_);
  // A file given at start waits in the queue for the first hosted page.
  handle_launch_open_file_args(workflow_, launch_args);
  // The window is built dark: the theme is asked for once, before it exists.
  if (auto dark = platform_.windows.prefer_dark_theme(); !dark) return dark;
  auto settings = main_window_settings(config);
  if (!settings) return fail(settings.error());
  auto window = platform_.windows.create_window(settings.value(), main_window_hooks());
  if (!window) return fail(window.error());
  AppWindow& main = *window.value();
  load_shell_state(states_.shell, config.identifier);
  restore_main_window(states_.shell, platform_.windows, main);
  load_comfort_preferences(comfort_, main);
  setup_workbench(workbench_);
  capture_window_placement(states_.shell, main);
  return {};
}

void Application::on_second_instance(const std::vector<std::string>& args, const std::string& /*working_folder*/) {
  // The working folder is discarded: only absolute paths are ever taken from a later
  // launch, so nothing is resolved against it.
  handle_open_file_args(workflow_, args);
  auto main = platform_.windows.find_window(kMainWindowLabel);
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace corvale
