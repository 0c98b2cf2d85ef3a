/*
 * Turns saved bindings into running global-shortcut listeners and routes their presses back to the
 * main window's page. register_shortcuts stops both listeners, then starts one for the Vozez Ired
 * binding alone and one for the other enabled bindings together. apply_under_prefs wraps that with
 * saving and with a roll-back to the bindings in force. Presses arrive on a listener thread and
 * are posted to the main thread, where dispatch_shell_event raises the action's page event only on
 * allowed service pages. register_shortcuts locks the quick-drop slot before the workbench
 * listener slot.
 */
#include "tools/shortcuts.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/url.h"
#include "shell/page_events.h"
#include "shell/url_policy.h"
#include "tools/quick_drop.h"

namespace corvale {

namespace {

// Both arrays are indexed by the numeric value of a ShortcutAction, so their order must follow
// that enum; .at throws for a value of 4 or more.
constexpr std::array<NativePageEvent, 4> kEvents = {page_events::kQuickDrop, page_events::kOpenMini,
                                                    page_events::kOfferCapture, page_events::kToggleFocus};
// What each action is called where the desktop lists the shortcuts (the portal's dialog).
constexpr std::array<std::string_view, 4> kShownNames = {"Vozez Ired", "Mini tools", "Capture and edit",
                                                         "Focus mode"};
constexpr const char* kListenerThreadName = "corvale-hotkeys";  // Linux keeps 15 bytes

using Listener = std::unique_ptr<ShortcutListener>;

// A press, from a listener thread: handed to the main thread, never waited for; dropped
// when the loop has ended.
std::function<void(std::size_t)> on_hotkey_pressed(WorkbenchDeps& deps, std::vector<ShortcutAction> actions) {
  // The listener reports the position of the pressed combo in its request; actions was filled in
  // the same order as the combos, so actions[index] is that combo's action. windows and runtime
  // are held by reference, so they must outlive the listener.
  return [&windows = deps.windows, &runtime = deps.runtime, actions = std::move(actions)](std::size_t index) {
    // An index past the list is ignored rather than read.
    if (index >= actions.size()) return;
    ShortcutAction action = actions[index];
    (void)runtime.post_to_main([&windows, action] { dispatch_shell_event(windows, action); });
  };
}

// Puts every given binding into one request, each combo carrying its action's text and its shown
// name, and starts a single listener thread for them all; a start failure becomes its user
// sentence through shortcut_failure_text.
Result<Listener> start_listener(WorkbenchDeps& deps, const std::vector<Binding>& bindings) {
  ShortcutRequest request;
  request.thread_name = kListenerThreadName;
  request.answer_wait = deps.workbench.timings.answer_wait;
  std::vector<ShortcutAction> actions;
  for (const Binding& b : bindings) {
    request.combos.push_back({b.modifiers, b.key, std::string(shortcut_action_text(b.action)),
                              std::string(kShownNames.at(static_cast<std::size_t>(b.action)))});
    actions.push_back(b.action);
  }
  request.on_press = on_hotkey_pressed(deps, std::move(actions));
  ShortcutStart started = deps.shortcuts.start_listener(std::move(request));
  if (auto* failure = std::get_if<ShortcutFailure>(&started)) return fail(std::string(shortcut_failure_text(*failure)));
  return std::move(std::get<Listener>(started));
}

// Vozez Ired always gets a listener of its own, built from a one-element list.
Result<Listener> start_quick_drop_hotkey(WorkbenchDeps& deps, const Binding& binding) {
  return start_listener(deps, {binding});
}

Result<Listener> start_workbench_hotkeys(WorkbenchDeps& deps, const std::vector<Binding>& selected) {
  // An empty list or more than four bindings is refused with kShortcutsTooMany before any listener
  // starts.
  if (selected.empty() || selected.size() > 4) return fail(std::string(kShortcutsTooMany));
  return start_listener(deps, selected);
}

// The error kept for the page after a registration; a poisoned slot keeps its value.
void record_shortcut_error(Workbench& workbench, std::optional<std::string> error) {
  if (auto slot = workbench.shortcut_error.lock()) **slot = std::move(error);
}

// substr clamps to the text's length, so starts_with("/au", "/auth") compares "/au" with "/auth"
// and is false instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Registers and saves `bindings` while the caller holds `prefs`, then puts them in force;
// on failure registers the bindings in force again and records how that went.
Status apply_under_prefs(WorkbenchDeps& deps, Preferences& prefs, std::span<const Binding> bindings) {
  // The edit happens on a copy, so prefs changes only after registering and saving both succeed;
  // callers pass four validated bindings, so all four entries of next.shortcuts are replaced.
  Preferences next = prefs;
  std::copy(bindings.begin(), bindings.end(), next.shortcuts.begin());
  Status outcome = register_shortcuts(deps, next.shortcuts);
  // Saving only after registration succeeds keeps a combination that could not be taken out of the
  // file.
  if (outcome) outcome = save_workbench_prefs(deps.config.identifier, next);
  if (outcome) {
    prefs = std::move(next);
    record_shortcut_error(deps.workbench, std::nullopt);
    return {};
  }
  // The old bindings must be registered again because register_shortcuts has already stopped the
  // listeners that held them; the outcome of that becomes shortcut_error, while the caller still
  // gets the first failure.
  Status again = register_shortcuts(deps, prefs.shortcuts);
  record_shortcut_error(deps.workbench, again ? std::nullopt : std::optional<std::string>(again.error()));
  return outcome;
}

}  // namespace

std::string_view shortcut_failure_text(ShortcutFailure failure) {
  switch (failure) {
    case ShortcutFailure::in_use:
      return "That shortcut is already in use. Choose another combination.";
    case ShortcutFailure::no_answer:
      return "Couldn't enable that shortcut. Please try again.";
    case ShortcutFailure::not_started:
      return "Could not enable shortcuts. Please try again.";
    case ShortcutFailure::unavailable:
      return "This desktop does not let apps use global shortcuts.";
  }
  // Reached only for a value outside the four named cases.
  return "Could not enable shortcuts. Please try again.";
}

std::string_view shortcut_event_name(ShortcutAction action) {
  return kEvents.at(static_cast<std::size_t>(action)).name();
}

Status register_shortcuts(WorkbenchDeps& deps, std::span<const Binding> bindings) {
  // Both slots stay locked until the function returns, so no other caller sees a half-replaced
  // pair.
  auto quick_drop = deps.quick_drop.lock();
  if (!quick_drop) return fail(std::string(kShortcutsLockFailed));
  auto listener = deps.workbench.listener.lock();
  if (!listener) return fail(std::string(kShortcutsLockFailed));

  // Stop before start: each old thread lets go of its grabs before a new one takes them.
  (*quick_drop)->listener.reset();
  (**listener).reset();

  // Only the first enabled quick_drop binding is used; disabled bindings are skipped here and in
  // the selection below, so they never reach a listener.
  auto quick = std::find_if(bindings.begin(), bindings.end(),
                            [](const Binding& b) { return b.action == ShortcutAction::quick_drop && b.enabled; });
  if (quick != bindings.end()) {
    auto started = start_quick_drop_hotkey(deps, *quick);
    // Returning here, before the second listener starts, leaves both slots empty.
    if (!started) return fail(started.error());
    (*quick_drop)->listener = std::move(started).value();
  }

  std::vector<Binding> selected;
  std::copy_if(bindings.begin(), bindings.end(), std::back_inserter(selected),
               [](const Binding& b) { return b.action != ShortcutAction::quick_drop && b.enabled; });
  if (!selected.empty()) {
    auto started = start_workbench_hotkeys(deps, selected);
    if (!started) {
      (*quick_drop)->listener.reset();  // no listener is left half of a failed change
      return fail(started.error());
    }
    **listener = std::move(started).value();
  }
  return {};
}

Status apply_workbench_shortcuts(WorkbenchDeps& deps, std::span<const Binding> bindings) {
  // Validation comes before the lock, so a bad list is refused without touching listeners, the
  // file or prefs.
  if (!validate_shortcut_bindings(bindings)) return fail(std::string(kShortcutsInvalid));
  auto prefs = deps.workbench.prefs.lock();
  if (!prefs) return fail(std::string(kShortcutsLockFailed));
  return apply_under_prefs(deps, **prefs, bindings);
}

Result<bool> set_quick_drop_enabled(WorkbenchDeps& deps, bool enabled) {
  // Read, edit and apply in one hold, so that a change saved meanwhile by another caller
  // is never silently put back.
  auto prefs = deps.workbench.prefs.lock();
  if (!prefs) return fail(std::string(kQuickDropLockFailed));
  // The copy is edited and checked while prefs stays untouched until apply_under_prefs succeeds.
  std::array<Binding, 4> shortcuts = (*prefs)->shortcuts;
  auto quick = std::find_if(shortcuts.begin(), shortcuts.end(),
                            [](const Binding& b) { return b.action == ShortcutAction::quick_drop; });
  // Without a quick_drop binding the copy is unchanged, and the bindings in force are applied
  // again.
  if (quick != shortcuts.end()) quick->enabled = enabled;
  // Switching quick drop on can make its combination clash with another enabled binding, which
  // validation then refuses.
  if (!validate_shortcut_bindings(shortcuts)) return fail(std::string(kShortcutsInvalid));
  if (auto applied = apply_under_prefs(deps, **prefs, shortcuts); !applied) return fail(applied.error());
  return enabled;
}

std::optional<bool> quick_drop_active(Guarded<QuickDrop>& quick_drop) {
  auto slot = quick_drop.lock();
  if (!slot) return std::nullopt;
  // True exactly when the slot holds a listener; register_shortcuts leaves it empty for a disabled
  // binding or after a failure.
  return (*slot)->listener != nullptr;
}

void dispatch_shell_event(Windows& windows, ShortcutAction action) {
  auto main = windows.find_window(kMainWindowLabel);
  // The main window may already be gone; the press is then dropped.
  if (!main) return;
  auto address = main->current_url();
  // An address that cannot be read or parsed stops here, just like one outside the service.
  auto url = address ? parse_url(*address) : std::nullopt;
  if (!url || !is_maker_site_url(*url)) return;
  // A plain prefix test, so "/authors" is skipped as well as "/auth" itself.
  if (starts_with(url->path, "/auth") || starts_with(url->path, "/checkout")) return;
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
  (void)main->evaluate_script(page_event_script(kEvents.at(static_cast<std::size_t>(action)), '"'));
}

void setup_workbench(WorkbenchDeps& deps) {
  // load_workbench_preferences has already stored loaded into prefs, so a registration failure
  // leaves the bindings saved but not running, with the sentence kept for the page.
  Preferences loaded = load_workbench_preferences(deps.workbench, deps.config.identifier);
  if (auto registered = register_shortcuts(deps, loaded.shortcuts); !registered) {
    record_shortcut_error(deps.workbench, registered.error());
  }
}

void stop_shortcut_listeners(WorkbenchDeps& deps) {
  // Each slot is locked and released in turn; a slot that cannot be locked keeps its listener.
  if (auto slot = deps.quick_drop.lock()) (*slot)->listener.reset();
  if (auto slot = deps.workbench.listener.lock()) (**slot).reset();
}

}  // namespace corvale
