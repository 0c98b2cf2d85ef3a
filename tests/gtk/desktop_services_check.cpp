// Drives GtkDesktop's desktop services against whatever the session offers (the e2e fakes)
// and prints what each call answered as JSON lines on stdout. Run by
// tests/e2e/test_desktop_services.py and test_open_with.py inside a test session (display and
// session bus).
//
//   desktop_services_check save TITLE NAME [FOLDER]   save dialog over a window
//   desktop_services_check save-unowned TITLE NAME    save dialog without an owner window
//   desktop_services_check save-close TITLE NAME MS   save dialog, closed after MS ms
//   desktop_services_check folder TITLE [FOLDER]      folder dialog over a window
//   desktop_services_check reveal PATH                reveal_in_file_manager on a worker thread
//   desktop_services_check open PATH                  open_with_default_app on a worker thread
//   desktop_services_check notify TITLE BODY          show_notification
//   desktop_services_check progress VALUE|hide...     set_launcher_progress, in order
//   desktop_services_check open-with on|off|follow... the "Open with" entry for this program, changed
//                                                    once per state given, in the order given,
//                                                    on the blocking pool as the app changes it
//                                                    ("follow": what a launch does, following
//                                                    what changed while it was on), then
//                                                    whether it reads as in place; the
//                                                    answers printed in the order given
//   desktop_services_check --open-file PATH           what the entry starts: appends this program's
//                                                    path and arguments as one JSON line to the file
//                                                    $CORVALE_CHECK_LAUNCHES, without a display
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/app_context.h"
#include "base/runtime.h"
#include "bridge/command.h"
#include "open_with/open_with_entry.h"
#include "backend/gtk/gtk_desktop.h"

