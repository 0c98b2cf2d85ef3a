/*
 * Turns the remembered downloads into launcher progress and tells the user when a file has been
 * saved. compute_taskbar_progress reduces the "saving" records to a percent; refresh computes it
 * under the Shell lock, drops it when it equals the last one handed over, and posts it to the main
 * thread. notify_file_saved asks the main thread whether the main window is minimised and only
 * then posts the notification.
 */
#include "shell/taskbar.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "access/app_config.h"
#include "shell/desktop_shell.h"

namespace corvale {

namespace {

constexpr std::string_view kToastTitle = "Corvale";
constexpr std::string_view kToastBody = "Your file is saved. Return to Corvale to open it.";

// The sum wrapped exactly when it is below an addend; it then stays at the largest value, so many
// huge declared sizes cannot add up to a small total.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

}  // namespace

TaskbarProgress compute_taskbar_progress(const std::vector<SavedDownload>& downloads, bool busy) {
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  for (const SavedDownload& download : downloads) {
    if (download.status != DownloadStatus::saving) continue;
    total = saturating_add(total, download.bytes);
    done = saturating_add(done, std::min(download.bytes, download.written));
  }
  // Percent of the bytes written: done 50 of total 200 gives 5000 / 200 = 25; the product
  // saturates rather than wraps, and the result is capped at 100.
  if (total > 0) return {TaskbarState::normal, std::min<std::uint64_t>(saturating_mul(done, 100) / total, 100)};
  return {busy ? TaskbarState::indeterminate : TaskbarState::none, 0};
}

std::optional<double> launcher_fraction(const TaskbarProgress& progress) {
  if (progress.state != TaskbarState::normal) return std::nullopt;
  return static_cast<double>(progress.percent) / 100.0;
}

// Records the progress as handed over; false when it equals the last one, which then is
// not handed over again.
bool Taskbar::record_if_changed(const TaskbarProgress& progress) {
  auto last = last_progress.lock();
  // A poisoned record cannot remember anything, so every progress is handed over.
  if (!last) return true;
  if (**last == progress) return false;
  **last = progress;
  return true;
}

void Taskbar::refresh() {
  TaskbarProgress progress;
  {
    auto shell = shell_.lock();
    if (!shell) return;
    progress = compute_taskbar_progress((*shell)->store.downloads, (*shell)->busy);
  }
  if (!record_if_changed(progress)) return;
  // Refreshes on several threads may post in another order than they recorded; the
  // closure shows the newest recorded progress so that the launcher ends on it.
  (void)runtime_.post_to_main([this, progress] {
    TaskbarProgress shown = progress;
    if (auto last = last_progress.lock(); last && **last) shown = ***last;
    services_.set_launcher_progress(launcher_fraction(shown));
  });
}

void Taskbar::notify_file_saved() {
  using MainHandle = std::shared_ptr<AppWindow>;
  auto minimised = runtime_.ask_main([this]() -> MainHandle {
    auto main = windows_.find_window(kMainWindowLabel);
    // Anything but a plain true answer, including no main window, counts as not minimised, and
    // then no notification is shown.
    if (!main || main->is_minimized() != true) return nullptr;
    return main;
  });
  if (!minimised || !*minimised) return;
  (void)runtime_.post_to_main([this, window = std::move(*minimised)] { show_saved_toast(window); });
}

void Taskbar::show_saved_toast(std::shared_ptr<AppWindow> window) {
  services_.show_notification(std::string(kToastTitle), std::string(kToastBody), [window](bool shown) {
    // The captured handle keeps the window alive until the notification's answer arrives.
    if (!shown) (void)window->request_attention();
  });
}

}  // namespace corvale
