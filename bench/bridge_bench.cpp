// Command bridge bench. In one process, side by side:
//   product: the corvale-bridge extension, GtkDesktop's UI side, the access table and the
//            application's own command rows on the roads the bench measures (the save
//            commands, with a real save dialog and file; the incoming-file commands, on a
//            file handed over as with --open-file); a bench body answers the tiny call;
//   bare:    a minimal extension of the bench's own with the same wire and no checks,
//            answered in its own web context and view: the tiny call and the chunks from
//            memory at once, the save's chunks through its checks and pwrite on one serial
//            writer.
// Both carry 64 KiB bodies and answers in a slot of the page's shared ring (bench/site/
// bench.js says what each load does). The same page runs in both views, one suite at a
// time, the two sides alternating, and reports through its bridge. Prints figures; it
// passes or fails nothing (exit 1 only when the bench could not run).
//
// usage: bridge-bench [PAGE_URL]   (bench/run-bench.sh serves the page on a service origin
//        and answers the save dialogs)

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bare_channel.h"
#include "files/workflow.h"
#include "backend/gtk/gtk_desktop.h"
#include "backend/gtk/gtk_drag.h"
#include "backend/gtk/desktop_shortcuts.h"
#include "app/lib.h"

namespace corvale::bench {

namespace {

constexpr char kDefaultUrl[] = "https://www.corvale.app/bench.html";
constexpr std::size_t kChunkBytes = 64 * 1024;
constexpr guint kStageTimeoutSeconds = 60;  // per load (a second or two on an idle machine)

enum class Side { product, bare };
constexpr const char* side_name(Side side) { return side == Side::product ? "product" : "bare"; }
constexpr std::size_t side_index(Side side) { return side == Side::product ? 0 : 1; }

// Each round runs every load on both sides, the two sides of one load back to back, so a
// load that drifts falls on both; which side goes first alternates.
constexpr std::size_t kRounds = 7;

struct Load {
  const char* key;  // the page's name of the load (bench.js)
  const char* name;
  const char* unit;
  bool lower_is_better;
  double target;  // product/bare
};

constexpr std::array kLoads = {
    Load{"tiny", "Tiny round trip (1,000 awaits)", " µs", true, 1.2},
    Load{"up", "Save chunks, 4 in flight, 2,048 × 64 KiB", " MB/s", false, 0.9},
    Load{"down", "Incoming file chunks, 2,048 × 64 KiB", " MB/s", false, 0.85},
};

// Each side's figures of each load, in round order.
using Figures = std::array<std::array<std::vector<double>, kLoads.size()>, 2>;

struct Step {
  Side side;
  std::size_t load;
};

constexpr std::array<Step, kRounds * kLoads.size() * 2> bench_steps() {
  std::array<Step, kRounds * kLoads.size() * 2> steps{};
  std::size_t next = 0;
  for (std::size_t round = 0; round < kRounds; ++round) {
    for (std::size_t load = 0; load < kLoads.size(); ++load) {
      const bool product_first = (round + load) % 2 == 0;
      steps[next++] = {product_first ? Side::product : Side::bare, load};
      steps[next++] = {product_first ? Side::bare : Side::product, load};
    }
  }
  return steps;
}
constexpr auto kSteps = bench_steps();

// Pads to `width` columns; µ, →, × and ≤ are one column but several bytes.
std::string pad(const std::string& text, std::size_t width, bool right) {
  std::size_t columns = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  std::string fill(columns < width ? width - columns : 0, ' ');
  return right ? fill + text : text + fill;
}

std::string fixed(double value, int digits, const char* suffix = "") {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", digits, value, suffix);
  return text;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_table(const Figures& runs) {
  auto column = [&](Side side, const Load& load) {
    return runs[side_index(side)][static_cast<std::size_t>(&load - kLoads.data())];
  };
  std::printf("\nCommand bridge bench: median of %zu rounds, the sides alternating, MB = 10^6 bytes\n"
              "Product: the app's own save and incoming-file roads. Bare: the same wire and ring, answered at once\n"
              "(chunks from memory; the save's chunks checked and written on one serial writer).\n\n",
              kRounds);
  std::printf("%s%s%s%s%s\n", pad("Load", 42, false).c_str(), pad("Product", 13, true).c_str(),
              pad("Bare", 13, true).c_str(), pad("Product/bare", 15, true).c_str(), pad("Target", 10, true).c_str());
  for (const auto& load : kLoads) {
    double product = median(column(Side::product, load));
    double bare = median(column(Side::bare, load));
    double ratio = product / bare;
    bool met = load.lower_is_better ? ratio <= load.target : ratio >= load.target;
    std::string target = std::string(load.lower_is_better ? "≤ " : "≥ ") + fixed(load.target, 2, "×");
    std::printf("%s%s%s%s%s  %s\n", pad(load.name, 42, false).c_str(), pad(fixed(product, 1, load.unit), 13, true).c_str(),
                pad(fixed(bare, 1, load.unit), 13, true).c_str(), pad(fixed(ratio, 3, "×"), 15, true).c_str(),
                pad(target, 10, true).c_str(), met ? "met" : "NOT met");
  }
  std::printf("\nEach round (product | bare):\n");
  for (const auto& load : kLoads) {
    std::string line = "  " + pad(load.name, 42, false);
    for (Side side : {Side::product, Side::bare}) {
      for (double value : column(side, load)) line += pad(fixed(value, 1), 9, true);
      if (side == Side::product) line += "  |";
    }
    std::printf("%s\n", line.c_str());
  }
  // Each round's two suites ran one after the other: their ratio holds under a load that drifts.
  std::printf("\nProduct/bare within each round, median (range):\n");
  for (const auto& load : kLoads) {
    auto product = column(Side::product, load);
    auto bare = column(Side::bare, load);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < product.size() && i < bare.size(); ++i) ratios.push_back(product[i] / bare[i]);
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %s%s  (%s–%s)\n", pad(load.name, 42, false).c_str(), fixed(median(ratios), 3, "×").c_str(),
                fixed(*low, 3).c_str(), fixed(*high, 3, "×").c_str());
  }
  std::fflush(stdout);
}

// What both runs share: the pages' "ready" and error reports, a watchdog that gives up
// when a stage makes no progress, and the end of the loop. Main thread only.
class PageRun {
 public:
  explicit PageRun(guint stage_seconds) : stage_seconds_(stage_seconds) {}
  virtual ~PageRun() {
    if (watchdog_ != 0) g_source_remove(watchdog_);
  }
  PageRun(const PageRun&) = delete;
  PageRun& operator=(const PageRun&) = delete;

