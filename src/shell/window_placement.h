// Fitting a saved main-window placement onto the monitors that exist now.
#pragma once

#include <optional>
#include <vector>

#include "base/guarded.h"
#include "platform/window.h"
#include "shell/shell_store.h"

namespace corvale {

// What restoring a placement applies to the window, in this order.
struct RestorePlan {
  PhysicalSize min_size;
  PhysicalSize size;
  PhysicalPosition position;
  bool maximized = false;
};

// Finite and from 0.5 to 8.0.
bool is_valid_scale_factor(double scale);

// The placement fitted to the monitor that holds its centre (else the first monitor);
// nothing when the placement or the monitor is unusable.
std::optional<RestorePlan> plan_restore(const Placement& saved, const std::vector<Monitor>& monitors);

// Applies a plan; each failed request is dropped and the next one made.
void apply_restore_plan(AppWindow& window, const RestorePlan& plan);

// The placement to keep for the window as it is now, given the one kept so far; nothing
// when the kept one should stay as it is (minimised, unreadable, maximised with none kept).
std::optional<Placement> captured_placement(const AppWindow& window, const std::optional<Placement>& previous);

struct Shell;

// At start-up, once the shell store is loaded: fits the saved placement onto a monitor.
void restore_main_window(Guarded<Shell>& shell, Windows& windows, AppWindow& main);

// Copies the window's placement into the shell store, in memory only.
void capture_window_placement(Guarded<Shell>& shell, AppWindow& window);

}  // namespace corvale
