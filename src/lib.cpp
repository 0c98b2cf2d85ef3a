/*
 * Starts the application. The context is built on its own thread, then a single-instance guard
 * decides the process's role. A secondary process hands its arguments and working folder to the
 * running one and exits 0. A primary one creates the GTK desktop, assembles the App from context,
 * shared states, desktop and runtime, and runs the platform loop, whose setup hook creates the
 * main window. Later launches arrive through a watched descriptor and only bring the main window
 * forward.
 */
#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "app.h"
#include "app_context.h"
#include "assets.h"
#include "dispatch.h"
#include "mini_tools.h"
#include "window_placement.h"
#include "workbench.h"
#include "page_script.h"
#include "platform/gtk/gtk_desktop.h"
#include "platform/single_instance.h"

namespace corvale {

namespace {

// Passed to pthread_attr_setstacksize, so the context build runs on a stack of this size instead
// of the default one.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// The exit code of every start-up failure, including a failed setup hook.
constexpr int kStartFailure = 101;

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Builds the application context on its own thread with an 8 MiB stack.
struct ContextThread {
  // Empty until run returns; then it holds the build's result, whether it succeeded or failed.
  std::optional<Result<AppContext>> context;

  static void* run(void* self) {
    static_cast<ContextThread*>(self)->context.emplace(build_generated_context());
    return nullptr;
  }
};

// The context, or the exit code start-up stops with.
std::optional<AppContext> build_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextThread work;
  pthread_t thread;
  // pthread_create returns an error number instead of setting errno, so that number is what
  // strerror describes.
  int error = pthread_create(&thread, &attributes, &ContextThread::run, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    print_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    return std::nullopt;
  }
  // The join orders the thread's write of work.context before this thread reads it.
  pthread_join(thread, nullptr);
  // Both an empty optional and a failed result end start-up; only a failed result adds its error
  // text.
  if (!work.context || !work.context->ok()) {
    print_error("failed to create the application context" +
                (work.context ? ": " + work.context->error() : std::string()));
    return std::nullopt;
  }
  return std::move(*work.context).value();
}

std::string current_folder() {
  std::error_code error;
  auto folder = std::filesystem::current_path(error);
  // If the working folder cannot be read, the hand-over gets an empty string instead of failing.
  return error ? std::string() : folder.string();
}

WindowHooks main_window_hooks(App& app) {
  WindowHooks hooks;
  // Every hook captures app by reference, so the App must outlive the window; run_app keeps it
  // alive until the platform loop returns.
  hooks.on_navigation = [&app](const std::string& url, const LaunchPermit& may_launch) {
    return on_main_navigation(app, url, may_launch);
  };
  hooks.on_new_window = [&app](const std::string& url, const LaunchPermit& may_launch) {
    on_main_new_window(app, url, may_launch);
  };
  hooks.on_load_committed = [&app](AppWindow&) { on_main_page_load_started(app); };
  hooks.on_load_finished = [&app](AppWindow& main) { on_main_page_load_finished(app, main); };
  hooks.on_placement_changed = [&app](AppWindow& main) { capture_window_placement(app, main); };
  hooks.on_close_requested = [&app](AppWindow& main) { return on_main_close_requested(app, main); };
  hooks.on_destroyed = [&app] {
    discard_active_save_on_exit(app);
    close_mini_tools_window(app);
  };
  return hooks;
}

// Sends the main window to the recovery page when its web process fails.
void attach_crash_recovery(App& app, GtkDesktop& desktop, AppWindow& main) {
  desktop.set_web_process_terminated_hook(main, [&app](AppWindow&, WebProcessExit exit) {
    recover_from_webview_crash(app, exit);
  });
}

Status setup_app(App& app, GtkDesktop& desktop) {
  const std::string script = desktop_page_script(app.context.config.version);
  WindowSettings settings;
  settings.label = std::string(kMainWindowLabel);
  settings.start_url = std::string(kAppOrigin) + "/index.html";
  settings.title = "Corvale Studio";
  settings.width = 1360;
  settings.height = 840;
  settings.min_width = 400;
  settings.min_height = 480;
  settings.user_agent = main_user_agent();
  settings.init_script = script;
  // The dark-theme preference is applied both before and after the window is created; a failure at
  // either point ends setup with that status.
  if (auto dark = desktop.prefer_dark_theme(); !dark) return dark;
  auto window = desktop.create_window(settings, main_window_hooks(app));
  if (!window) return fail(window.error());
  if (auto dark = desktop.prefer_dark_theme(); !dark) return dark;
  AppWindow& main = *window.value();
  // The placement is restored before capture_window_placement runs, so the capture records the
  // restored placement.
  restore_main_window(app, main);
  (void)load_workbench_preferences(app);
  capture_window_placement(app, main);
  attach_crash_recovery(app, desktop, main);
  return {};
}

}  // namespace

