// The fakes keep the platform's main-thread rule, so that code calling the platform from
// another thread fails its tests, as it would misbehave on the real desktop.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"

namespace corvale {
namespace {

using testing::AppFixture;
using testing::FakePlatform;
using testing::FakeWindow;

// The failures that `run` reports, from any thread, kept from the running test.
std::vector<std::string> failures_of(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i) messages.emplace_back(results.GetTestPartResult(i).message());
  return messages;
}

std::vector<std::string> failures_on_a_worker(const std::function<void()>& run) {
  return failures_of([&run] { std::thread(run).join(); });
}

struct PlatformCall {
  const char* name;
  std::function<void(FakePlatform&, FakeWindow&)> make;
};

WindowSettings other_window() {
  WindowSettings settings;
  settings.label = "other";
  return settings;
}

TEST(FakePlatformThreads, MainThreadCallsAreRefusedAndReportedElsewhere) {
  FakePlatform platform;
  auto window = platform.add_window("main", "https://www.corvale.app/");
  const PlatformCall calls[] = {
      {"AppWindow::evaluate_script", [](FakePlatform&, FakeWindow& w) { (void)w.evaluate_script("1"); }},
      {"AppWindow::navigate", [](FakePlatform&, FakeWindow& w) { (void)w.navigate("https://www.corvale.app/"); }},
      {"AppWindow::set_keep_above", [](FakePlatform&, FakeWindow& w) { (void)w.set_keep_above(true); }},
      {"AppWindow::is_minimized", [](FakePlatform&, FakeWindow& w) { (void)w.is_minimized(); }},
      {"AppWindow::outer_position", [](FakePlatform&, FakeWindow& w) { (void)w.outer_position(); }},
      {"Windows::find_window", [](FakePlatform& p, FakeWindow&) { (void)p.find_window("main"); }},
      {"Windows::create_window", [](FakePlatform& p, FakeWindow&) { (void)p.create_window(other_window(), {}); }},
      {"Dialogs::show_save_dialog", [](FakePlatform& p, FakeWindow&) { (void)p.show_save_dialog(nullptr, {}, {}); }},
      {"DesktopServices::set_launcher_progress", [](FakePlatform& p, FakeWindow&) { p.set_launcher_progress(0.5); }},
      {"DragSource::start_file_drag", [](FakePlatform& p, FakeWindow& w) { p.drag.start_file_drag(w, "/f", {}); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reported = failures_on_a_worker([&] { c.make(platform, *window); });
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(std::string(c.name) + " was called off the main thread"), std::string::npos)
        << reported[0];
    EXPECT_TRUE(failures_of([&] { c.make(platform, *window); }).empty());
  }
  // What a worker asked for never happened.
  EXPECT_EQ(window->requests(), (std::vector<std::string>{"eval 1", "navigate https://www.corvale.app/", "keep above"}));
  EXPECT_EQ(platform.drag.drags, std::vector<std::string>{"main /f"});
  // What any thread may do stays open to all.
  EXPECT_TRUE(failures_on_a_worker([&] {
                (void)window->current_url();
                (void)platform.launch_default_for_uri("https://www.corvale.app/");
              }).empty());
}

// A page event raised from a worker, not the main thread, fails the test that does it.
class RaiseThreadTest : public AppFixture {};

TEST_F(RaiseThreadTest, APageEventRaisedFromAWorkerFails) {
  auto main = platform_.add_window("main", "https://www.corvale.app/");
  ASSERT_TRUE(std::holds_alternative<Json>(call("desktop_activity", Json{{"busy", true}, {"dirty", false}})));
  auto raises = [&] {
    std::size_t count = 0;
    for (const auto& request : main->requests()) {
      count += request.starts_with("eval ") && request.find("corvale:confirm-close") != std::string::npos;
    }
    return count;
  };

  std::vector<std::string> reported =
      failures_on_a_worker([&] { (void)confirm_close_if_busy(app_.shell_core(), *main); });
  bool eval_reported = false;
  for (const auto& message : reported) eval_reported |= message.find("AppWindow::evaluate_script") != std::string::npos;
  EXPECT_TRUE(eval_reported) << ::testing::PrintToString(reported);
  EXPECT_EQ(raises(), 0u);

  // The same raise on the main thread passes.
  EXPECT_TRUE(failures_of([&] { EXPECT_TRUE(confirm_close_if_busy(app_.shell_core(), *main)); }).empty());
  EXPECT_EQ(raises(), 1u);
}

}  // namespace
}  // namespace corvale