  void on_report(Side side, const Json& report) {
    if (done_) return;
    rearm_watchdog();
    if (!report.is_object()) return fail(std::string(side_name(side)) + " sent a report that is not an object");
    if (report.contains("error")) return fail(std::string(side_name(side)) + ": " + report["error"].dump());
    if (report.value("ready", false)) {
      ready_[side_index(side)] = true;
      if (ready(Side::product) && ready(Side::bare)) both_ready();
      return;
    }
    on_figures(side, report);
  }

  void fail(const std::string& message) {
    std::fprintf(stderr, "bridge-bench: %s\n", message.c_str());
    finish(1);
  }

  int exit_code() const { return exit_code_; }

 protected:
  virtual void both_ready() = 0;
  virtual void on_figures(Side side, const Json& report) = 0;
  // Why the run gives up after `seconds` without a report.
  virtual std::string stalled(guint seconds) const = 0;

  bool ready(Side side) const { return ready_[side_index(side)]; }

  void rearm_watchdog() {
    if (watchdog_ != 0) g_source_remove(watchdog_);
    watchdog_ = g_timeout_add_seconds(stage_seconds_, &PageRun::on_timeout, this);
  }

  void finish(int code) {
    if (watchdog_ != 0) g_source_remove(watchdog_);
    watchdog_ = 0;
    done_ = true;
    exit_code_ = code;
    gtk_main_quit();
  }

 private:
  static gboolean on_timeout(gpointer self) {
    auto* run = static_cast<PageRun*>(self);
    run->watchdog_ = 0;
    run->fail(run->stalled(run->stage_seconds_));
    return G_SOURCE_REMOVE;
  }

  guint stage_seconds_;
  std::array<bool, 2> ready_{};
  bool done_ = false;
  int exit_code_ = 1;
  guint watchdog_ = 0;
};

// Steps through the rounds as the pages report. Main thread only.
class BenchRun final : public PageRun {
 public:
  using SuiteStarter = std::function<void(Side, const char* load)>;

  BenchRun() : PageRun(kStageTimeoutSeconds) {}

  void start_with(SuiteStarter start_suite) {
    start_suite_ = std::move(start_suite);
    rearm_watchdog();
  }

 private:
  void both_ready() override { start_step(); }

  void on_figures(Side side, const Json& report) override {
    if (step_ >= kSteps.size() || kSteps[step_].side != side) {
      return fail(std::string("unexpected report from ") + side_name(side));
    }
    const std::size_t load = kSteps[step_].load;
    if (!report.contains("value") || !report["value"].is_number() || report.value("load", "") != kLoads[load].key) {
      return fail(std::string(side_name(side)) + " sent a report without figures: " + report.dump());
    }
    runs_[side_index(side)][load].push_back(report["value"].get<double>());
    ++step_;
    if (step_ < kSteps.size()) return start_step();
    print_table(runs_);
    finish(0);
  }

  std::string stalled(guint seconds) const override {
    return "no progress for " + std::to_string(seconds) + " s while " + stage();
  }

  std::string stage() const {
    const bool product_ready = ready(Side::product);
    if (!product_ready || !ready(Side::bare)) {
      return std::string("waiting for the ") + (product_ready ? "bare" : "product") + " page to say it is ready" +
             (product_ready ? "" : " (it must be on a service origin)");
    }
    return std::string("running step ") + std::to_string(step_ + 1) + " of " + std::to_string(kSteps.size()) + " (" +
           side_name(kSteps[step_].side) + ", " + kLoads[kSteps[step_].load].key + ")";
  }

