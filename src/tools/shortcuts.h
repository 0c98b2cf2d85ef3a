// The four global shortcuts at work: two listeners (Vozez Ired alone, the other enabled
// actions together), the one road by which new bindings come into force with its
// roll-back, and what a press does in the main window's page.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/result.h"
#include "platform/global_shortcuts.h"
#include "platform/window.h"
#include "tools/workbench.h"

namespace corvale {

struct QuickDrop;

inline constexpr std::string_view kShortcutsLockFailed = "Could not change shortcuts.";
inline constexpr std::string_view kQuickDropLockFailed = "Could not change the shortcut.";
inline constexpr std::string_view kShortcutsInvalid = "Use a different shortcut for each enabled action.";
inline constexpr std::string_view kShortcutsTooMany = "Choose up to four shortcuts.";

// The sentence of a listener that did not start.
std::string_view shortcut_failure_text(ShortcutFailure failure);

// The page event of an action: "corvale:quick-drop", "corvale:open-mini",
// "corvale:offer-capture", "corvale:toggle-focus".
std::string_view shortcut_event_name(ShortcutAction action);

// Replaces both listeners by listeners for the enabled bindings. Stops the running ones
// first, so that a list repeating the combinations in force can take them again. On any
// failure no listener is left running. Takes the quick-drop slot, then `listener`.
Status register_shortcuts(WorkbenchDeps& deps, std::span<const Binding> bindings);

// Validates, registers and saves new bindings under `prefs`; on failure the previous ones
// are registered again and `shortcut_error` tells whether that worked.
Status apply_workbench_shortcuts(WorkbenchDeps& deps, std::span<const Binding> bindings);

// Switches the quick_drop binding on or off, within one hold of `prefs`, as
// apply_workbench_shortcuts does; answers the value now set.
Result<bool> set_quick_drop_enabled(WorkbenchDeps& deps, bool enabled);

// Whether the Vozez Ired listener runs; nothing when its slot is poisoned.
std::optional<bool> quick_drop_active(Guarded<QuickDrop>& quick_drop);

// Main thread: a press of `action`. On a service page whose path begins with neither
// "/auth" nor "/checkout" the main window is shown, unminimised and focused and the
// action's event raised in its page; on any other page nothing happens.
void dispatch_shell_event(Windows& windows, ShortcutAction action);

// Start-up, on the main thread: loads desktop-workbench.json into `prefs` and starts the
// enabled shortcuts; a failure is kept in `shortcut_error`.
void setup_workbench(WorkbenchDeps& deps);

// Exit: stops both listeners, before the platform they post to goes away.
void stop_shortcut_listeners(WorkbenchDeps& deps);

}  // namespace corvale
