/*
 * Turns a saved placement into a plan for the monitors present now, and reads the window back for
 * saving. plan_restore picks the monitor holding the saved centre, rescales the saved size by the
 * ratio of scale factors, and clamps size and position inside that monitor; apply_restore_plan
 * then sends the plan to the window. captured_placement reads the window's current state. The two
 * entry points copy the placement to or from the shell store under its lock and return early when
 * the lock is poisoned.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shell/desktop_shell.h"

namespace corvale {

namespace {

constexpr std::int64_t kSmallest = 100;
constexpr std::int64_t kWidthAllowance = 16;
constexpr std::int64_t kHeightAllowance = 40;
constexpr std::int64_t kRightMargin = 8;
constexpr std::int64_t kBottomMargin = 24;
constexpr double kMinWidth = 400;
constexpr double kMinHeight = 480;

// Bounds are half-open: a point on a monitor's right or bottom edge belongs to the next monitor,
// not this one.
bool contains(const Monitor& monitor, std::int64_t x, std::int64_t y) {
  return x >= monitor.x && x < std::int64_t{monitor.x} + monitor.width && y >= monitor.y &&
         y < std::int64_t{monitor.y} + monitor.height;
}

const Monitor& choose_monitor(const Placement& saved, const std::vector<Monitor>& monitors) {
  // Computed in 64 bits so that a coordinate plus half a length cannot overflow 32 bits.
  std::int64_t centre_x = std::int64_t{saved.x} + saved.width / 2;
  std::int64_t centre_y = std::int64_t{saved.y} + saved.height / 2;
  for (const auto& monitor : monitors) {
    if (contains(monitor, centre_x, centre_y)) return monitor;
  }
  // When no monitor holds the centre, the first one is used; plan_restore has already refused an
  // empty list, so front() always has an element.
  return monitors.front();
}

// Saved length at the saved scale, converted to the monitor's scale and fitted.
std::int64_t fit_length(std::uint32_t saved, double saved_scale, double monitor_scale, std::int64_t largest) {
  // Example: 1200 saved at scale 1.0, moved to a monitor at scale 2.0 that is 1920 wide, gives
  // 2400, which the clamp below cuts to 1904 (1920 - 16).
  double scaled = std::round(static_cast<double>(saved) / saved_scale * monitor_scale);  // half away from 0
  auto length = static_cast<std::int64_t>(std::clamp(scaled, 0.0, 4294967295.0));
  // When the room is under 100, as on a monitor 110 tall (70 after the 40 allowance), the length
  // is 100 anyway.
  return std::clamp(length, kSmallest, std::max(largest, kSmallest));
}

std::int64_t fit_offset(std::int32_t saved, std::int64_t edge, std::int64_t room) {
  // A negative room pins the window to the monitor's edge. Example: monitor at x 0, 1920 wide,
  // window 1904 wide: room is 1920 - 1904 - 8 = 8, so a saved x of 500 becomes 8.
  return std::clamp<std::int64_t>(saved, edge, edge + std::max<std::int64_t>(room, 0));
}

std::uint32_t min_length(double base, double scale, std::int64_t restored) {
  // The scaled minimum is truncated toward zero and never exceeds the restored length: 400 at
  // scale 2.0 is 800, but a window restored 600 wide gets 600.
  return static_cast<std::uint32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(base * scale), restored));
}

}  // namespace

bool is_valid_scale_factor(double scale) { return std::isfinite(scale) && scale >= 0.5 && scale <= 8.0; }

std::optional<RestorePlan> plan_restore(const Placement& saved, const std::vector<Monitor>& monitors) {
  if (monitors.empty()) return std::nullopt;
  if (!is_valid_scale_factor(saved.scale) || saved.width < kSmallest || saved.height < kSmallest) {
    return std::nullopt;
  }
  const Monitor& monitor = choose_monitor(saved, monitors);
  if (monitor.width < kSmallest || monitor.height < kSmallest || !is_valid_scale_factor(monitor.scale)) {
    return std::nullopt;
  }
  std::int64_t width = fit_length(saved.width, saved.scale, monitor.scale, monitor.width - kWidthAllowance);
  std::int64_t height = fit_length(saved.height, saved.scale, monitor.scale, monitor.height - kHeightAllowance);
  RestorePlan plan;
  plan.size = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
  plan.position = {
      static_cast<std::int32_t>(fit_offset(saved.x, monitor.x, monitor.width - width - kRightMargin)),
      static_cast<std::int32_t>(fit_offset(saved.y, monitor.y, monitor.height - height - kBottomMargin))};
  plan.min_size = {min_length(kMinWidth, monitor.scale, width), min_length(kMinHeight, monitor.scale, height)};
  plan.maximized = saved.maximized;
  return plan;
}

void apply_restore_plan(AppWindow& window, const RestorePlan& plan) {
  (void)window.set_min_inner_size(plan.min_size);
  (void)window.set_inner_size(plan.size);
  (void)window.set_outer_position(plan.position);
  if (plan.maximized) (void)window.maximize();
}

std::optional<Placement> captured_placement(const AppWindow& window, const std::optional<Placement>& previous) {
  // A state that cannot be read counts as not minimised, and below as not maximised.
  if (window.is_minimized().value_or(false)) return std::nullopt;
  if (window.is_maximized().value_or(false)) {
    // Keep the normal bounds from before maximising; only the flag changes.
    if (!previous) return std::nullopt;
    Placement kept = *previous;
    kept.maximized = true;
    return kept;
  }
  auto position = window.outer_position();
  auto size = window.inner_size();
  auto scale = window.scale_factor();
  // One unreadable value is enough to keep the placement already stored.
  if (!position || !size || !scale) return std::nullopt;
  return Placement{position->x, position->y, size->width, size->height, *scale, false};
}

void restore_main_window(Guarded<Shell>& shell_state, Windows& windows, AppWindow& main) {
  std::optional<Placement> saved;
  {
    auto shell = shell_state.lock();
    if (!shell) return;
    // The placement is copied out so the lock is released before monitors are queried and the
    // window is changed.
    saved = (*shell)->store.placement;
  }
  if (!saved) return;
  auto monitors = windows.monitors();
  if (!monitors) return;
  if (auto plan = plan_restore(*saved, *monitors)) apply_restore_plan(main, *plan);
}

void capture_window_placement(Guarded<Shell>& shell_state, AppWindow& window) {
  auto shell = shell_state.lock();
  if (!shell) return;
  if (auto placement = captured_placement(window, (*shell)->store.placement)) (*shell)->store.placement = placement;
}

}  // namespace corvale