  void start_step() { start_suite_(kSteps[step_].side, kLoads[kSteps[step_].load].key); }

  SuiteStarter start_suite_;
  Figures runs_;
  std::size_t step_ = 0;
};

using ReportTo = std::function<void(Side, const Json&)>;

// The product's rows: a bench body for the tiny call and for the page's reports, on
// commands the access table admits from a service page in "main", and the application's
// own rows on the roads the bench measures.
std::vector<CommandRow> bench_rows(const Dispatcher& app, ReportTo report) {
  auto row = [&app](std::string_view name, CommandBody body) {
    CommandRow copy = *app.find(name);
    if (body) copy.body = std::move(body);
    return copy;
  };
  return {
      row("desktop_state", [](const CommandCall&, const Json&) -> Reply { return Json(); }),
      // The page's reports ride as JSON text in the one string argument of a main-thread command.
      row("desktop_incoming_dismiss",
          [report](const CommandCall&, const Json& args) -> Reply {
            report(Side::product, Json::parse(args.at("id").get<std::string>(), nullptr, false));
            return Json();
          }),
      row("begin_download", {}),
      row("write_download", {}),
      row("finish_download", {}),
      row("desktop_incoming_files", {}),
      row("desktop_incoming_chunk", {}),
  };
}

// The file the product's page reads, handed over as a launch's --open-file would: 32 MiB,
// the largest the intake takes, in the session's temporary folder. Its path, or nothing.
std::optional<std::string> make_incoming_file() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder != nullptr ? folder : "/tmp") + "/bridge-bench-incoming.mp4";
  Bytes bytes(kMaxIncomingBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 13) ^ (i >> 16));
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), reinterpret_cast<const char*>(bytes.data()), static_cast<gssize>(bytes.size()),
                           &error)) {
    std::fprintf(stderr, "bridge-bench: %s\n", error->message);
    g_error_free(error);
    return std::nullopt;
  }
  return path;
}

Result<std::shared_ptr<AppWindow>> open_product_window(GtkDesktop& desktop, const std::string& url, ReportTo report) {
  WindowSettings settings;
  settings.label = std::string(kMainWindowLabel);
  settings.start_url = url;
  settings.title = "Product bridge";
  settings.width = 640;
  settings.height = 480;
  settings.user_agent = main_user_agent();
  WindowHooks hooks;
  hooks.on_web_process_terminated = [report](AppWindow&, WebProcessExit) {
    report(Side::product, {{"error", "the product's web process ended"}});
  };
  return desktop.create_window(settings, std::move(hooks));
}

int run_bench(const std::string& url) {
  auto context = build_generated_context();
  if (!context) {
    std::fprintf(stderr, "bridge-bench: no application context: %s\n", context.error().c_str());
    return 1;
  }
  auto incoming_file = make_incoming_file();
  if (!incoming_file) return 1;
  BenchRun run;
  ReportTo report = [&run](Side side, const Json& value) { run.on_report(side, value); };
  Runtime runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  auto desktop = GtkDesktop::create(context.value(), runtime.main(),
                                    [&dispatcher](CommandCall call) { dispatcher->handle(std::move(call)); });
  if (!desktop) {
    std::fprintf(stderr, "bridge-bench: %s\n", desktop.error().c_str());
    return 1;
  }
  GtkDragSource drag(*desktop.value());
  DesktopShortcuts shortcuts(context.value().config.identifier);
  GtkDesktop& gtk = *desktop.value();
  Application app(context.value(), Platform{gtk, gtk, gtk, shortcuts, drag}, runtime);
  dispatcher = std::make_unique<Dispatcher>(context.value().access, runtime);
  dispatcher->add(bench_rows(app.dispatcher(), report));
  handle_launch_open_file_args(app.workflow(), {"bridge-bench", "--open-file", *incoming_file});

  std::shared_ptr<AppWindow> product;
  std::unique_ptr<BareChannel> bare;
  desktop.value()->run([&] {
    auto start = [&product, &bare](Side side, const char* load) {
      const std::string script = std::string("runLoad('") + load + "')";
      if (side == Side::product) {
        product->evaluate_script(script);
      } else {
        bare->run_script(script);
      }
    };
    auto window = open_product_window(*desktop.value(), url, report);
    if (!window) return report(Side::product, {{"error", "the product window could not be opened: " + window.error()}});
    product = window.value();
    bare = std::make_unique<BareChannel>(runtime, BENCH_BARE_EXTENSION_DIR, url, kChunkBytes,
                                         [report](const Json& value) { report(Side::bare, value); });
    run.start_with(start);
  });
  bare.reset();
  runtime.shutdown();
  ::unlink(incoming_file->c_str());
  return run.exit_code();
}

}  // namespace

}  // namespace corvale::bench

int main(int argc, char** argv) {
  return corvale::bench::run_bench(argc > 1 ? argv[1] : corvale::bench::kDefaultUrl);
}
