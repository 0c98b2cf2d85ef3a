// A platform for unit tests: windows are records, links handed to the system are
// collected, dialogs answer when the test says so. The main thread is the runtime's main
// queue, which the test runs (Runtime::main().run_pending()).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/command.h"
#include "platform/platform.h"
#include "fake/fake_shortcuts.h"
#include "fake/thread_rules.h"
#include "unit/waits.h"

namespace corvale::testing {

class FakeWindow final : public AppWindow {
 public:
  explicit FakeWindow(std::string label, std::optional<std::string> url = std::nullopt)
      : label_(std::move(label)), url_(std::move(url)) {}

  const std::string& label() const override { return label_; }
  std::optional<std::string> current_url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  void set_url(std::optional<std::string> url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

  bool show() override { return main_only("show") && record("show"); }
  bool unminimize() override { return main_only("unminimize") && record("unminimize"); }
  bool set_focus() override { return main_only("set_focus") && record("focus"); }
  bool navigate(const std::string& url) override { return main_only("navigate") && record("navigate " + url); }
  bool evaluate_script(const std::string& script) override {
    return main_only("evaluate_script") && record("eval " + script);
  }
  bool request_close() override { return main_only("request_close") && record("close"); }
  bool destroy() override { return main_only("destroy") && record("destroy"); }
  bool set_zoom(double factor) override { return main_only("set_zoom") && record("zoom " + std::to_string(factor)); }
  bool set_keep_above(bool above) override {
    if (!main_only("set_keep_above")) return false;
    keep_above = above;
    return record(above ? "keep above" : "keep normal");
  }
  std::optional<bool> is_keep_above() const override { return answer("is_keep_above", keep_above); }

  std::optional<bool> is_minimized() const override { return answer("is_minimized", minimized); }
  std::optional<bool> is_maximized() const override { return answer("is_maximized", maximized); }
  std::optional<PhysicalPosition> outer_position() const override { return answer("outer_position", position); }
  std::optional<PhysicalSize> inner_size() const override { return answer("inner_size", size); }
  std::optional<double> scale_factor() const override { return answer("scale_factor", scale); }
  bool set_min_inner_size(PhysicalSize s) override {
    return main_only("set_min_inner_size") && record("min " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  bool set_inner_size(PhysicalSize s) override {
    return main_only("set_inner_size") && record("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  bool set_outer_position(PhysicalPosition p) override {
    return main_only("set_outer_position") && record("position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  bool maximize() override { return main_only("maximize") && record("maximize"); }
  bool request_attention() override { return main_only("request_attention") && record("attention"); }

  // What the placement questions answer; nothing means the window cannot tell.
  std::optional<bool> minimized = false;
  std::optional<bool> maximized = false;
  std::optional<PhysicalPosition> position = PhysicalPosition{10, 20};
  std::optional<PhysicalSize> size = PhysicalSize{1360, 840};
  std::optional<double> scale = 1.0;
  std::optional<bool> keep_above = false;

  // What the window was created with, when the platform created it.
  WindowSettings settings;
  WindowHooks hooks;

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool fail_requests = false;
  // Runs on each request as it is made, to see what else has happened by then.
  std::function<void(const std::string& request)> on_request;

 private:
  // Every request and question but label() and current_url() is the main thread's.
  bool main_only(std::string_view call) const { return threads_.main_only("AppWindow::" + std::string(call)); }
  template <typename T>
  std::optional<T> answer(std::string_view call, const std::optional<T>& value) const {
    if (!main_only(call)) return std::nullopt;
    return value;
  }

  bool record(std::string request) {
    if (on_request) on_request(request);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return !fail_requests;
  }

  MainThreadRule threads_;
  std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::vector<std::string> requests_;
};

class FakePlatform final : public Windows, public Dialogs, public DesktopServices {
 public:
  // The bundle the application is wired with.
  Platform platform() { return Platform{*this, *this, *this, shortcuts, drag}; }
  FakeGlobalShortcuts shortcuts;
  FakeDragSource drag;

  std::shared_ptr<FakeWindow> add_window(const std::string& label, std::optional<std::string> url = std::nullopt) {
    auto window = std::make_shared<FakeWindow>(label, std::move(url));
    windows_[label] = window;
    return window;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }

  std::shared_ptr<AppWindow> find_window(std::string_view label) override {
    if (!threads_.main_only("Windows::find_window")) return nullptr;
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second;
  }
  std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second;
  }

  // A window record that keeps its settings and hooks, at the start page's address.
  Result<std::shared_ptr<AppWindow>> create_window(const WindowSettings& settings, WindowHooks hooks) override {
    if (!threads_.main_only("Windows::create_window")) return fail("not on the main thread");
    if (create_fails) return fail("the window could not be created");
    if (windows_.count(settings.label)) return fail("a window labelled " + settings.label + " exists already");
    auto window = add_window(settings.label, settings.start_url);
    window->settings = settings;
    window->hooks = std::move(hooks);
    created.push_back(settings.label);
    return std::shared_ptr<AppWindow>(window);
  }
  bool create_fails = false;
  std::vector<std::string> created;

  Status prefer_dark_theme() override {
    if (!threads_.main_only("Windows::prefer_dark_theme")) return fail("not on the main thread");
    ++dark_theme_requests;
    if (dark_theme_fails) return fail("the theme cannot be set");
    return {};
  }
  int dark_theme_requests = 0;
  bool dark_theme_fails = false;

  Status launch_default_for_uri(const std::string& uri) override {
    throw_if_asked();
    {
      std::lock_guard lock(mutex_);
      launched_.push_back(uri);
    }
    if (on_launch) on_launch();
    if (launch_fails) return fail("no handler");
    return {};
  }
  // Something to do when a link is handed over, and blocking calls that throw, as a job
  // that does not complete normally would.
  std::function<void()> on_launch;
  bool blocking_calls_throw = false;

  std::optional<std::vector<Monitor>> monitors() override {
    if (!threads_.main_only("Windows::monitors")) return std::nullopt;
    return monitor_list;
  }
  std::optional<std::string> web_engine_version() override { return engine_version; }
  bool is_packaged() override { return packaged; }
  std::optional<std::string> engine_version = std::string("2.50.6");

  // The applications the desktop associates with each MIME type, and whether it starts
  // the entries written.
  std::optional<std::map<std::string, std::vector<std::string>>> associated_apps(
      const std::vector<std::string>& mime_types, const std::optional<std::string>& data_home,
      const WaitPause& pause) override {
    {
      std::lock_guard lock(association_mutex);
      data_homes_asked.push_back(data_home);
    }
    if (while_associating && !while_associating(pause)) return std::nullopt;
    std::map<std::string, std::vector<std::string>> found;
    for (const std::string& type : mime_types) {
      if (auto apps = associations.find(type); apps != associations.end()) found.insert(*apps);
    }
    return found;
  }
  bool entry_opens_files_with(const std::string&, const std::string&) override { return entries_start; }
  bool reads_key_file(const std::string&) override { return key_files_read; }
  std::map<std::string, std::vector<std::string>> associations;
  // A desktop slow to answer: runs as it is asked, with the pause it was handed (which it
  // may wait on); false: no answer.
  std::function<bool(const WaitPause& pause)> while_associating;
  bool entries_start = true;
  bool key_files_read = true;
  // The data folder read in place of the user's at each question (nothing: the user's).
  std::mutex association_mutex;
  std::vector<std::optional<std::string>> data_homes_asked;

  // The watch of applications: what it calls, and how often it was re-armed since (the
  // applications read).
  void watch_applications(std::function<void()> changed) override {
    threads_.main_only("DesktopServices::watch_applications");
    applications_changed = std::move(changed);
  }
  void rearm_applications_watch() override { ++applications_read; }
  std::function<void()> applications_changed;
  std::atomic<int> applications_read{0};

  // Timers of the main loop run only when the test calls run_timers(): all those set so far,
  // in the order set, whatever their delays, which are only kept for the test to read. The
  // fake has no end of the loop, so it refuses none.
  void call_after(std::chrono::milliseconds delay, std::function<void()> due) override {
    threads_.main_only("DesktopServices::call_after");
    timers.push_back({delay, std::move(due)});
  }
  struct Timer {
    std::chrono::milliseconds delay;
    std::function<void()> due;
  };
  std::vector<Timer> timers;
  // Main thread: runs the timers set so far (not those they set in turn).
  void run_timers() {
    for (Timer& timer : std::exchange(timers, {})) timer.due();
  }

  std::optional<std::string> known_folder(KnownFolder folder) override {
    auto found = known_folders.find(folder);
    return found == known_folders.end() ? std::nullopt : std::optional<std::string>(found->second);
  }
  std::map<KnownFolder, std::string> known_folders;

  // Dialogs answer when the test says so: the pending callbacks are kept in order.
  struct PendingDialog {
    std::string kind;  // "save" or "folder"
    FileDialogRequest request;
    std::function<void(FileDialogAnswer)> done;
    bool closed = false;
  };
  class FakeDialog final : public OpenDialog {
   public:
    explicit FakeDialog(std::shared_ptr<PendingDialog> pending) : pending_(std::move(pending)) {}
    void close() override {
      if (!threads_.main_only("OpenDialog::close")) return;
      if (pending_->closed) return;
      pending_->closed = true;
      if (pending_->done) std::exchange(pending_->done, nullptr)(std::optional<std::string>());
    }

   private:
    MainThreadRule threads_;
    std::shared_ptr<PendingDialog> pending_;
  };
  std::shared_ptr<OpenDialog> show_save_dialog(AppWindow*, const FileDialogRequest& request,
                                               std::function<void(FileDialogAnswer)> done) override {
    if (!threads_.main_only("Dialogs::show_save_dialog")) return nullptr;
    return open_dialog("save", request, std::move(done));
  }
  std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow*, const FileDialogRequest& request,
                                                 std::function<void(FileDialogAnswer)> done) override {
    if (!threads_.main_only("Dialogs::show_folder_dialog")) return nullptr;
    return open_dialog("folder", request, std::move(done));
  }
  std::shared_ptr<OpenDialog> open_dialog(std::string kind, const FileDialogRequest& request,
                                          std::function<void(FileDialogAnswer)> done) {
    auto pending = std::make_shared<PendingDialog>(PendingDialog{std::move(kind), request, std::move(done)});
    {
      std::lock_guard lock(mutex_);
      dialogs.push_back(pending);
    }
    return std::make_shared<FakeDialog>(pending);
  }
  std::vector<std::shared_ptr<PendingDialog>> dialogs;

  Status reveal_in_file_manager(const std::string& path) override {
    throw_if_asked();
    if (on_file_manager) on_file_manager();
    return system_call("reveal " + path);
  }
  Status open_with_default_app(const std::string& path) override {
    throw_if_asked();
    if (on_file_manager) on_file_manager();
    return system_call("open " + path);
  }
  // Runs inside reveal and open, on their thread: a file manager that takes its time.
  std::function<void()> on_file_manager;
  void show_notification(const std::string& title, const std::string& body,
                         std::function<void(bool)> done) override {
    if (!threads_.main_only("DesktopServices::show_notification")) return;
    (void)system_call("notify " + title + ": " + body);
    if (done) done(!notifications_fail);
  }
  void set_launcher_progress(std::optional<double> fraction) override {
    if (!threads_.main_only("DesktopServices::set_launcher_progress")) return;
    (void)system_call(fraction ? "progress " + std::to_string(*fraction) : std::string("progress hidden"));
  }
  bool notifications_fail = false;
  bool system_calls_fail = false;

  std::vector<std::string> system_calls() const {
    std::lock_guard lock(mutex_);
    return system_calls_;
  }

  bool packaged = false;
  std::optional<std::vector<Monitor>> monitor_list = std::vector<Monitor>{{0, 0, 1920, 1040, 1.0}};

  std::vector<std::string> launched() const {
    std::lock_guard lock(mutex_);
    return launched_;
  }

  bool launch_fails = false;

 private:
  void throw_if_asked() const {
    if (blocking_calls_throw) throw std::runtime_error("blocking call failed");
  }

  MainThreadRule threads_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  mutable std::mutex mutex_;
  std::vector<std::string> launched_;
  std::vector<std::string> system_calls_;

  Status system_call(std::string what) {
    std::lock_guard lock(mutex_);
    system_calls_.push_back(std::move(what));
    if (system_calls_fail) return fail("failed");
    return {};
  }
};

// Collects the one reply of a call, from any thread.
class CapturedReply final : public ReplyChannel {
 public:
  void send(Reply reply) override {
    std::lock_guard lock(mutex_);
    ++count_;
    reply_ = std::move(reply);
    arrived_.notify_all();
  }
  // Waits for the reply of a call answered by a task (nothing after kHangGuard).
  std::optional<Reply> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kHangGuard, [this] { return count_ > 0; });
    return reply_;
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  int count_ = 0;
  std::optional<Reply> reply_;
};

}  // namespace corvale::testing
