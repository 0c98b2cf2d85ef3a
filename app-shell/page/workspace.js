// Workspace tools on the service's tool pages: focus mode, a remembered layout per tool
// (column width, panel balance, open sections), screen capture with cropping, and the
// binding through which a saved file is dragged out into another application.
function workspace(kit) {
  if (!kit.guard("service")) return;
  const {invoke, reducedMotion} = kit;
  const {dispatchOnWindow, setTimer, clearTimer} = kit.natives;

  const HOST_ID = "corvale-desktop-workspace";
  const STYLE_ID = "corvale-workspace-style";
  const STORE_KEY = "corvale.desktop.tool-layout.v1";
  const MAX_STORE_TEXT = 1000000;
  const MAX_TOOLS = 60;
  const MAX_SECTIONS = 40;
  const MAX_SECTION_NAME = 120;
  const WIDTH = {min: 800, max: 1800, start: 1440};
  const BALANCE = {min: 30, max: 70, start: 50};
  const SYNC_DELAY_MS = 140;
  const CLOSE_MS = 200;
  const APPEARANCE_DELAY_MS = 230;
  // The engine's media pipeline starts with the stream, and its first frame has been seen
  // to take five seconds on a busy machine; the wait only bounds a stream that never plays.
  const FIRST_FRAME_MS = 10000;
  const MAX_CAPTURE_PIXELS = 24000000;
  const MIN_SELECTION_PX = 4;
  const CAPTURE_NAME = "Corvale-capture.png";
  const PRIVATE_SECTION = /password|secret|email|account|payment/i;
  const TOOL_PATH = /^\/tools\/[A-Za-z0-9_-]+(?:\/[A-Za-z0-9_-]+)?\/?$/;
  const CONTAINERS = new Set(["div", "main", "section"]);
  const COLUMN_CLASSES = ["max-w-[1440px]", "max-w-7xl", "max-w-screen-2xl"];

  const DRAG_FAILED = "Could not drag this file. Use Show in folder instead.";
  const LAYOUT_SAVED = "Layout saved for this tool.";
  const APPLIED_ONLY = "Applied for now. This device could not save your choice.";
  const NOT_IN_LAYOUT = "Not available in this layout";
  const CAPTURE_CANCELLED = "Screen capture was cancelled. Your screen was not saved.";
  const CAPTURE_TOO_LARGE = "That screen is too large. Choose a smaller window.";
  const CAPTURE_UNAVAILABLE = "Screen capture is unavailable here. Take a screenshot with your system's " +
    "screenshot tool, then drop the image into Vozez Ired.";
  const HANDOFF_REFUSED = "Reload Corvale to open this capture in Vozez Ired. You can save the image first.";
  const HANDOFF_FAILED = "Could not open this capture. Try saving the image instead.";
  const SAVE_CANCELLED = "Save cancelled. Your capture is still here.";
  const SAVE_FAILED = "The image was not saved. Please try again.";

  const isToolPath = (path) => typeof path === "string" && TOOL_PATH.test(path) && !path.includes("/widget-test");
  const currentPath = () => window.location.pathname;

  // ---- drag-out binding (the page global exists from document start) --------------------

  function bindDrag(button, id, error) {
    if (!(button instanceof HTMLElement)) return;
    button.draggable = true;
    button.style.cursor = "grab";
    button.setAttribute("aria-label", "Drag saved file to another app");
    button.addEventListener("dragstart", (event) => {
      // The page's own drag would carry nothing useful; the native side drags the file.
      event.preventDefault();
      invoke("desktop_drag_file", {id}).catch(() => {
        if (typeof error === "function") error(DRAG_FAILED);
      });
    });
  }

  try {
    Object.defineProperty(window, "__CORVALE_NATIVE_WORKSPACE__", {value: Object.freeze({bindDrag})});
  } catch (alreadyDefined) {
    return;
  }

  // ---- layout store ---------------------------------------------------------------------

  const isPlainObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value) &&
    [Object.prototype, null].includes(Object.getPrototypeOf(value));
  const clamp = (value, min, max, fallback) =>
    typeof value === "number" && Number.isFinite(value) ? Math.min(max, Math.max(min, value)) : fallback;
  const codePoints = (text) => Array.from(text);
  const isStorableName = (name) => codePoints(name).length <= MAX_SECTION_NAME && !PRIVATE_SECTION.test(name);

  // Records are null-prototype objects: section names come from the page and may be any text.
  const emptyStore = () => Object.create(null);

  function cleanEntry(value) {
    const entry = Object.create(null);
    if (typeof value.width === "number" && Number.isFinite(value.width) && value.width > 0) {
      entry.width = clamp(value.width, WIDTH.min, WIDTH.max);
    }
    if (typeof value.balance === "number" && Number.isFinite(value.balance)) {
      entry.balance = clamp(value.balance, BALANCE.min, BALANCE.max);
    }
    if (isPlainObject(value.details)) {
      const details = Object.create(null);
      let count = 0;
      for (const [name, open] of Object.entries(value.details)) {
        if (count === MAX_SECTIONS) break;
        if (typeof open !== "boolean" || !isStorableName(name)) continue;
        details[name] = open;
        count += 1;
      }
      entry.details = details;
    }
    return entry;
  }

  function readStore() {
    let text = null;
    try {
      text = window.localStorage.getItem(STORE_KEY);
    } catch (unavailable) {
      return emptyStore();
    }
    if (typeof text !== "string" || text.length > MAX_STORE_TEXT) return emptyStore();
    let parsed = null;
    try {
      parsed = JSON.parse(text);
    } catch (notJson) {
      return emptyStore();
    }
    if (!isPlainObject(parsed)) return emptyStore();
    const kept = Object.entries(parsed).filter(([path, value]) => isToolPath(path) && isPlainObject(value));
    const store = emptyStore();
    for (const [path, value] of kept.slice(-MAX_TOOLS)) store[path] = cleanEntry(value);
    return store;
  }

  let store = emptyStore();

  // Keeps the last tool entries, makes them the store in memory and writes them; false when
  // the page's storage refused the write.
  function writeStore() {
    const kept = Object.entries(store).filter(([path, value]) => isToolPath(path) && value !== null &&
      typeof value === "object");
    const next = emptyStore();
    for (const [path, value] of kept.slice(-MAX_TOOLS)) next[path] = value;
    store = next;
    try {
      window.localStorage.setItem(STORE_KEY, JSON.stringify(store));
      return true;
    } catch (refused) {
      return false;
    }
  }

  function entryFor(path) {
    if (!store[path]) store[path] = Object.create(null);
    return store[path];
  }

  // ---- finding the page parts and applying a layout -----------------------------------

  function isTwoPanelGrid(element) {
    const classes = element.classList;
    if (!classes.contains("grid")) return false;
    if (!classes.contains("lg:grid-cols-2") && !classes.contains("xl:grid-cols-2")) return false;
    const children = element.children;
    return children.length === 2 && [...children].every((child) => CONTAINERS.has(child.localName));
  }

  function findPageParts() {
    const parts = {column: null, grid: null};
    const root = document.getElementById("app-main-content");
    if (!root) return parts;
    const queue = [{element: root, depth: 0}];
    for (let visited = 0; queue.length > 0 && visited < 100; visited += 1) {
      const {element, depth} = queue.shift();
      const classes = element.classList;
      if (!parts.column && depth >= 1 && classes.contains("mx-auto") &&
          COLUMN_CLASSES.some((name) => classes.contains(name))) {
        parts.column = element;
      }
      if (!parts.grid && isTwoPanelGrid(element)) parts.grid = element;
      if (CONTAINERS.has(element.localName) && depth < 5) {
        for (const child of element.children) queue.push({element: child, depth: depth + 1});
      }
    }
    return parts;
  }

  let marked = [];           // page elements that carry layout attributes
  let panelGrid = null;      // the two-panel grid found at the last apply
  let restoredSections = new WeakSet();

  function clearMarks() {
    for (const element of marked) {
      element.removeAttribute("data-corvale-workspace-width");
      element.removeAttribute("data-corvale-panel-balance");
      element.style.removeProperty("--corvale-workspace-width");
      element.style.removeProperty("--corvale-panel-left");
      element.style.removeProperty("--corvale-panel-right");
    }
    marked = [];
    panelGrid = null;
  }

  function sectionName(details) {
    const summary = [...details.children].find((child) => child.localName === "summary");
    if (!summary) return null;
    const text = (summary.textContent || "").trim().replace(/\s+/g, " ");
    const name = codePoints(text).slice(0, MAX_SECTION_NAME).join("");
    return name === "" || PRIVATE_SECTION.test(name) ? null : name;
  }

  function applyLayout(withSections) {
    clearMarks();
    const path = currentPath();
    if (!isToolPath(path)) return;
    const {column, grid} = findPageParts();
    const entry = store[path] || Object.create(null);

    const width = entry.width === undefined ? null : clamp(entry.width, WIDTH.min, WIDTH.max, null);
    if (column && width !== null) {
      column.setAttribute("data-corvale-workspace-width", "");
      column.style.setProperty("--corvale-workspace-width", width + "px");
      marked.push(column);
    }
    panelGrid = grid;
    const balance = entry.balance === undefined ? null : clamp(entry.balance, BALANCE.min, BALANCE.max, null);
    if (grid && balance !== null) {
      grid.setAttribute("data-corvale-panel-balance", grid.classList.contains("lg:grid-cols-2") ? "lg" : "xl");
      grid.style.setProperty("--corvale-panel-left", balance + "fr");
      grid.style.setProperty("--corvale-panel-right", (100 - balance) + "fr");
      if (!marked.includes(grid)) marked.push(grid);
    }

    const root = document.getElementById("app-main-content");
    if (!root) return;
    for (const details of root.querySelectorAll("details")) {
      if (!withSections && restoredSections.has(details)) continue;
      restoredSections.add(details);
      const name = sectionName(details);
      const open = name !== null && entry.details ? entry.details[name] : undefined;
      if (typeof open === "boolean" && details.open !== open) details.open = open;
    }
  }

  function rememberSection(event) {
    const details = event.target;
    if (!(details instanceof HTMLDetailsElement)) return;
    const root = document.getElementById("app-main-content");
    const path = currentPath();
    if (!root || !root.contains(details) || !isToolPath(path)) return;
    const name = sectionName(details);
    if (name === null) return;
    const entry = entryFor(path);
    if (!entry.details) entry.details = Object.create(null);
    const known = Object.prototype.hasOwnProperty.call(entry.details, name);
    if (!known && Object.keys(entry.details).length >= MAX_SECTIONS) return;
    entry.details[name] = details.open;
    writeStore();
  }

  // ---- the shadow host: exit button and the one dialog --------------------------------

  const PAGE_STYLE = INLINE_CSS("workspace-page.css");

  const SHADOW_STYLE = INLINE_CSS("workspace.css");

  let host = null;
  let dialog = null;
  let dialogTitle = null;
  let dialogBody = null;
  let closeButton = null;
  let exitButton = null;

  let mode = null;           // "layout", "capture", "focus" or null
  let dialogUse = 0;         // raised whenever the dialog is opened or closed
  let closing = false;
  let closeTimer = null;
  let focusBack = null;
  let focusOn = false;
  let lastPath = null;
  let syncTimer = null;
  let observer = null;

  let capturing = false;
  let captureStream = null;
  let capturedPng = null;
  let capturedUrl = null;

  const {element, closeIcon} = kit;

  function buildHost() {
    host = element("div", {id: HOST_ID, "data-html2canvas-ignore": "true"});
    const root = host.attachShadow({mode: "open"});
    exitButton = element("button", {class: "exit", type: "button", text: "Exit focus mode \u00b7 Esc",
                                    onclick: () => setFocusMode(false)});
    exitButton.hidden = true;
    dialogTitle = element("h2", {id: "workspace-title"});
    closeButton = element("button", {class: "close", type: "button", "aria-label": "Close",
                                     onclick: () => closeDialog()}, closeIcon());
    dialogBody = element("div", {class: "body"});
    dialog = element("dialog", {"aria-labelledby": "workspace-title"},
                     element("div", {class: "head"}, dialogTitle, closeButton), dialogBody);
    kit.dismissible(dialog, () => closeDialog(), () => {
      if (closeTimer === null) finishClose();
    });
    root.append(element("style", {text: SHADOW_STYLE}), exitButton, dialog);
  }

  function installPageStyle() {
    if (document.getElementById(STYLE_ID)) return;
    const style = element("style", {id: STYLE_ID, text: PAGE_STYLE});
    (document.head || document.documentElement).appendChild(style);
  }

  // ---- the dialog ---------------------------------------------------------------------

  function openDialog(newMode, title) {
    if (closeTimer !== null) {
      clearTimer(closeTimer);
      closeTimer = null;
    }
    closing = false;
    if (!dialog.open) focusBack = document.activeElement;
    stopCapture();
    freeCapture();
    dialogUse += 1;
    mode = newMode;
    dialogBody.replaceChildren();
    dialogTitle.textContent = title;
    dialog.classList.toggle("wide", newMode === "capture");
    if (!dialog.open) dialog.showModal();
    const use = dialogUse;
    window.requestAnimationFrame(() => {
      if (dialogUse !== use || !dialog.open) return;
      dialog.classList.add("open");
      closeButton.focus();
    });
    return use;
  }

  function closeDialog() {
    if (!dialog || !dialog.open || closing) return;
    closing = true;
    mode = null;
    dialogUse += 1;
    stopCapture();
    dialog.classList.remove("open");
    closeTimer = setTimer(() => {
      closeTimer = null;
      if (dialog.open) dialog.close();
      finishClose();
    }, reducedMotion() ? 0 : CLOSE_MS);
  }

  function finishClose() {
    closing = false;
    if (mode !== null) {  // closed by the engine while in use
      mode = null;
      dialogUse += 1;
      stopCapture();
      dialog.classList.remove("open");
    }
    freeCapture();
    const back = focusBack;
    focusBack = null;
    if (back && back.isConnected && typeof back.focus === "function") back.focus({preventScroll: true});
  }

  const inUse = (use, wanted) => dialogUse === use && mode === wanted;

  function paragraph(text) {
    return element("p", {text});
  }

  function statusLine() {
    return element("div", {class: "status", role: "status", "aria-live": "polite"});
  }

  function setStatus(line, text, isError) {
    line.textContent = text;
    line.classList.toggle("error", Boolean(isError));
    line.setAttribute("role", isError ? "alert" : "status");
    line.setAttribute("aria-live", isError ? "assertive" : "polite");
  }

  function actionButton(label, onclick, primary) {
    return element("button", {class: primary ? "action primary" : "action", type: "button", text: label, onclick});
  }

  // ---- B. focus mode ------------------------------------------------------------------

  function setFocusMode(on) {
    if (on && !isToolPath(currentPath())) return false;
    focusOn = on;
    if (on) document.documentElement.setAttribute("data-corvale-focus", "");
    else document.documentElement.removeAttribute("data-corvale-focus");
    if (exitButton) exitButton.hidden = !on;
    return true;
  }

  function toggleFocus() {
    if (isToolPath(currentPath())) {
      setFocusMode(!focusOn);
      return;
    }
    openDialog("focus", "Focus mode");
    dialogBody.append(paragraph("Open a tool to work without the sidebar and top navigation."));
  }

  // Whether a key is typed into anything editable: text fields, and every element that takes
  // text, also inside shadow roots (the composed path sees through them).
  function fromEditable(event) {
    const path = typeof event.composedPath === "function" ? event.composedPath() : [event.target];
    return path.some((node) => node instanceof Element &&
      (node.localName === "input" || node.localName === "textarea" || node.isContentEditable === true));
  }

  function onKeyDown(event) {
    const key = typeof event.key === "string" ? event.key.toLowerCase() : "";
    const toggle = key === "f" && event.ctrlKey && event.shiftKey && !event.altKey;
    const leave = key === "escape" && focusOn && !dialog.open;
    if (!toggle && !leave) return;
    if (toggle) {
      // Ctrl+Shift+F typed into a field belongs to the page; Esc leaves focus mode from anywhere.
      if (fromEditable(event) || !isToolPath(currentPath())) return;
      event.preventDefault();
      setFocusMode(!focusOn);
    } else {
      event.preventDefault();
      setFocusMode(false);
    }
  }

  // ---- F. layout panel ----------------------------------------------------------------

  function sliderRow(label, range, start, available, format, onChange) {
    const input = element("input", {type: "range", min: String(range.min), max: String(range.max),
                                    step: String(range.step), "aria-label": label});
    const value = element("output", {text: available ? format(start) : NOT_IN_LAYOUT});
    input.value = String(start);
    input.disabled = !available;
    input.addEventListener("input", () => {
      const number = Number(input.value);
      value.textContent = format(number);
      onChange(number);
    });
    return element("label", {class: "row"}, element("span", {class: "row-head"}, element("span", {text: label}), value),
                   input);
  }

  function openLayoutPanel() {
    openDialog("layout", "Your tool layout");
    const path = currentPath();
    if (!isToolPath(path)) {
      dialogBody.append(paragraph("Open a tool to choose its layout."));
      return;
    }
    dialogBody.append(paragraph("Keep this tool comfortable for you. Your choices are remembered on this device."));
    const entry = entryFor(path);
    const {column, grid} = findPageParts();
    const status = statusLine();
    const change = (field) => (number) => {
      entryFor(path)[field] = number;
      applyLayout(false);
      setStatus(status, writeStore() ? LAYOUT_SAVED : APPLIED_ONLY, false);
    };
    dialogBody.append(
      sliderRow("Workspace width", {...WIDTH, step: 20}, clamp(entry.width, WIDTH.min, WIDTH.max, WIDTH.start),
                Boolean(column), (n) => n + " px", change("width")),
      sliderRow("Left panel size", {...BALANCE, step: 1},
                clamp(entry.balance, BALANCE.min, BALANCE.max, BALANCE.start), Boolean(grid), (n) => n + "%",
                change("balance")),
      status,
      element("div", {class: "actions"},
              actionButton("Change background", () => {
                closeDialog();
                setTimer(() => dispatchOnWindow(new Event("corvale:open-appearance")), APPEARANCE_DELAY_MS);
              }),
              actionButton("Reset layout", () => {
                delete store[path];
                writeStore();
                applyLayout(false);
                openLayoutPanel();
              })));
  }

  // ---- G. screen capture --------------------------------------------------------------

  class CaptureFailure extends Error {}

  function stopStream(stream) {
    if (!stream) return;
    for (const track of stream.getTracks()) track.stop();
  }

  function stopCapture() {
    stopStream(captureStream);
    captureStream = null;
  }

  function freeCapture() {
    if (capturedUrl) URL.revokeObjectURL(capturedUrl);
    capturedUrl = null;
    capturedPng = null;
  }

  // Resolves once the stream's first frame is there, or after FIRST_FRAME_MS.
  function firstFrame(stream) {
    const video = document.createElement("video");
    video.muted = true;
    video.playsInline = true;
    video.srcObject = stream;
    return new Promise((resolve) => {
      const done = () => {
        clearTimer(timer);
        video.removeEventListener("loadeddata", done);
        resolve(video);
      };
      const timer = setTimer(done, FIRST_FRAME_MS);
      video.addEventListener("loadeddata", done);
      const playing = video.play();
      if (playing && typeof playing.catch === "function") playing.catch(() => {});
      if (video.readyState >= 2) done();
    });
  }

  const encodePng = (canvas) => new Promise((resolve) => {
    try {
      canvas.toBlob((blob) => resolve(blob), "image/png");
    } catch (failed) {
      resolve(null);
    }
  });

  async function capture() {
    if (capturing) return;
    capturing = true;
    const use = openDialog("capture", "Capture and edit");
    const status = statusLine();
    dialogBody.append(paragraph("Choose a screen or window. Then drag over the part you want to keep."), status);
    setStatus(status, "Waiting for your screen choice\u2026", false);
    let stream = null;
    try {
      const media = navigator.mediaDevices;
      if (!media || typeof media.getDisplayMedia !== "function") throw new CaptureFailure(CAPTURE_UNAVAILABLE);
      // Asked at once, inside the event that the user's click raised.
      stream = await media.getDisplayMedia({video: {frameRate: 1}, audio: false});
      if (!inUse(use, "capture")) return;
      captureStream = stream;
      const video = await firstFrame(stream);
      if (!inUse(use, "capture")) return;
      const width = video.videoWidth;
      const height = video.videoHeight;
      if (!width || !height) throw new CaptureFailure(CAPTURE_UNAVAILABLE);
      if (width * height > MAX_CAPTURE_PIXELS) throw new CaptureFailure(CAPTURE_TOO_LARGE);
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      canvas.getContext("2d").drawImage(video, 0, 0, width, height);
      stopStream(stream);
      video.srcObject = null;
      const png = await encodePng(canvas);
      canvas.width = 0;
      canvas.height = 0;
      if (!png || !inUse(use, "capture")) return;
      capturedPng = png;
      capturedUrl = URL.createObjectURL(png);
      showCropView(use, width, height);
    } catch (error) {
      if (!inUse(use, "capture")) return;
      const sentence = error instanceof CaptureFailure ? error.message
        : error && error.name === "NotAllowedError" ? CAPTURE_CANCELLED : CAPTURE_UNAVAILABLE;
      setStatus(status, sentence, true);
    } finally {
      stopStream(stream);
      if (captureStream === stream) captureStream = null;
      capturing = false;
    }
  }

  // ---- H. crop view and hand-off ------------------------------------------------------

  function showCropView(use, width, height) {
    const image = element("img", {alt: "Choose the area to edit", draggable: "false", src: capturedUrl});
    const box = element("div", {class: "selection"});
    box.hidden = true;
    const stage = element("div", {class: "stage"}, image, box);
    stage.style.width = `min(100%, ${(60 * width) / height}dvh)`;
    const status = statusLine();
    let selection = null;  // {x, y, w, h} in fractions of the image
    let start = null;
    let pointer = null;

    const draw = () => {
      box.hidden = selection === null;
      if (selection === null) return;
      box.style.left = selection.x * 100 + "%";
      box.style.top = selection.y * 100 + "%";
      box.style.width = selection.w * 100 + "%";
      box.style.height = selection.h * 100 + "%";
    };
    const pointAt = (event) => {
      const r = image.getBoundingClientRect();
      const fraction = (value, from, size) => (size > 0 ? Math.min(1, Math.max(0, (value - from) / size)) : 0);
      return {x: fraction(event.clientX, r.left, r.width), y: fraction(event.clientY, r.top, r.height)};
    };
    const between = (a, b) => ({x: Math.min(a.x, b.x), y: Math.min(a.y, b.y),
                                w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y)});
    stage.addEventListener("pointerdown", (event) => {
      if (event.button !== 0) return;
      event.preventDefault();
      stage.setPointerCapture(event.pointerId);
      pointer = event.pointerId;
      start = pointAt(event);
      selection = between(start, start);
      draw();
    });
    stage.addEventListener("pointermove", (event) => {
      if (event.pointerId !== pointer) return;
      selection = between(start, pointAt(event));
      draw();
    });
    stage.addEventListener("pointerup", (event) => {
      if (event.pointerId !== pointer) return;
      pointer = null;
      selection = between(start, pointAt(event));
      if (selection.w * width < MIN_SELECTION_PX || selection.h * height < MIN_SELECTION_PX) selection = null;
      draw();
    });
    stage.addEventListener("pointercancel", (event) => {
      if (event.pointerId !== pointer) return;
      pointer = null;
      selection = null;
      draw();
    });

    const png = capturedPng;
    const result = async () => {
      if (selection === null) return png;
      const {x, y, w, h} = selection;
      const bitmap = await createImageBitmap(png);
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(w * width));
      canvas.height = Math.max(1, Math.round(h * height));
      canvas.getContext("2d").drawImage(bitmap, Math.round(x * width), Math.round(y * height),
                                        canvas.width, canvas.height, 0, 0, canvas.width, canvas.height);
      if (typeof bitmap.close === "function") bitmap.close();
      const cropped = await encodePng(canvas);
      canvas.width = 0;
      canvas.height = 0;
      if (!cropped) throw new Error("no image");
      return cropped;
    };

    const choose = actionButton("Choose a tool", async () => {
      choose.disabled = true;
      try {
        const file = new File([await result()], CAPTURE_NAME, {type: "image/png"});
        if (!inUse(use, "capture")) return;
        const offer = new CustomEvent("corvale:quick-drop-file", {cancelable: true, detail: {file}});
        if (!dispatchOnWindow(offer)) closeDialog();
        else setStatus(status, HANDOFF_REFUSED, true);
      } catch (failed) {
        if (inUse(use, "capture")) setStatus(status, HANDOFF_FAILED, true);
      } finally {
        choose.disabled = false;
      }
    }, true);
    const save = actionButton("Save image", async () => {
      save.disabled = true;
      try {
        const downloads = window.__CORVALE_NATIVE_DOWNLOADS__;
        if (!downloads || typeof downloads.saveBlob !== "function") throw new Error("no saving");
        const outcome = await downloads.saveBlob(await result(), CAPTURE_NAME);
        if (!inUse(use, "capture")) return;
        if (outcome === "saved") closeDialog();
        else setStatus(status, SAVE_CANCELLED, false);
      } catch (failed) {
        if (inUse(use, "capture")) setStatus(status, SAVE_FAILED, true);
      } finally {
        save.disabled = false;
      }
    });
    const whole = actionButton("Use whole image", () => {
      selection = null;
      draw();
      setStatus(status, "The whole image is selected.", false);
    });

    dialogBody.replaceChildren(
      stage,
      paragraph("Drag to select an area, or use the whole image. Nothing is uploaded until you choose a tool."),
      status,
      element("div", {class: "actions"}, choose, save, whole));
  }

  // ---- I. following the service's page ------------------------------------------------

  function ownRecord(record) {
    if (host.contains(record.target)) return true;
    const nodes = [...record.addedNodes, ...record.removedNodes];
    return nodes.length > 0 && nodes.every((node) => node === host);
  }

  function scheduleSync(records) {
    if (records.every(ownRecord)) return;
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = setTimer(synchronise, SYNC_DELAY_MS);
  }

  function synchronise() {
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = null;
    const path = currentPath();
    if (path !== lastPath) {
      lastPath = path;
      setFocusMode(false);
      closeDialog();
      applyLayout(true);
    } else {
      applyLayout(false);
    }
  }

  function observeBody() {
    if (document.body) observer.observe(document.body, {childList: true, subtree: true});
  }

  function onPageHide() {
    observer.disconnect();
    if (syncTimer !== null) clearTimer(syncTimer);
    syncTimer = null;
    if (closeTimer !== null) {
      clearTimer(closeTimer);
      closeTimer = null;
      if (dialog.open) dialog.close();
      finishClose();
    }
    stopCapture();
    freeCapture();
    clearMarks();
    setFocusMode(false);
  }

  function onPageShow(event) {
    if (!event.persisted) return;
    store = readStore();
    lastPath = currentPath();
    observeBody();
    applyLayout(true);
  }

  // ---- installation -------------------------------------------------------------------

  function install() {
    if (document.getElementById(HOST_ID)) return;
    store = readStore();
    buildHost();
    installPageStyle();
    kit.mount(host);
    window.addEventListener("corvale:toggle-focus", toggleFocus);
    window.addEventListener("corvale:open-layout", openLayoutPanel);
    window.addEventListener("corvale:capture", () => { capture(); });
    window.addEventListener("popstate", synchronise);
    document.addEventListener("keydown", onKeyDown);
    document.addEventListener("toggle", rememberSection, true);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("pageshow", onPageShow);
    observer = new MutationObserver(scheduleSync);
    observeBody();
    lastPath = currentPath();
    applyLayout(true);
  }

  kit.whenParsed(install);
}
