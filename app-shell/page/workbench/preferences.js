// The app preferences of the workbench panel: favourite save folders per file kind, the
// global shortcuts and the file manager's "Open with" entry, on three tabs.
function workbenchPreferences(kit, frame) {
  const {invoke} = kit;
  const {ui, el, action, showStatus, loading, focusedInPanel, current, openIn} = frame;

  const TABS = [["folders", "Save folders"], ["shortcuts", "Shortcuts"], ["explorer", "File manager"]];
  const FOLDER_KINDS = [["images", "Images"], ["documents", "Documents"], ["audio", "Audio"],
                        ["video", "Videos"], ["other", "Other files"]];
  const ACTION_NAMES = {quick_drop: "Vozez Ired", mini: "Mini tools", capture: "Capture and edit", focus: "Focus mode"};
  const MODIFIER_CHOICES = [[7, "Ctrl + Alt + Shift"], [3, "Ctrl + Alt"], [6, "Ctrl + Shift"]];
  const KEY_CHOICES = [
    ...Array.from({length: 26}, (_, i) => [65 + i, String.fromCharCode(65 + i)]),
    ...Array.from({length: 10}, (_, i) => [48 + i, String(i)]),
    ...Array.from({length: 12}, (_, i) => [112 + i, "F" + (i + 1)]),
  ];
  const EXTENDED_PREFIX = "\\\\?\\";

  const TEXT = {
    prefsFailed: "Could not open app preferences. Please try again.",
    foldersHelp: "Start the Save dialog in a favorite folder. You can still change the location for each file.",
    usualLocation: "Use the usual save location",
    resetting: "Resetting folder\u2026",
    choosing: "Choose a folder in the window that opens.",
    folderSaved: "Folder preference saved.",
    folderFailed: "Could not save this folder. Please try again.",
    shortcutsHelp: "Choose shortcuts that work while Corvale is open, even when you use another app. " +
      "Screen capture will still ask you to choose what to share.",
    unsaved: "Unsaved shortcut changes",
    savingShortcuts: "Saving shortcuts\u2026",
    shortcutsSaved: "Shortcuts saved.",
    inUse: "That shortcut is already in use. Choose another combination.",
    sameCombination: "Use a different combination for each enabled action.",
    shortcutsFailed: "Could not save shortcuts. Your previous settings were kept.",
    shortcutError: "A shortcut could not be enabled. Choose a different combination and save again.",
    openWith: "Open with Corvale",
    packaged: "In your file manager, right-click a picture, PDF, audio or video file and choose Open with \u2192 " +
      "Corvale. The system manages this entry.",
    unpackaged: "Right-click a supported file and choose Open with Corvale. Your default apps stay the same.",
    sizeHint: "Open files up to 32 MB from your file manager. For larger files, choose your file inside a tool.",
    enableEntry: "Enable file manager action",
    removeEntry: "Remove file manager action",
    adding: "Adding the file manager action\u2026",
    removing: "Removing the file manager action\u2026",
    added: "File manager action enabled.",
    removed: "File manager action removed.",
    entryFailed: "Could not change the file manager action. Please try again.",
  };

  let prefTab = "folders";
  let prefs = null;        // the last WorkbenchState, edited in place by the shortcut rows
  let prefsDrawn = false;  // the preferences of this opening are on screen

  function asState(reply) {
    if (reply === null || typeof reply !== "object" || Array.isArray(reply)) return null;
    const folders = reply.folders !== null && typeof reply.folders === "object" ? reply.folders : {};
    const shortcuts = Array.isArray(reply.shortcuts)
      ? reply.shortcuts.filter((b) => b !== null && typeof b === "object") : [];
    return {...reply, folders, shortcuts};
  }

  function openPreferences() {
    frame.open("preferences");
    loading();
    const token = frame.nextRequest();
    invoke("desktop_workbench_state", {}).then((reply) => {
      if (!current(token, "preferences")) return;
      const state = asState(reply);
      if (!state) {
        showStatus(TEXT.prefsFailed);
        return;
      }
      prefs = state;
      drawPreferences();
    }, () => {
      if (current(token, "preferences")) showStatus(TEXT.prefsFailed);
    });
  }

  // Which control to focus again after a redraw: the folder buttons by their data-focus,
  // the shortcut controls by their place.
  function focusKeyOf(node) {
    if (!node) return null;
    return node.dataset.focus || node.dataset.control || null;
  }

  function drawPreferences() {
    if (!prefs) return;
    prefsDrawn = true;
    const focusKey = focusKeyOf(focusedInPanel());
    drawTabs();
    const body = ui.body;
    body.id = "workbench-tabpanel";
    body.setAttribute("role", "tabpanel");
    body.setAttribute("aria-labelledby", "workbench-tab-" + prefTab);
    const content = prefTab === "shortcuts" ? shortcutContent() : prefTab === "explorer" ? explorerContent() : folderContent();
    body.replaceChildren(...content, ui.status);
    if (focusKey) {
      const again = Array.from(body.querySelectorAll("[data-focus], [data-control]")).find(
        (node) => focusKeyOf(node) === focusKey);
      if (again) again.focus();
    }
  }

  function drawTabs() {
    const tabs = ui.tabs;
    tabs.hidden = false;
    tabs.setAttribute("role", "tablist");
    tabs.setAttribute("aria-label", "App preferences");
    tabs.replaceChildren(...TABS.map(([key, label]) => {
      const tab = el("button", "tab", label);
      tab.type = "button";
      tab.id = "workbench-tab-" + key;
      tab.dataset.tab = key;
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-controls", "workbench-tabpanel");
      tab.setAttribute("aria-selected", String(key === prefTab));
      tab.tabIndex = key === prefTab ? 0 : -1;
      tab.addEventListener("click", () => selectTab(key));
      return tab;
    }));
  }

  function selectTab(key) {
    prefTab = key;
    ui.status.textContent = "";
    drawPreferences();
    const tab = ui.tabs.querySelector("#workbench-tab-" + key);
    if (tab) tab.focus();
  }

  // Preferences are current while open in preferences with the call's counter; a redraw
  // after the call also waits for this opening's preferences to be on screen.
  function endPreferenceCall() {
    frame.busy = false;
    if (openIn("preferences") && prefsDrawn) drawPreferences();
  }

  function folderOf(state, kind) {
    const folders = state.folders;
    const path = Object.prototype.hasOwnProperty.call(folders, kind) ? folders[kind] : null;
    return typeof path === "string" && path !== "" ? path : null;
  }

  function folderContent() {
    const rows = el("div", "rows");
    for (const [kind, label] of FOLDER_KINDS) {
      const path = folderOf(prefs, kind);
      const row = el("div", "row folder");
      const info = el("div", "info");
      const shown = path && path.startsWith(EXTENDED_PREFIX) ? path.slice(EXTENDED_PREFIX.length) : path;
      info.append(el("p", "label", label), el("p", "path", shown || TEXT.usualLocation));
      const buttons = el("div", "buttons");
      const choose = action(path ? "Change folder" : "Choose folder", () => changeFolder(kind, false), false);
      choose.dataset.focus = "folder-" + kind;
      choose.disabled = frame.busy;
      buttons.appendChild(choose);
      if (path) {
        const reset = action("Reset", () => changeFolder(kind, true), false);
        reset.disabled = frame.busy;
        buttons.appendChild(reset);
      }
      row.append(info, buttons);
      rows.appendChild(row);
    }
    return [el("p", "help", TEXT.foldersHelp), rows];
  }

  function changeFolder(kind, clear) {
    if (frame.busy || !prefs) return;
    frame.busy = true;
    const token = frame.request;
    const before = folderOf(prefs, kind);
    drawPreferences();
    showStatus(clear ? TEXT.resetting : TEXT.choosing);
    invoke("desktop_choose_folder", {kind, clear}).then((reply) => {
      if (!current(token, "preferences")) return;
      const state = asState(reply);
      if (!state) {
        showStatus(TEXT.folderFailed);
        return;
      }
      prefs = state;
      drawPreferences();
      // A closed folder dialog answers the state unchanged: nothing was saved to report.
      const unchanged = !clear && folderOf(state, kind) === before;
      showStatus(unchanged ? "" : TEXT.folderSaved);
    }, () => {
      if (current(token, "preferences")) showStatus(TEXT.folderFailed);
    }).finally(endPreferenceCall);
  }

  function choiceList(label, choices, value, control, write) {
    const select = el("select");
    select.setAttribute("aria-label", label);
    select.dataset.control = control;
    for (const [number, text] of choices) {
      const option = el("option", "", text);
      option.value = String(number);
      select.appendChild(option);
    }
    select.value = String(value);
    select.disabled = frame.busy;
    select.addEventListener("change", () => {
      write(Number(select.value));
      showStatus(TEXT.unsaved);
    });
    return select;
  }

  function shortcutContent() {
    const rows = el("div", "rows");
    prefs.shortcuts.forEach((binding, index) => {
      const name = Object.prototype.hasOwnProperty.call(ACTION_NAMES, binding.action)
        ? ACTION_NAMES[binding.action] : "Shortcut";
      const row = el("div", "row binding");
      const head = el("div", "binding-head");
      const toggle = el("button", "switch");
      toggle.type = "button";
      toggle.setAttribute("role", "switch");
      toggle.setAttribute("aria-label", "Enable " + name);
      toggle.setAttribute("aria-checked", String(binding.enabled === true));
      toggle.dataset.control = "switch-" + index;
      toggle.disabled = frame.busy;
      toggle.appendChild(el("span", "knob"));
      toggle.addEventListener("click", () => {
        binding.enabled = binding.enabled !== true;
        drawPreferences();
        showStatus(TEXT.unsaved);
      });
      head.append(el("p", "label", name), toggle);
      const lists = el("div", "lists");
      lists.append(
        choiceList(name + " modifier keys", MODIFIER_CHOICES, binding.modifiers, "modifiers-" + index,
          (value) => { binding.modifiers = value; }),
        choiceList(name + " key", KEY_CHOICES, binding.key, "key-" + index, (value) => { binding.key = value; }));
      row.append(head, lists);
      rows.appendChild(row);
    });
    const saveRow = el("div", "save-row");
    const save = action("Save shortcuts", saveShortcuts, true);
    save.disabled = frame.busy;
    saveRow.appendChild(save);
    if (typeof prefs.shortcutError === "string" && prefs.shortcutError !== "") {
      const line = el("p", "error-line", TEXT.shortcutError);
      line.setAttribute("role", "alert");
      saveRow.appendChild(line);
    }
    return [el("p", "help", TEXT.shortcutsHelp), rows, saveRow];
  }

  function saveShortcuts() {
    if (frame.busy || !prefs) return;
    frame.busy = true;
    const token = frame.request;
    drawPreferences();
    showStatus(TEXT.savingShortcuts);
    invoke("desktop_workbench_shortcuts", {bindings: prefs.shortcuts}).then((reply) => {
      if (!current(token, "preferences")) return;
      const state = asState(reply);
      if (!state) {
        showStatus(TEXT.shortcutsFailed);
        return;
      }
      prefs = state;
      drawPreferences();
      showStatus(TEXT.shortcutsSaved);
    }, (failure) => {
      if (!current(token, "preferences")) return;
      const text = String(failure).toLowerCase();
      showStatus(text.includes("already in use") ? TEXT.inUse
        : text.includes("different shortcut") ? TEXT.sameCombination : TEXT.shortcutsFailed);
    }).finally(endPreferenceCall);
  }

  function explorerContent() {
    const row = el("div", "row explorer");
    row.appendChild(el("p", "label", TEXT.openWith));
    if (prefs.packaged === true) {
      row.appendChild(el("p", "text", TEXT.packaged));
    } else {
      row.appendChild(el("p", "text", TEXT.unpackaged));
      const enabled = prefs.explorerEnabled === true;
      const change = action(enabled ? TEXT.removeEntry : TEXT.enableEntry, changeExplorer, !enabled);
      change.disabled = frame.busy;
      row.appendChild(change);
    }
    row.appendChild(el("p", "hint", TEXT.sizeHint));
    return [row];
  }

  function changeExplorer() {
    if (frame.busy || !prefs) return;
    frame.busy = true;
    const token = frame.request;
    const enable = prefs.explorerEnabled !== true;
    drawPreferences();
    showStatus(enable ? TEXT.adding : TEXT.removing);
    invoke("desktop_explorer_integration", {enabled: enable}).then((reply) => {
      if (!current(token, "preferences")) return;
      if (typeof reply !== "boolean") {
        showStatus(TEXT.entryFailed);
        return;
      }
      prefs.explorerEnabled = reply;
      drawPreferences();
      showStatus(enable ? TEXT.added : TEXT.removed);
    }, () => {
      if (current(token, "preferences")) showStatus(TEXT.entryFailed);
    }).finally(endPreferenceCall);
  }

  // Arrows, Home and End move between the tabs.
  frame.onKey((event) => {
    const focused = focusedInPanel();
    if (!frame.openIn("preferences") || !focused || focused.getAttribute("role") !== "tab") return;
    const keys = TABS.map(([key]) => key);
    const at = keys.indexOf(focused.dataset.tab);
    const moves = {ArrowLeft: (at + keys.length - 1) % keys.length, ArrowRight: (at + 1) % keys.length,
                   Home: 0, End: keys.length - 1};
    if (!(event.key in moves)) return;
    event.preventDefault();
    selectTab(keys[moves[event.key]]);
  });
  frame.onOpen(() => { prefsDrawn = false; });
  window.addEventListener("corvale:open-workbench", openPreferences);
}