std::string desktop_page_script(const std::string& version) {
  PageScripts scripts{asset_text("ui.js"),         asset_text("files.js"),      asset_text("menu.js"),
                      asset_text("desktop.js"),    asset_text("appearance.js"), asset_text("workspace.js"),
                      asset_text("comfort.js"),    asset_text("workbench.js")};
  return compose_desktop_page_script(version, scripts);
}

void on_second_instance(App& app, const std::vector<std::string>& /*args*/, const std::string& /*working_folder*/) {
  // The working folder is discarded: only absolute paths are ever taken from a later
  // launch, so nothing is resolved against it.
  auto main = app.platform.find_window(kMainWindowLabel);
  // Without a main window, the hand-over does nothing.
  if (!main) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

int run_app(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto states = std::make_unique<SharedStates>();
  Dispatcher dispatcher = Dispatcher::with_app_commands();

  auto context = build_context_on_thread();
  if (!context) return kStartFailure;

  // A later launch hands its command line to the running instance and stops here,
  // before any window exists.
  auto guard = SingleInstance::acquire(context->config.identifier);
  if (!guard) {
    print_error("could not start Corvale Studio: " + guard.error());
    return kStartFailure;
  }
  // The secondary process exits 0 whatever the hand-over returns.
  if (guard.value().role() == SingleInstance::Role::secondary) {
    (void)guard.value().hand_over(current_folder(), args);
    return 0;
  }

  // The App can only be built after the desktop it references exists, so the command callback
  // reaches the App through this pointer, which is set once the App is built.
  App* running = nullptr;
  auto desktop = GtkDesktop::create(*context, [&running, &dispatcher](CommandCall call) {
    handle_command_request(*running, dispatcher, std::move(call));
  });
  if (!desktop) {
    print_error("could not start Corvale Studio: " + desktop.error());
    return kStartFailure;
  }
  // The runtime is held in an optional so it can be destroyed explicitly after the loop, while the
  // App and the desktop still exist.
  std::optional<Runtime> runtime;
  runtime.emplace();
  App app{*context, *states, *desktop.value(), *runtime};
  running = &app;

  SingleInstance& instance = guard.value();
  // Whenever the instance's descriptor is watched as ready, the pending hand-overs are processed
  // on the desktop's loop, and each one is passed to on_second_instance.
  desktop.value()->watch_fd(instance.watch_fd(), [&app, &instance] {
    instance.process_incoming(
        [&app](const Handover& handover) { on_second_instance(app, handover.args, handover.working_folder); });
  });

  desktop.value()->run([&app, &desktop] {
    if (auto setup = setup_app(app, *desktop.value()); !setup) {
      print_error("Failed to setup app: error encountered during setup hook: " + setup.error());
      // _exit ends the process at once, without destructors or stdio flushing; print_error has
      // already flushed stderr.
      _exit(kStartFailure);
    }
  });
  // Tasks still running finish before the platform they talk to goes away; a save they
  // leave unfinished leaves no temporary file behind.
  runtime.reset();
  discard_active_save_on_exit(app);
  return 0;
}

}  // namespace corvale
