// Mini tools page: calculator, note, focus timer, colour picker and the window's pin.
// The note and the timer report their state to the native side, which holds a close of
// either window while there is something to lose and then asks here.
(function () {
  "use strict";

  const NO_BRIDGE = "Open mini tools from the Corvale desktop app.";
  const $ = (id) => document.getElementById(id);

  function invoke(command, payload) {
    const bridge = window.__CORVALE_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return Promise.reject(NO_BRIDGE);
    try {
      return Promise.resolve(bridge.invoke(command, payload));
    } catch (_) {
      return Promise.reject(NO_BRIDGE);
    }
  }

  const messageLine = $("message");
  const say = (text) => { messageLine.textContent = text; };

  // ---- status reports, one queue so that the native flags follow the page in order ----

  let nativeQueue = Promise.resolve();

  function nativeStatus(action, enabled) {
    const call = nativeQueue.then(settle, settle).then(() => invoke("desktop_mini_action", {action, enabled}));
    nativeQueue = call;
    return call;
  }

  function settle() {}

  // Resolves once every report queued so far has settled, whatever its outcome.
  const queueSettled = () => nativeQueue.then(settle, settle);

  // ---- copying ----

  async function copy(text, success) {
    if (!text) {
      say("There is nothing to copy yet.");
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      say(success);
    } catch (_) {
      say("Copy is unavailable. Select the text and press Ctrl+C.");
    }
  }

  // ---- tabs ----

  const tabs = Array.from(document.querySelectorAll('[role="tab"]'));

  function selectTab(chosen) {
    for (const tab of tabs) {
      const selected = tab === chosen;
      tab.setAttribute("aria-selected", String(selected));
      tab.tabIndex = selected ? 0 : -1;
      $(tab.dataset.tab).hidden = !selected;
    }
    say("");
  }

  for (const tab of tabs) {
    tab.addEventListener("click", () => selectTab(tab));
    tab.addEventListener("keydown", (event) => {
      const at = tabs.indexOf(tab);
      const next = {
        ArrowLeft: (at + tabs.length - 1) % tabs.length,
        ArrowRight: (at + 1) % tabs.length,
        Home: 0,
        End: tabs.length - 1,
      }[event.key];
      if (next === undefined) return;
      event.preventDefault();
      selectTab(tabs[next]);
      tabs[next].focus();
    });
  }

  // ---- pin ----

  const pinButton = $("pin");

  function showPinned(pinned) {
    pinButton.setAttribute("aria-pressed", String(pinned));
    pinButton.querySelector("span").textContent = pinned ? "Pinned on top" : "Keep on top";
  }

  // While its request runs the button is marked disabled rather than disabled outright: a
  // disabled button drops the keyboard focus, and the next key would go nowhere.
  pinButton.addEventListener("click", async () => {
    if (pinButton.getAttribute("aria-disabled") === "true") return;
    const wanted = pinButton.getAttribute("aria-pressed") !== "true";
    pinButton.setAttribute("aria-disabled", "true");
    try {
      await invoke("desktop_mini_action", {action: "pin", enabled: wanted});
      showPinned(wanted);
    } catch (_) {
      say("Could not change pinning. Please try again.");
    } finally {
      pinButton.removeAttribute("aria-disabled");
    }
  });

  // ---- note ----

  const NOTE_LIMIT = "16,000";
  const noteArea = $("note");
  const noteState = $("note-state");
  const noteCount = $("note-count");
  const saveButton = $("save-note");

  let savedNote = "";
  let noteDirty = false;
  let savingNote = false;
  let noteReady = false;

  function drawNote() {
    noteCount.textContent = noteArea.value.length.toLocaleString() + " / " + NOTE_LIMIT;
    saveButton.disabled = !(noteReady && !savingNote && noteDirty);
  }

  async function loadNote() {
    try {
      const data = await invoke("desktop_mini_data", {});
      savedNote = data && typeof data.note === "string" ? data.note : "";
      noteArea.value = savedNote;
      noteArea.disabled = false;
      noteReady = true;
      noteState.textContent = savedNote ? "Saved on this device" : "Use Save note to keep this on your device.";
      showPinned(Boolean(data) && data.pinned === true);
    } catch (_) {
      noteState.textContent = "Could not open your saved note. Close and reopen mini tools to try again.";
    }
    drawNote();
  }

  noteArea.addEventListener("input", () => {
    const dirty = noteArea.value !== savedNote;
    if (dirty !== noteDirty) {
      noteDirty = dirty;
      nativeStatus("dirty", dirty).catch(() => {
        say("Could not protect this unsaved note. Keep this window open and try Save note.");
      });
    }
    noteState.textContent = noteDirty ? "Unsaved changes" : "Saved on this device";
    drawNote();
  });

  // Answers whether the note was saved. A successful save clears the native unsaved
  // flag by itself, so no "dirty" report follows it.
  async function saveNote() {
    if (!noteReady || savingNote) return false;
    savingNote = true;
    // Read-only, not disabled, while it saves: the text area keeps the keyboard focus.
    noteArea.readOnly = true;
    noteState.textContent = "Saving note…";
    drawNote();
    try {
      await queueSettled();
      const text = noteArea.value;
      await invoke("desktop_mini_save_note", {note: text});
      savedNote = text;
      noteDirty = false;
      noteState.textContent = "Saved on this device";
      return true;
    } catch (_) {
      noteState.textContent = "Could not save. Your text is still here—please try again.";
      return false;
    } finally {
      savingNote = false;
      noteArea.readOnly = false;
      drawNote();
    }
  }

  saveButton.addEventListener("click", () => { saveNote(); });
  noteArea.addEventListener("keydown", (event) => {
    if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "s") {
      event.preventDefault();
      if (noteDirty) saveNote();
    }
  });
  $("copy-note").addEventListener("click", () => copy(noteArea.value, "Note copied."));

  // ---- timer ----

  const MAX_SECONDS = 3 * 60 * 60;
  const minutesInput = $("minutes");
  const secondsInput = $("seconds");
  const display = $("remaining");
  const timerState = $("timer-state");
  const mainButton = $("timer-main");
  const presets = Array.from(document.querySelectorAll(".preset"));

  let remaining = 25 * 60000;
  let deadline = 0;
  let running = false;
  let timerDone = false;
  let timerBusy = false;
  let tickHandle = 0;

  const now = () => performance.now();

  function wholeNumber(input, max) {
    const text = input.value.trim();
    const value = text === "" ? NaN : Number(text);
    return Number.isInteger(value) && value >= 0 && value <= max ? value : NaN;
  }

  // The inputs' duration in milliseconds, or 0 when they do not name one up to 3 hours.
  function chosenDuration() {
    const total = wholeNumber(minutesInput, 180) * 60 + wholeNumber(secondsInput, 59);
    return Number.isInteger(total) && total <= MAX_SECONDS ? total * 1000 : 0;
  }

  function drawTimer() {
    const seconds = Math.ceil(remaining / 1000);
    const shown = String(Math.floor(seconds / 60)).padStart(2, "0") + ":" + String(seconds % 60).padStart(2, "0");
    display.textContent = shown;
    if (running) mainButton.textContent = "Pause timer";
    else if (timerDone) mainButton.textContent = "Start again";
    else if (remaining < chosenDuration()) mainButton.textContent = "Continue timer";
    else mainButton.textContent = "Start timer";
    if (running) document.title = shown + " · Corvale Timer";
    else if (timerDone) document.title = "Time’s up · Corvale Mini Tools";
    else document.title = "Corvale Mini Tools";
  }

  function setInputsEnabled(enabled) {
    minutesInput.disabled = !enabled;
    secondsInput.disabled = !enabled;
  }

  function stopTicking() {
    clearTimeout(tickHandle);
    tickHandle = 0;
  }

  function tick() {
    stopTicking();
    if (!running) return;
    remaining = Math.max(0, deadline - now());
    if (remaining <= 0) {
      running = false;
      timerDone = true;
      timerState.textContent = "Time’s up. Take a breather.";
      setInputsEnabled(true);
      drawTimer();
      nativeStatus("timer", false).catch(settle);
      return;
    }
    drawTimer();
    tickHandle = setTimeout(tick, document.hidden ? 1000 : 250);
  }

  async function startTimer() {
    const left = timerDone || remaining <= 0 ? chosenDuration() : remaining;
    if (left <= 0) {
      say("Choose a time between one second and three hours.");
      return;
    }
    timerBusy = true;
    try {
      await nativeStatus("timer", true);
    } catch (_) {
      say("Could not start or pause the timer. Please try again.");
      return;
    } finally {
      timerBusy = false;
    }
    remaining = left;
    deadline = now() + remaining;
    running = true;
    timerDone = false;
    timerState.textContent = "Timer running";
    setInputsEnabled(false);
    tick();
  }

  async function pauseTimer() {
    timerBusy = true;
    try {
      await nativeStatus("timer", false);
    } catch (_) {
      say("Could not start or pause the timer. Please try again.");
      return;
    } finally {
      timerBusy = false;
    }
    if (!running) return;  // it ended while the report was on its way
    stopTicking();
    remaining = Math.max(0, deadline - now());
    running = false;
    timerState.textContent = "Paused";
    setInputsEnabled(true);
    drawTimer();
  }

  async function resetTimer() {
    if (timerBusy) return;
    timerBusy = true;
    try {
      await nativeStatus("timer", false);
    } catch (_) {
      say("Could not reset the timer. Please try again.");
      return;
    } finally {
      timerBusy = false;
    }
    stopTicking();
    running = false;
    timerDone = false;
    remaining = chosenDuration();
    setInputsEnabled(true);
    timerState.textContent = "Ready when you are";
    drawTimer();
  }

  function markPreset() {
    const minutes = wholeNumber(minutesInput, 180);
    const exact = wholeNumber(secondsInput, 59) === 0;
    for (const preset of presets) {
      preset.setAttribute("aria-pressed", String(exact && Number(preset.dataset.minutes) === minutes));
    }
  }

  mainButton.addEventListener("click", () => {
    if (timerBusy) return;
    if (running) pauseTimer();
    else startTimer();
  });
  $("timer-reset").addEventListener("click", resetTimer);

  for (const preset of presets) {
    preset.addEventListener("click", () => {
      if (running || timerBusy) {
        say("Pause the timer before changing its duration.");
        return;
      }
      minutesInput.value = preset.dataset.minutes;
      secondsInput.value = "0";
      for (const other of presets) other.setAttribute("aria-pressed", String(other === preset));
      resetTimer();
    });
  }

  for (const input of [minutesInput, secondsInput]) {
    input.addEventListener("input", () => {
      if (running) return;
      remaining = chosenDuration();
      timerDone = false;
      markPreset();
      drawTimer();
    });
  }

  document.addEventListener("visibilitychange", () => { if (running) tick(); });

  // The window is going away: the native side clears its flags when it is destroyed.
  window.addEventListener("pagehide", () => {
    stopTicking();
    running = false;
  });

  // ---- close confirmation ----

  const dialog = $("close-dialog");
  const closeError = $("close-error");
  const closeSave = $("close-save");

  const CLOSE_TEXTS = {
    "true,true": "Your note has unsaved changes, and closing this window will stop the timer.",
    "true,false": "Your note has unsaved changes. Save it before you close?",
    "false,true": "Closing this window will stop the timer.",
    "false,false": "Close this window and return to Corvale?",
  };

  window.addEventListener("corvale:mini-confirm-close", () => {
    closeError.textContent = "";
    $("close-description").textContent = CLOSE_TEXTS[noteDirty + "," + running];
    closeSave.hidden = !noteDirty;
    if (!dialog.open) dialog.showModal();
  });

  function keepOpen() {
    if (dialog.open) dialog.close();
    nativeStatus("cancel_close", false).catch(settle);
  }

  async function confirmClose(saveFirst) {
    if (savingNote || timerBusy) {
      closeError.textContent = "Please wait a moment, then try again.";
      return;
    }
    closeError.textContent = "";
    if (saveFirst && !(await saveNote())) {
      closeError.textContent = "Your note could not be saved. Keep this window open and try again.";
      return;
    }
    await queueSettled();
    try {
      await invoke("desktop_mini_action", {action: "close", enabled: null});
    } catch (_) {
      closeError.textContent = "Could not close this window. Please try again.";
    }
  }

  $("close-keep").addEventListener("click", keepOpen);
  dialog.addEventListener("cancel", (event) => {
    event.preventDefault();
    keepOpen();
  });
  $("close-anyway").addEventListener("click", () => confirmClose(false));
  closeSave.addEventListener("click", () => confirmClose(true));

  // ---- calculator ----

  const MAX_CALCULATION = 200;
  const MAX_DEPTH = 40;
  const NUMBER = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/;
  const ALLOWED = /^[0-9eE.+\-*/()%]*$/;
  const calcInput = $("calculation");
  const calcHint = $("calc-hint");
  const START_HINT = "Type a calculation or use the keys below.";

  class CalculationError extends Error {}
  const fail = (message) => { throw new CalculationError(message); };

  // Evaluates the text with a small recursive-descent parser: a sum of products of
  // signed, bracketed or plain numbers, each optionally followed by percent signs. The
  // text is never run as script. Answers the result as text, or throws a
  // CalculationError with the sentence to show.
  function calculate(text) {
    const source = String(text).replace(/×/g, "*").replace(/÷/g, "/").replace(/−/g, "-").replace(/\s+/g, "");
    if (source === "" || source.length > MAX_CALCULATION || !ALLOWED.test(source)) {
      fail("Use numbers and +, −, × or ÷.");
    }
    let at = 0;
    let depth = 0;

    function sum() {
      let value = product();
      while (source[at] === "+" || source[at] === "-") {
        const op = source[at++];
        const right = product();
        value = op === "+" ? value + right : value - right;
      }
      return value;
    }

    function product() {
      let value = atom();
      while (source[at] === "*" || source[at] === "/") {
        const op = source[at++];
        const right = atom();
        if (op === "/" && right === 0) fail("A number cannot be divided by zero.");
        value = op === "*" ? value * right : value / right;
      }
      return value;
    }

    function atom() {
      depth += 1;
      if (depth > MAX_DEPTH) fail("This calculation has too many brackets.");
      let value;
      const c = source[at];
      if (c === "+" || c === "-") {
        at += 1;
        value = c === "-" ? -atom() : atom();
      } else if (c === "(") {
        at += 1;
        value = sum();
        if (source[at] !== ")") fail("Check the brackets in your calculation.");
        at += 1;
      } else {
        const match = NUMBER.exec(source.slice(at));
        if (!match) fail("Finish the calculation first.");
        at += match[0].length;
        value = Number(match[0]);
      }
      while (source[at] === "%") {
        at += 1;
        value /= 100;
      }
      depth -= 1;
      return value;
    }

    const value = sum();
    if (at < source.length) fail("Check the signs and brackets in your calculation.");
    if (!Number.isFinite(value)) fail("This result is too large.");
    return String(Number(value.toPrecision(12)));
  }

  // The result, or nothing after showing the failure in the hint line.
  function calculateShown(text) {
    try {
      return calculate(text);
    } catch (error) {
      if (!(error instanceof CalculationError)) throw error;
      calcHint.textContent = error.message;
      return null;
    }
  }

  let freshResult = false;
  const STARTS_NEW = /^[0-9.(]$/;

  function insertKey(text) {
    if (freshResult && STARTS_NEW.test(text)) calcInput.value = "";
    freshResult = false;
    const value = calcInput.value;
    const start = calcInput.selectionStart ?? value.length;
    const end = calcInput.selectionEnd ?? value.length;
    if (value.length - (end - start) + text.length <= MAX_CALCULATION) {
      calcInput.value = value.slice(0, start) + text + value.slice(end);
      calcInput.setSelectionRange(start + text.length, start + text.length);
    }
    calcInput.focus();
    calcHint.textContent = "Press Enter to calculate.";
  }

  function deleteBack() {
    freshResult = false;
    const value = calcInput.value;
    let start = calcInput.selectionStart ?? value.length;
    const end = calcInput.selectionEnd ?? value.length;
    if (start === end && start > 0) start -= 1;
    calcInput.value = value.slice(0, start) + value.slice(end);
    calcInput.setSelectionRange(start, start);
    calcInput.focus();
    calcHint.textContent = "Press Enter to calculate.";
  }

  function clearCalculation() {
    calcInput.value = "";
    calcHint.textContent = START_HINT;
    freshResult = false;
    calcInput.focus();
  }

  function showResult() {
    const typed = calcInput.value;
    const result = calculateShown(typed);
    if (result === null) return;
    calcInput.value = result;
    calcHint.textContent = typed + " = " + result;
    freshResult = true;
  }

  for (const key of document.querySelectorAll(".keys .key")) {
    key.addEventListener("click", () => {
      if (key.dataset.key === "clear") clearCalculation();
      else if (key.dataset.key === "delete") deleteBack();
      else insertKey(key.dataset.insert);
    });
  }

  $("equals").addEventListener("click", showResult);
  calcInput.addEventListener("keydown", (event) => {
    if (event.isComposing) return;
    if (event.key === "Enter" || event.key === "=") {
      event.preventDefault();
      showResult();
      return;
    }
    if (event.key.length !== 1 || event.ctrlKey || event.metaKey) return;
    if (freshResult && STARTS_NEW.test(event.key)) calcInput.value = "";
    freshResult = false;
  });

  $("copy-result").addEventListener("click", () => {
    const result = calculateShown(calcInput.value);
    if (result !== null) copy(result, "Result copied.");
  });

  // ---- colours ----

  const HEX = /^#[0-9A-Fa-f]{6}$/;
  const colorInput = $("color-input");
  const hexInput = $("hex");
  const colorState = $("color-state");
  const swatches = $("swatches");

  let currentColor = "#8B5CF6";
  let kept = [];

  function hslOf(r, g, b) {
    const [rn, gn, bn] = [r / 255, g / 255, b / 255];
    const max = Math.max(rn, gn, bn);
    const min = Math.min(rn, gn, bn);
    const lightness = (max + min) / 2;
    const d = max - min;
    if (d === 0) return [0, 0, Math.round(lightness * 100)];
    const saturation = d / (1 - Math.abs(2 * lightness - 1));
    let hue;
    if (max === rn) hue = ((gn - bn) / d) % 6;
    else if (max === gn) hue = (bn - rn) / d + 2;
    else hue = (rn - gn) / d + 4;
    hue *= 60;
    if (hue < 0) hue += 360;
    return [Math.round(hue), Math.round(saturation * 100), Math.round(lightness * 100)];
  }

  function setColor(value) {
    if (!HEX.test(value)) return false;
    currentColor = value.toUpperCase();
    hexInput.value = currentColor;
    hexInput.removeAttribute("aria-invalid");
    colorInput.value = currentColor.toLowerCase();
    $("preview").style.background = currentColor;
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(currentColor.slice(i, i + 2), 16));
    const [h, s, l] = hslOf(r, g, b);
    $("rgb").textContent = r + ", " + g + ", " + b;
    $("hsl").textContent = h + "°, " + s + "%, " + l + "%";
    return true;
  }

  // "abc", "#abc" and " #AABBCC " all name #AABBCC; anything else names nothing.
  function normalHex(text) {
    let value = text.trim();
    if (!value.startsWith("#")) value = "#" + value;
    if (/^#[0-9A-Fa-f]{3}$/.test(value)) value = "#" + Array.from(value.slice(1), (c) => c + c).join("");
    return value;
  }

  colorInput.addEventListener("input", () => {
    if (setColor(colorInput.value)) colorState.textContent = "Color updated.";
  });

  hexInput.addEventListener("change", () => {
    if (setColor(normalHex(hexInput.value))) {
      colorState.textContent = "Color updated.";
    } else {
      hexInput.setAttribute("aria-invalid", "true");
      colorState.textContent = "Enter a hex color such as #8B5CF6.";
    }
  });

  $("copy-hex").addEventListener("click", () => {
    if (!/^#?[0-9A-Fa-f]{6}$/.test(hexInput.value.trim())) {
      say("Choose a valid hex color first.");
      return;
    }
    copy(currentColor, "Color copied.");
  });
  $("copy-rgb").addEventListener("click", () => copy("rgb(" + $("rgb").textContent + ")", "Color copied."));
  $("copy-hsl").addEventListener("click", () => copy("hsl(" + $("hsl").textContent.replace("°", "") + ")", "Color copied."));

  function drawSwatches() {
    swatches.replaceChildren(...kept.map((color) => {
      const swatch = document.createElement("button");
      swatch.type = "button";
      swatch.className = "swatch";
      swatch.title = color;
      swatch.setAttribute("aria-label", "Use " + color);
      swatch.style.background = color;
      swatch.addEventListener("click", () => setColor(color));
      return swatch;
    }));
  }

  $("keep-color").addEventListener("click", () => {
    kept = [currentColor, ...kept.filter((color) => color !== currentColor)].slice(0, 6);
    drawSwatches();
    colorState.textContent = "Color kept for this window.";
  });

  // ---- start ----

  setColor(currentColor);
  drawTimer();
  drawNote();
  loadNote();
})();
