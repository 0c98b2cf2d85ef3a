// Shared by the workbench scenarios: shortcut events are reported with the page path they
// arrived on; bindings are written as the workbench stores them.
window.shortcutEvents = [];
for (const name of ["quick-drop", "open-mini", "offer-capture", "toggle-focus"]) {
  window.addEventListener("corvale:" + name, () => {
    shortcutEvents.push(name);
    report({event: "shortcut", name, path: location.pathname, count: shortcutEvents.length});
  });
}

window.binding = (action, modifiers, key, enabled) => ({action, modifiers, key, enabled});

// The four bindings in their usual order, with `changes` ({action: [modifiers, key, enabled]})
// applied over the defaults (Ctrl+Alt+Shift with D, M, S, F; all off).
window.bindings = (changes = {}) => {
  const defaults = {quick_drop: [7, 0x44, false], mini: [7, 0x4D, false], capture: [7, 0x53, false],
                    focus: [7, 0x46, false]};
  return Object.entries(defaults).map(([action, value]) => binding(action, ...(changes[action] || value)));
};

window.state = () => settle("desktop_workbench_state", {});