namespace corvale {
namespace {

// How long a dialog scenario keeps listening after its first answer: a second call of
// `done` would show up here.
constexpr unsigned kAfterAnswerMs = 2500;

void print(const Json& line) {
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
}

Json answer_json(const FileDialogAnswer& answer) {
  Json line = {{"event", "answer"}, {"ok", answer.ok()}};
  if (!answer.ok()) {
    line["error"] = answer.error();
  } else if (answer.value()) {
    line["path"] = *answer.value();
  } else {
    line["path"] = nullptr;
  }
  return line;
}

void after_ms(unsigned ms, std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct Check {
  GtkDesktop& desktop;
  MainQueue& main;
  Runtime& runtime;
  BlockingLane& lane;
  std::vector<std::string> args;
  int answers = 0;
  std::shared_ptr<OpenDialog> kept;  // only the close scenario keeps its handle

  std::string arg(std::size_t i) const { return i < args.size() ? args[i] : std::string(); }

  std::shared_ptr<AppWindow> owner_window() {
    WindowSettings settings;
    settings.label = "main";
    settings.start_url = "about:blank";
    settings.title = "Desktop services check";
    settings.width = 480;
    settings.height = 320;
    settings.user_agent = "desktop-services-check";
    auto window = desktop.create_window(settings, {});
    if (!window) {
      print({{"event", "error"}, {"error", window.error()}});
      return nullptr;
    }
    return window.value();
  }

  // Counts every call of `done`, then ends the scenario a while after the first one.
  std::function<void(FileDialogAnswer)> counting_done() {
    return [this](FileDialogAnswer answer) {
      ++answers;
      bool on_main = g_main_context_is_owner(g_main_context_default()) != FALSE;
      Json line = answer_json(answer);
      line["main_thread"] = on_main;
      print(line);
      if (answers == 1) after_ms(kAfterAnswerMs, [this] { finish(); });
    };
  }

  void finish() {
    print({{"event", "done"}, {"answers", answers}});
    gtk_main_quit();
  }

  void dialog(bool folder, bool owned, std::optional<unsigned> close_after_ms) {
    auto window = owned ? owner_window() : nullptr;
    FileDialogRequest request;
    request.title = arg(1);
    if (folder) {
      if (!arg(2).empty()) request.start_folder = arg(2);
    } else {
      request.proposed_name = arg(2);
      if (!close_after_ms && !arg(3).empty()) request.start_folder = arg(3);
    }
    auto handle = folder ? desktop.show_folder_dialog(window.get(), request, counting_done())
                         : desktop.show_save_dialog(window.get(), request, counting_done());
    print({{"event", "shown"}, {"handle", handle != nullptr}});
    if (!close_after_ms) return;  // the handle is dropped: the dialog must live on
    kept = handle;
    after_ms(*close_after_ms, [this] {
      print({{"event", "closing"}});
      kept->close();
      kept->close();  // a second close changes nothing
    });
  }

  void blocking(Status (GtkDesktop::*call)(const std::string&)) {
    std::string path = arg(1);
    std::thread([this, call, path] {
      auto start = std::chrono::steady_clock::now();
      Status status = (desktop.*call)(path);
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      Json line = {{"event", "status"}, {"ok", status.ok()}, {"ms", ms.count()}};
      if (!status) line["error"] = status.error();
      print(line);
      main.post([] { gtk_main_quit(); });
    }).detach();
  }

  void notify() {
    desktop.show_notification(arg(1), arg(2), [this](bool shown) {
      print({{"event", "notification"}, {"shown", shown}});
      finish_after_flush();
    });
  }

  void progress() {
    for (std::size_t i = 1; i < args.size(); ++i) {
      desktop.set_launcher_progress(args[i] == "hide" ? std::nullopt : std::optional<double>(std::stod(args[i])));
    }
    // The updates go out once the bus is connected; flush them before leaving.
    after_ms(200, [this] { finish_after_flush(); });
  }

  void open_with() {
    auto left = std::make_shared<std::atomic<std::size_t>>(args.size() - 1);
    auto lines = std::make_shared<std::vector<Json>>(args.size() - 1);
    for (std::size_t i = 1; i < args.size(); ++i) {
      const std::string state = args[i];
      // Handed to the lane here, in the order given, as the page's calls join it.
      runtime.run_blocking_in(lane, [this, state, left, lines, slot = i - 1] {
        OpenWithPlace place = current_open_with_place(desktop, desktop.config().identifier);
        Json line;
        if (state == "follow") {
          constexpr const char* kOutcomes[] = {"off", "not_planned", "unchanged", "rewritten", "foiled", "failed"};
          line = {{"event", "followed"}, {"outcome", kOutcomes[static_cast<int>(follow_open_with_entry(place))]}};
        } else {
          Result<bool> changed = change_open_with_entry(place, state == "on");
          line = {{"event", "changed"}, {"ok", changed.ok()}};
          if (changed) {
            line["value"] = changed.value();
          } else {
            line["error"] = changed.error();
          }
        }
        line["registered"] = explorer_integration_registered(place);
        (*lines)[slot] = std::move(line);
        if (--*left > 0) return;
        main.post([lines] {
          for (const Json& done : *lines) print(done);
          gtk_main_quit();
        });
      });
    }
  }

  void finish_after_flush() {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    print({{"event", "done"}});
    gtk_main_quit();
  }

  bool start() {
    const std::string& command = arg(0);
    if (command == "save") {
      dialog(false, true, std::nullopt);
    } else if (command == "save-unowned") {
      dialog(false, false, std::nullopt);
    } else if (command == "save-close") {
      dialog(false, true, static_cast<unsigned>(std::stoul(arg(3))));
    } else if (command == "folder") {
      dialog(true, true, std::nullopt);
    } else if (command == "reveal") {
      blocking(&GtkDesktop::reveal_in_file_manager);
    } else if (command == "open") {
      blocking(&GtkDesktop::open_with_default_app);
    } else if (command == "notify") {
      notify();
    } else if (command == "progress") {
      progress();
    } else if (command == "open-with") {
      open_with();
    } else {
      return false;
    }
    return true;
  }
};

// Started by the desktop from the "Open with" entry.
int record_launch(int argc, char** argv) {
  const char* log = std::getenv("CORVALE_CHECK_LAUNCHES");
  if (log == nullptr) return 2;
  std::error_code error;
  Json line = {{"program", std::filesystem::read_symlink("/proc/self/exe", error).string()},
               {"args", std::vector<std::string>(argv + 1, argv + argc)}};
  std::ofstream(log, std::ios::app) << line.dump() << "\n";
  return 0;
}

int run(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--open-file") return record_launch(argc, argv);
  auto context = build_generated_context();
  if (!context) {
    std::fprintf(stderr, "context: %s\n", context.error().c_str());
    return 2;
  }
  MainQueue main;
  auto desktop = GtkDesktop::create(context.value(), main, [](CommandCall) {});
  if (!desktop) {
    std::fprintf(stderr, "desktop: %s\n", desktop.error().c_str());
    return 2;
  }
  Runtime runtime;
  BlockingLane& lane = runtime.make_lane();
  Check check{*desktop.value(), main, runtime, lane, std::vector<std::string>(argv + 1, argv + argc), 0, nullptr};
  bool known = true;
  desktop.value()->run([&] {
    known = check.start();
    if (!known) gtk_main_quit();
  });
  if (!known) {
    std::fprintf(stderr, "usage: see the top of desktop_services_check.cpp\n");
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace corvale

int main(int argc, char** argv) { return corvale::run(argc, argv); }
