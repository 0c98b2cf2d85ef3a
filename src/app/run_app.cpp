#include "app/run_app.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

#include "access/app_context.h"
#include "base/runtime.h"
#include "app/instance_claim.h"
#include "backend/gtk/gtk_desktop.h"
#include "backend/gtk/gtk_drag.h"
#include "backend/gtk/desktop_shortcuts.h"
#include "app/lib.h"

namespace corvale {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Builds the application context on its own thread with an 8 MiB stack.
struct ContextThread {
  std::optional<Result<AppContext>> context;

  static void* run(void* self) {
    static_cast<ContextThread*>(self)->context.emplace(build_generated_context());
    return nullptr;
  }
};

// The context, or nothing when start-up stops.
std::optional<AppContext> build_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  ContextThread work;
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, &ContextThread::run, &work);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    print_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    return std::nullopt;
  }
  pthread_join(thread, nullptr);
  if (!work.context || !work.context->ok()) {
    // One line that names no error: what failed is the program's own embedded data.
    print_error("failed to create the application context");
    return std::nullopt;
  }
  return std::move(*work.context).value();
}

}  // namespace

int run_app(int argc, char** argv, SingleInstance instance) {
  // The process's own arguments, taken before any toolkit sees them.
  std::vector<std::string> args(argv, argv + argc);

  auto context = build_context_on_thread();
  if (!context) return kStartFailure;

  Runtime runtime;
  const Application* running = nullptr;
  auto desktop = GtkDesktop::create(*context, runtime.main(), [&running](CommandCall call) {
    running->handle_command(std::move(call));
  });
  if (!desktop) {
    print_error("could not start Corvale Studio: " + desktop.error());
    return kStartFailure;
  }
  GtkDragSource drag(*desktop.value());
  DesktopShortcuts shortcuts(context->config.identifier);
  GtkDesktop& gtk = *desktop.value();
  Application app(*context, Platform{gtk, gtk, gtk, shortcuts, drag}, runtime);
  running = &app;

  gtk.watch_end_signals([&app] { return app.end_for_signal(); });

  gtk.watch_fd(instance.watch_fd(), [&app, &instance] {
    instance.process_incoming(
        [&app](const Handover& handover) { app.on_second_instance(handover.args, handover.working_folder); });
  });

  gtk.run([&app, &args] {
    if (auto setup = app.setup(args); !setup) {
      print_error("Failed to setup app: error encountered during setup hook: " + setup.error());
      _exit(kStartFailure);
    }
  });
  // The loop has ended and the main queue refuses from now on. Tasks still running finish
  // before the platform they talk to goes away.
  runtime.shutdown();
  app.on_exit();
  return 0;
}

}  // namespace corvale
