// Runs the app's mini tools page (its markup, style sheet and script, served from
// /app-shell/ by the test) in same-origin frames with a stand-in bridge, clipboard and clock
// (fakes.js), drives it the way a user would, and reports what it showed and called.
(() => {
  if (window.top !== window) return;

  const tick = (ms = 40) => new Promise((resolve) => setTimeout(resolve, ms));

  // Bridge answers: the saved note by default, null for every other command.
  const answers = (overrides = {}) => (command, payload) => {
    const answer = overrides[command];
    if (typeof answer === "function") return answer(payload);
    if (answer !== undefined) return Promise.resolve(answer);
    return Promise.resolve(command === "desktop_mini_data" ? {note: "", pinned: false} : null);
  };

  // Calls that settle when the test says so.
  function gate() {
    const pending = [];
    return {
      call: () => new Promise((resolve, reject) => pending.push({resolve, reject})),
      resolve: (value = null) => pending.shift().resolve(value),
      reject: (error = "refused") => pending.shift().reject(error),
      get waiting() { return pending.length; },
    };
  }

  const cases = {};
  window.miniCase = (name) => cases[name];

  async function open(name, {bridge = answers(), clipboardFails = false} = {}) {
    const setup = {bridge, clipboardFails, calls: [], clipboard: [], clock: 1000};
    cases[name] = setup;
    const frame = document.createElement("iframe");
    frame.style.cssText = "width: 380px; height: 540px";
    frame.src = `/app-shell/mini-tools.html?case=${name}`;
    document.body.appendChild(frame);
    await new Promise((resolve) => frame.addEventListener("load", resolve, {once: true}));
    await tick();
    const d = frame.contentDocument;
    const w = frame.contentWindow;
    const $ = (id) => d.getElementById(id);
    return {
      setup, w, d, $,
      text: (id) => $(id).textContent,
      message: () => $("message").textContent,
      click: (element) => (typeof element === "string" ? $(element) : element).click(),
      type(id, value) {
        $(id).value = value;
        $(id).dispatchEvent(new w.Event("input", {bubbles: true}));
      },
      change(id, value) {
        $(id).value = value;
        $(id).dispatchEvent(new w.Event("change", {bubbles: true}));
      },
      key(id, key, extra = {}) {
        const event = new w.KeyboardEvent("keydown", {key, bubbles: true, cancelable: true, ...extra});
        $(id).dispatchEvent(event);
        return event.defaultPrevented;
      },
      calls: (command) => setup.calls.filter((c) => !command || c[0] === command),
      actions: () => setup.calls.filter((c) => c[0] === "desktop_mini_action").map((c) => [c[1].action, c[1].enabled]),
      keyButton: (text) => Array.from(d.querySelectorAll(".keys .key")).find((k) => k.textContent === text),
    };
  }

  const pinText = (p) => p.$("pin").querySelector("span").textContent;

  // ---- calculator ----

  async function calculatorTable(expressions) {
    const p = await open("calc-table");
    const outcomes = {};
    for (const expression of expressions) {
      p.$("calculation").value = expression;
      p.click("equals");
      outcomes[expression] = {input: p.$("calculation").value, hint: p.text("calc-hint")};
      p.click(p.keyButton("AC"));
    }
    return outcomes;
  }

  async function calculatorControls() {
    const p = await open("calc-controls");
    const input = p.$("calculation");
    const view = () => ({input: input.value, hint: p.text("calc-hint")});
    const press = (...keys) => keys.forEach((k) => p.click(p.keyButton(k)));
    const steps = {initial: view(), tabs: Array.from(p.d.querySelectorAll('[role="tab"]')).map((t) => [t.id, t.getAttribute("aria-selected"), p.$(t.dataset.tab).hidden])};
    press("2", "+", "3", "×", "4");
    steps.keyed = view();
    p.click("equals");
    steps.equals = view();
    press("5");
    steps.digitAfterResult = view();
    p.click("equals");
    press("+", "1");
    p.click("equals");
    steps.operatorAfterResult = view();
    press("(");
    steps.bracketAfterResult = view();
    press("AC");
    steps.cleared = {...view(), focused: p.d.activeElement === input};
    press("1", "2", "−", "3", "⌫");
    steps.deleted = view();
    input.setSelectionRange(0, 2);
    press("⌫");
    steps.selectionDeleted = view();
    input.value = "1+2";
    input.setSelectionRange(0, 1);
    press("9");
    steps.selectionReplaced = view();
    input.value = "1".repeat(200);
    press("AC");
    input.value = "1".repeat(199);
    press("2");
    steps.atLimit = {length: input.value.length, hint: p.text("calc-hint")};
    p.$("calc-hint").textContent = "";
    press("3");
    steps.overLimit = {length: input.value.length, hint: p.text("calc-hint")};
    // Typed keys: Enter and "=" calculate; after a result a digit starts anew, an operator goes on.
    input.value = "6×7";
    steps.enterPrevented = p.key("calculation", "Enter");
    steps.enter = view();
    steps.digitKeyPrevented = p.key("calculation", "8");
    steps.digitTyped = view();
    input.value = "1+1";
    steps.equalsKeyPrevented = p.key("calculation", "=");
    steps.operatorTyped = (p.key("calculation", "+"), view());
    p.key("calculation", "Enter");
    p.key("calculation", "c", {ctrlKey: true});
    p.key("calculation", "9");
    steps.ctrlKeyKeepsResult = view();
    input.value = "2(3)";
    steps.failureKeepsInput = (p.click("equals"), view());
    input.value = "6×7";
    p.click("copy-result");
    await tick();
    input.value = "1/0";
    p.click("copy-result");
    await tick();
    steps.copied = {clipboard: p.setup.clipboard, message: p.message(), hint: p.text("calc-hint"), input: input.value};
    return steps;
  }

  // ---- colours ----

  async function colours() {
    const p = await open("colours");
    const view = () => ({hex: p.$("hex").value, picker: p.$("color-input").value, rgb: p.text("rgb"),
                         hsl: p.text("hsl"), state: p.text("color-state"), invalid: p.$("hex").getAttribute("aria-invalid")});
    const steps = {initial: view()};
    p.click("copy-hsl");
    p.click("copy-rgb");
    p.click("copy-hex");
    await tick();
    steps.copies = {clipboard: p.setup.clipboard.slice(), message: p.message()};
    const conversions = {};
    for (const hex of ["#808080", "#FF0000", "#00ff00", "#0000FF", "#FF0080", "#000000", "#FFFFFF", "#123456"]) {
      p.change("hex", hex);
      conversions[hex] = [p.text("rgb"), p.text("hsl")];
    }
    steps.conversions = conversions;
    p.change("hex", "abc");
    steps.short = view();
    p.change("hex", "  #0a0B0c ");
    steps.trimmed = view();
    p.change("hex", "#12345");
    steps.invalid = view();
    p.setup.clipboard.length = 0;
    p.click("copy-hex");
    await tick();
    steps.copyInvalid = {clipboard: p.setup.clipboard.slice(), message: p.message()};
    p.change("hex", "#zzzzzz");
    steps.notHex = view();
    p.$("color-input").value = "#112233";
    p.$("color-input").dispatchEvent(new p.w.Event("input", {bubbles: true}));
    steps.picked = view();
    // Keep seven colours, then one again: newest first, six at most, no repeats.
    for (const hex of ["#000001", "#000002", "#000003", "#000004", "#000005", "#000006", "#000007", "#000003"]) {
      p.change("hex", hex);
      p.click("keep-color");
    }
    const swatches = () => Array.from(p.$("swatches").children).map((s) => [s.title, s.getAttribute("aria-label")]);
    steps.kept = {swatches: swatches(), state: p.text("color-state")};
    p.$("swatches").children[2].click();
    steps.swatchUsed = view();
    return steps;
  }

  async function copyRefused() {
    const p = await open("copy-refused", {clipboardFails: true});
    p.click("copy-hex");
    await tick();
    const refused = p.message();
    p.$("calculation").value = "";
    p.click("copy-result");
    const emptyCalc = p.text("calc-hint");
    p.click("tab-notes");
    p.click("copy-note");
    await tick();
    return {refused, emptyCalc, emptyNote: p.message()};
  }

  // ---- tabs ----

  async function tabs() {
    const p = await open("tabs");
    const state = () => Array.from(p.d.querySelectorAll('[role="tab"]')).map((t) =>
      [t.id, t.getAttribute("aria-selected"), t.tabIndex, p.$(t.getAttribute("aria-controls")).hidden]);
    const focused = () => p.d.activeElement && p.d.activeElement.id;
    const steps = {initial: state()};
    p.$("message").textContent = "old message";
    p.click("tab-timer");
    steps.clicked = {tabs: state(), message: p.message()};
    steps.rightPrevented = p.key("tab-timer", "ArrowRight");
    steps.right = focused();
    p.key("tab-colors", "ArrowRight");
    steps.wrapped = focused();
    p.key("tab-calculator", "ArrowLeft");
    steps.leftWrapped = focused();
    p.key("tab-colors", "Home");
    steps.home = focused();
    p.key("tab-calculator", "End");
    steps.end = {focused: focused(), tabs: state()};
    return steps;
  }

  // ---- note ----

  async function noteEditing() {
    const p = await open("note-editing");
    const view = () => ({state: p.text("note-state"), count: p.text("note-count"), save: p.$("save-note").disabled,
                         disabled: p.$("note").disabled});
    const steps = {loaded: view(), pin: [p.$("pin").getAttribute("aria-pressed"), pinText(p)], calls: p.calls()};
    p.type("note", "hi");
    p.type("note", "hid");
    steps.typed = view();
    p.type("note", "");
    steps.back = view();
    p.type("note", "keep me");
    await tick();
    steps.ctrlSPrevented = p.key("note", "s", {ctrlKey: true});
    await tick();
    steps.saved = {...view(), calls: p.calls()};
    steps.cleanCtrlSPrevented = p.key("note", "S", {metaKey: true});
    await tick();
    steps.saveCallsAfterCleanCtrlS = p.calls("desktop_mini_save_note").length;
    p.type("note", "keep me!");
    p.click("copy-note");
    await tick();
    steps.copied = {clipboard: p.setup.clipboard, message: p.message()};
    return steps;
  }

  async function noteLoaded() {
    const p = await open("note-loaded", {bridge: answers({desktop_mini_data: {note: "groceries", pinned: true}})});
    return {state: p.text("note-state"), value: p.$("note").value, count: p.text("note-count"),
            pin: [p.$("pin").getAttribute("aria-pressed"), pinText(p)]};
  }

  async function noteOddReply() {
    const p = await open("note-odd", {bridge: answers({desktop_mini_data: {note: 5, pinned: "true"}})});
    return {state: p.text("note-state"), value: p.$("note").value, disabled: p.$("note").disabled,
            pin: p.$("pin").getAttribute("aria-pressed")};
  }

  async function noteUnavailable() {
    const refused = await open("note-refused", {bridge: answers({desktop_mini_data: () => Promise.reject("Mini tools are unavailable in this window.")})});
    const bare = await open("note-no-bridge", {bridge: null});
    const view = (p) => ({state: p.text("note-state"), disabled: p.$("note").disabled, save: p.$("save-note").disabled});
    // Without a bridge every command fails: the pin shows the page's own sentence.
    bare.click("pin");
    await tick();
    return {refused: view(refused), bare: {...view(bare), pinMessage: bare.message()}};
  }

  async function noteFailures() {
    const saves = gate();
    const p = await open("note-failures", {bridge: answers({
      desktop_mini_save_note: saves.call,
      desktop_mini_action: (payload) => (payload.action === "dirty" && payload.enabled ? Promise.reject("x") : Promise.resolve(null)),
    })});
    p.type("note", "draft");
    await tick();
    const steps = {dirtyRefused: p.message()};
    p.key("note", "s", {ctrlKey: true});
    await tick();
    steps.saving = {state: p.text("note-state"), readOnly: p.$("note").readOnly, save: p.$("save-note").disabled};
    p.click("save-note");
    p.key("note", "s", {ctrlKey: true});
    await tick();
    steps.savesWhileSaving = saves.waiting;
    saves.reject("Could not save this note.");
    await tick();
    steps.failed = {state: p.text("note-state"), value: p.$("note").value, readOnly: p.$("note").readOnly,
                    save: p.$("save-note").disabled};
    return steps;
  }

  // A save waits for the reports queued before it; the reports keep their order.
  async function queueOrder() {
    const reports = gate();
    const order = [];
    const p = await open("queue-order", {bridge: answers({
      desktop_mini_action: (payload) => { order.push(["start", payload.action, payload.enabled]); return reports.call().finally(() => order.push(["end", payload.action, payload.enabled])); },
      desktop_mini_save_note: (payload) => { order.push(["save", payload.note]); return Promise.resolve(null); },
    })});
    p.type("note", "a");
    p.type("note", "");
    p.type("note", "ab");
    await tick();
    const startedFirst = order.slice();
    p.click("save-note");
    await tick();
    const beforeRelease = order.slice();
    reports.reject("first refused");
    await tick();
    reports.resolve();
    await tick();
    reports.resolve();
    await tick();
    return {startedFirst, beforeRelease, order, state: p.text("note-state")};
  }

  // ---- pin ----

  async function pin() {
    const pins = gate();
    const p = await open("pin", {bridge: answers({desktop_mini_action: pins.call})});
    const view = () => [p.$("pin").getAttribute("aria-pressed"), pinText(p), p.$("pin").getAttribute("aria-disabled")];
    p.click("pin");
    await tick();
    p.click("pin");  // a second click while the first waits sends nothing
    const steps = {pending: view(), call: p.actions()};
    pins.resolve();
    await tick();
    steps.pinned = view();
    p.click("pin");
    await tick();
    pins.reject("Could not pin this window.");
    await tick();
    steps.refused = {view: view(), message: p.message(), calls: p.actions()};
    return steps;
  }

  // ---- timer ----

  async function timer() {
    const p = await open("timer");
    const view = () => ({shown: p.text("remaining"), button: p.text("timer-main"), state: p.text("timer-state"),
                         title: p.d.title, inputsDisabled: p.$("minutes").disabled && p.$("seconds").disabled,
                         pressed: Array.from(p.d.querySelectorAll(".preset")).map((b) => b.getAttribute("aria-pressed"))});
    const steps = {initial: view()};
    p.click("timer-main");
    await tick();
    steps.running = {...view(), actions: p.actions()};
    p.click(p.d.querySelector('.preset[data-minutes="5"]'));
    steps.presetWhileRunning = p.message();
    p.setup.clock += (1500 - 754.5) * 1000;
    await tick(300);
    steps.ticking = p.text("remaining");
    p.click("timer-main");
    await tick();
    steps.paused = {...view(), actions: p.actions()};
    p.type("seconds", "5");
    steps.changedWhilePaused = view();
    p.type("minutes", "180");
    p.type("seconds", "1");
    const before = p.actions().length;
    p.$("message").textContent = "";
    p.click("timer-main");
    await tick();
    steps.tooLong = {message: p.message(), reports: p.actions().length - before, ...view()};
    p.type("minutes", "");
    p.type("seconds", "30");
    steps.emptyMinutes = view();
    p.click(p.d.querySelector('.preset[data-minutes="15"]'));
    await tick();
    steps.preset = {...view(), minutes: p.$("minutes").value, seconds: p.$("seconds").value, last: p.actions().at(-1)};
    p.type("minutes", "0");
    p.type("seconds", "2");
    p.click("timer-main");
    await tick();
    p.setup.clock += 2000;
    await tick(300);
    steps.ended = {...view(), last: p.actions().at(-1)};
    p.click("timer-main");
    await tick();
    steps.startAgain = view();
    p.click("timer-reset");
    await tick();
    steps.reset = {...view(), last: p.actions().at(-1)};
    return steps;
  }

  async function timerRefused() {
    const p = await open("timer-refused", {bridge: answers({desktop_mini_action: () => Promise.reject("Could not update the timer.")})});
    const view = () => ({shown: p.text("remaining"), button: p.text("timer-main"), state: p.text("timer-state"), message: p.message()});
    p.click("timer-main");
    await tick();
    const start = view();
    p.click("timer-reset");
    await tick();
    return {start, reset: view()};
  }

  async function timerBusy() {
    const reports = gate();
    const p = await open("timer-busy", {bridge: answers({desktop_mini_action: reports.call})});
    p.click("timer-main");
    p.click("timer-main");
    p.click("timer-reset");
    p.click(p.d.querySelector('.preset[data-minutes="5"]'));
    await tick();
    const whileWaiting = {reports: reports.waiting, message: p.message(), button: p.text("timer-main")};
    reports.resolve();
    await tick();
    return {whileWaiting, after: {button: p.text("timer-main"), state: p.text("timer-state"), actions: p.actions()}};
  }

  // ---- close confirmation ----

  function confirmClose(p) {
    p.w.dispatchEvent(new p.w.Event("corvale:mini-confirm-close"));
    return {open: p.$("close-dialog").open, description: p.text("close-description"),
            saveShown: !p.$("close-save").hidden, error: p.text("close-error"),
            errorShown: p.w.getComputedStyle(p.$("close-error")).display !== "none"};
  }

  async function closeDescriptions() {
    const p = await open("close-descriptions");
    const steps = {clean: confirmClose(p)};
    p.click("close-keep");
    await tick();
    steps.kept = {open: p.$("close-dialog").open, last: p.actions().at(-1)};
    p.click("tab-notes");
    p.type("note", "unsaved");
    steps.note = confirmClose(p);
    const escape = new p.w.Event("cancel", {cancelable: true});
    p.$("close-dialog").dispatchEvent(escape);
    await tick();
    steps.escape = {prevented: escape.defaultPrevented, open: p.$("close-dialog").open, last: p.actions().at(-1)};
    p.click("timer-main");
    await tick();
    steps.both = confirmClose(p);
    steps.again = confirmClose(p);  // a second event while open changes nothing
    p.click("close-keep");
    p.type("note", "");
    await tick();
    steps.timer = confirmClose(p);
    p.click("close-keep");
    return steps;
  }

  async function closeAnyway() {
    const closes = gate();
    const p = await open("close-anyway", {bridge: answers({
      desktop_mini_action: (payload) => (payload.action === "close" ? closes.call() : Promise.resolve(null)),
    })});
    confirmClose(p);
    p.click("close-anyway");
    await tick();
    const steps = {call: p.actions().at(-1)};
    closes.reject("Could not close this window.");
    await tick();
    steps.refused = {error: p.text("close-error"), open: p.$("close-dialog").open};
    steps.reopened = confirmClose(p);
    return steps;
  }

  async function saveAndClose() {
    const saves = gate();
    const p = await open("save-and-close", {bridge: answers({desktop_mini_save_note: saves.call})});
    p.type("note", "to keep");
    await tick();
    confirmClose(p);
    p.click("close-save");
    await tick();
    const steps = {saving: p.calls().map((c) => c[0])};
    p.click("close-anyway");
    steps.busy = p.text("close-error");
    saves.reject("Could not save this note.");
    await tick();
    steps.saveFailed = {error: p.text("close-error"), calls: p.calls().map((c) => c[0])};
    p.click("close-save");
    await tick();
    saves.resolve();
    await tick();
    steps.saved = {calls: p.calls().slice(1), error: p.text("close-error"), state: p.text("note-state")};
    return steps;
  }

  async function timerBlocksClose() {
    const reports = gate();
    const p = await open("timer-blocks-close", {bridge: answers({desktop_mini_action: (payload) =>
      (payload.action === "timer" ? reports.call() : Promise.resolve(null))})});
    p.click("timer-main");
    await tick();
    confirmClose(p);
    p.click("close-anyway");
    const busy = p.text("close-error");
    reports.resolve();
    await tick();
    p.click("close-anyway");
    await tick();
    return {busy, after: p.actions()};
  }

  async function pageHide() {
    const p = await open("page-hide");
    p.click("timer-main");
    await tick();
    p.w.dispatchEvent(new p.w.Event("pagehide"));
    p.setup.clock += 60000;
    await tick(300);
    return {shown: p.text("remaining"), actions: p.actions()};
  }

  // The calculator table comes from the test (expressions.js, written into its copy of the site).
  // The calculator's table of cases comes from the test (expressions.js in its copy of the site).
  const EXPRESSIONS = window.MINI_EXPRESSIONS || [];

  (async () => {
    const names = ["table", "controls", "colours", "copyRefused", "tabs", "noteEditing", "noteLoaded", "noteOddReply",
                   "noteUnavailable", "noteFailures", "queueOrder", "pin", "timer", "timerRefused", "timerBusy",
                   "closeDescriptions", "closeAnyway", "saveAndClose", "timerBlocksClose", "pageHide"];
    const runs = [calculatorTable(EXPRESSIONS), calculatorControls(), colours(), copyRefused(), tabs(), noteEditing(),
                  noteLoaded(), noteOddReply(), noteUnavailable(), noteFailures(), queueOrder(), pin(), timer(),
                  timerRefused(), timerBusy(), closeDescriptions(), closeAnyway(), saveAndClose(), timerBlocksClose(),
                  pageHide()];
    const results = {};
    const settled = await Promise.allSettled(runs);
    settled.forEach((outcome, i) => {
      results[names[i]] = outcome.status === "fulfilled" ? outcome.value : {error: String(outcome.reason && outcome.reason.stack || outcome.reason)};
    });
    await report({event: "mini-page", results});
  })().catch((error) => report({event: "mini-page", error: String(error && error.stack || error)}));
})();
