// A platform for unit tests: windows are records, the main thread is a queue the test
// drains, and links handed to the system are collected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "platform/platform.h"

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

  bool show() override { return record("show"); }
  bool unminimize() override { return record("unminimize"); }
  bool set_focus() override { return record("focus"); }
  bool navigate(const std::string& url) override { return record("navigate " + url); }
  bool evaluate_script(const std::string& script) override { return record("eval " + script); }
  bool request_close() override { return record("close"); }

  std::optional<bool> is_minimized() const override { return minimized; }
  std::optional<bool> is_maximized() const override { return maximized; }
  std::optional<PhysicalPosition> outer_position() const override { return position; }
  std::optional<PhysicalSize> inner_size() const override { return size; }
  std::optional<double> scale_factor() const override { return scale; }
  bool set_min_inner_size(PhysicalSize s) override {
    return record("min " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  bool set_inner_size(PhysicalSize s) override {
    return record("size " + std::to_string(s.width) + "x" + std::to_string(s.height));
  }
  bool set_outer_position(PhysicalPosition p) override {
    return record("position " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  bool maximize() override { return record("maximize"); }
  bool request_attention() override { return record("attention"); }

  // What the placement questions answer; nothing means the window cannot tell.
  std::optional<bool> minimized = false;
  std::optional<bool> maximized = false;
  std::optional<PhysicalPosition> position = PhysicalPosition{10, 20};
  std::optional<PhysicalSize> size = PhysicalSize{1360, 840};
  std::optional<double> scale = 1.0;

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool fail_requests = false;

 private:
  bool record(std::string request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    return !fail_requests;
  }

  std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
  std::vector<std::string> requests_;
};

class FakePlatform final : public Platform {
 public:
  std::shared_ptr<FakeWindow> add_window(const std::string& label, std::optional<std::string> url = std::nullopt) {
    auto window = std::make_shared<FakeWindow>(label, std::move(url));
    windows_[label] = window;
    return window;
  }
  void remove_window(const std::string& label) { windows_.erase(label); }

  std::shared_ptr<AppWindow> find_window(std::string_view label) override {
    auto found = windows_.find(std::string(label));
    return found == windows_.end() ? nullptr : found->second;
  }

  bool post_to_main(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (loop_ended) return false;
    posted_.push_back(std::move(fn));
    return true;
  }

  // Runs what other threads posted, as the main loop would.
  void run_posted() {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        next = std::move(posted_.front());
        posted_.pop_front();
      }
      next();
    }
  }

  Status launch_default_for_uri(const std::string& uri) override {
    std::lock_guard lock(mutex_);
    launched_.push_back(uri);
    if (launch_fails) return fail("no handler");
    return {};
  }

  std::optional<std::vector<Monitor>> monitors() override { return monitor_list; }
  std::optional<std::string> web_engine_version() override { return engine_version; }
  bool is_packaged() override { return packaged; }
  std::optional<std::string> engine_version = std::string("2.50.6");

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
      if (pending_->closed) return;
      pending_->closed = true;
      if (pending_->done) std::exchange(pending_->done, nullptr)(std::optional<std::string>());
    }

   private:
    std::shared_ptr<PendingDialog> pending_;
  };
  std::shared_ptr<OpenDialog> show_save_dialog(AppWindow*, const FileDialogRequest& request,
                                               std::function<void(FileDialogAnswer)> done) override {
    return open_dialog("save", request, std::move(done));
  }
  std::shared_ptr<OpenDialog> show_folder_dialog(AppWindow*, const FileDialogRequest& request,
                                                 std::function<void(FileDialogAnswer)> done) override {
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

  Status reveal_in_file_manager(const std::string& path) override { return system_call("reveal " + path); }
  Status open_with_default_app(const std::string& path) override { return system_call("open " + path); }
  void show_notification(const std::string& title, const std::string& body,
                         std::function<void(bool)> done) override {
    (void)system_call("notify " + title + ": " + body);
    if (done) done(!notifications_fail);
  }
  void set_launcher_progress(std::optional<double> fraction) override {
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
  bool loop_ended = false;

 private:
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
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
  // Waits (bounded) for the reply of a call answered by a task.
  std::optional<Reply> wait() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [this] { return count_ > 0; });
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
