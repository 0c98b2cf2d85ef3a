// In-page saving: takes over the ways a service page hands a file to the user (download
// anchors, object and data URLs, window.open of them), reads the bytes inside the page and
// saves them in chunks into a folder the user picks, with one notice box reporting each step.
// Also keeps the print-only documents of two tools in a hidden frame where no script runs.
function files(kit) {
  if (!kit.guard("service") || !kit.bridgeReady()) return;
  const {invoke, reducedMotion} = kit;

  // ---- limits and sentences -------------------------------------------------------------

  const KiB = 1024;
  const MiB = 1024 * KiB;
  const MAX_SAVE_BYTES = 2048 * MiB;      // exactly 2 GiB is still accepted
  const MAX_FETCH_BYTES = 64 * MiB;       // remote bodies and the Blobs kept for "Try again"
  const MAX_PREVIEW_BYTES = 4 * MiB;
  const MAX_HANDOFF_BYTES = 32 * MiB;
  const MAX_CHUNK_BYTES = 64 * KiB;
  // Each Blob read costs the engine a few milliseconds whatever its size, and reads in
  // parallel overlap, so the Blob is read in large windows, two ahead of the one being sent:
  // at most three are held beside the Blob.
  const READ_WINDOW_BYTES = 4 * MiB;
  const WINDOWS_AHEAD = 2;
  // Chunks sent and not yet answered. The app takes them in the order they were sent and
  // answers each one; a page that waits for every answer works the same.
  const CHUNKS_IN_FLIGHT = 8;
  const FETCH_LIMIT_MS = 60000;
  const PRINT_INTENT_MS = 1500;
  const UNLOAD_WAIT_MS = 10000;
  const PRINT_READY_MS = 10000;
  const DEFAULT_NAME = "Corvale-download";

  const STAGE_SENTENCES = {
    choose: "Could not open the save window. Please try again.",
    write: "Saving was interrupted. Try saving to another folder.",
    finish: "Could not finish saving the file. Try another folder.",
  };
  const NOT_A_BLOB = "This download could not be opened. Please try again.";
  const TOO_LARGE = "This file is too large to save in the app. Use your browser for this download.";
  const PAGE_CLOSING = "This page is closing. Open the tool again to save your file.";
  const ONE_AT_A_TIME = "Finish the current save before starting another.";
  const NOT_PREPARED = "Could not prepare the download. Please try again.";
  const PUBLIC_SENTENCES = new Set([...Object.values(STAGE_SENTENCES), TOO_LARGE, NOT_A_BLOB]);
  const STAGE_SET = new Set(Object.values(STAGE_SENTENCES));
  const ACTION_FAILED = "Could not complete that action. Your file is still saved.";
  const PRINT_FAILED = "Could not open printing. You can download a PDF instead.";

  const EXTENSIONS = {
    "application/pdf": "pdf", "image/png": "png", "image/jpeg": "jpg", "image/svg+xml": "svg",
    "application/zip": "zip", "text/plain": "txt", "audio/wav": "wav", "audio/mpeg": "mp3",
    "video/webm": "webm", "video/mp4": "mp4",
  };
  const PREVIEW_TYPES = new Set(["image/png", "image/jpeg", "image/webp", "image/gif", "image/avif"]);
  const HANDOFF_TYPE = /^(?:image\/(?:png|jpeg|webp|gif|avif)|application\/pdf|(?:audio|video)\/[a-z0-9.+-]+)$/;
  const PRINT_PATHS = ["/tools/pdf-to-notes", "/tools/student/printable-paper"];
  const PRINT_POLICY = "default-src 'none'; img-src data: blob:; style-src 'unsafe-inline'; font-src data:; " +
    "script-src 'none'; form-action 'none'; base-uri 'none'";

  // ---- the platform's own functions, kept before the page can change them ---------------

  const nativeCreateObjectURL = typeof URL.createObjectURL === "function" ? URL.createObjectURL : null;
  const nativeRevokeObjectURL = typeof URL.revokeObjectURL === "function" ? URL.revokeObjectURL : null;
  const anchorProto = HTMLAnchorElement.prototype;
  const nativeClick = anchorProto.click;
  const nativeDispatch = anchorProto.dispatchEvent;
  const nativeOpen = window.open;
  const {fetch: nativeFetch, dispatchOnWindow, setTimer, clearTimer, createElement} = kit.natives;
  const now = () => performance.now();

  // ---- state of this document -----------------------------------------------------------

  const blobs = new Map();   // object URL text -> WeakRef of the Blob it was made for
  let saving = false;
  let preparing = false;
  let currentToken = null;
  let cancelCurrent = null;
  let pageLeaving = false;
  let unloadNotedAt = -Infinity;  // last beforeunload: the document may be about to go
  let pageHidden = null;          // resolves at the first page hide
  const firstPageHide = new Promise((resolve) => { pageHidden = resolve; });
  let printIntent = 0;
  let printFrame = null;

  class Cancelled {}
  const fail = (sentence) => new Error(sentence);

  // ---- A. saveBlob ----------------------------------------------------------------------

  function chunkSizeOf(ticket) {
    const wanted = Math.floor(Number(ticket.chunkBytes));
    return Number.isFinite(wanted) && wanted > 0 ? Math.min(MAX_CHUNK_BYTES, wanted) : MAX_CHUNK_BYTES;
  }

  async function readSlice(blob, start, end) {
    return new Uint8Array(await blob.slice(start, end).arrayBuffer());
  }

  // The engine fails Blob reads as soon as a navigation away starts, before the page hide.
  // Such a failure is the page leaving, not a broken save: wait for the hide to tell.
  async function leavingAfterReadFailure(since) {
    if (unloadNotedAt < since) return false;
    let timer = null;
    const late = new Promise((resolve) => { timer = setTimer(() => resolve(false), UNLOAD_WAIT_MS); });
    const hidden = await Promise.race([firstPageHide.then(() => true), late]);
    clearTimer(timer);
    return hidden;
  }

  async function saveBlob(blob, name) {
    if (!(blob instanceof Blob)) throw fail(NOT_A_BLOB);
    if (blob.size > MAX_SAVE_BYTES) throw fail(TOO_LARGE);
    if (pageLeaving) throw fail(PAGE_CLOSING);
    if (saving) throw fail(ONE_AT_A_TIME);
    const fileName = name === undefined || name === null ? DEFAULT_NAME : String(name);

    saving = true;
    const save = {stage: "choose", token: null, cancelled: false};
    const stopped = () => save.cancelled || pageLeaving;
    const check = () => { if (stopped()) throw new Cancelled(); };
    cancelCurrent = () => {
      save.cancelled = true;
      if (save.token !== null) invoke("cancel_download", {token: save.token}).catch(() => {});
    };
    try {
      showNotice({kind: "cancel", text: "Choose where to save your file."});
      const ticket = await invoke("begin_download", {name: fileName, size: blob.size});
      if (ticket === null) {
        showNotice({kind: "plain", text: "Save cancelled."});
        return "cancelled";
      }
      if (typeof ticket !== "object" || typeof ticket.token !== "string") throw fail(STAGE_SENTENCES.choose);
      save.token = currentToken = ticket.token;
      const chunkBytes = chunkSizeOf(ticket);
      check();

      save.stage = "write";
      await writeChunks(blob, save, chunkBytes, check);

      check();
      save.stage = "finish";
      const reply = await invoke("finish_download", {token: save.token});
      save.token = currentToken = null;

      showSavedNotice(reply !== null && typeof reply === "object" ? reply : {}, fileName, blob);
      dispatchOnWindow(new CustomEvent("corvale:file-saved", {detail: {name: fileName}}));
      return "saved";
    } catch (error) {
      return await endFailedSave(save, error, blob, fileName, stopped());
    } finally {
      saving = false;
      currentToken = null;
      cancelCurrent = null;
    }
  }

  // Sends the Blob in chunks, up to CHUNKS_IN_FLIGHT of them unanswered: each offset is the
  // bytes sent before it, and every answer must be its own chunk's length. A refusal or a
  // stop ends the loop, once every chunk still in flight has been answered.
  async function writeChunks(blob, save, chunkBytes, check) {
    const size = blob.size;
    const windowBytes = Math.max(chunkBytes, Math.floor(READ_WINDOW_BYTES / chunkBytes) * chunkBytes);
    const started = now();
    const readWindow = (start) => {
      const read = readSlice(blob, start, Math.min(start + windowBytes, size));
      read.catch(() => {});  // seen when awaited; a stopped save may never await it
      return read;
    };
    const inFlight = [];  // {answer, length}, oldest first
    let acknowledged = 0;
    let shownPercent = null;
    const settleOldest = async () => {
      const {answer, length} = inFlight.shift();
      if (await answer !== length) throw fail(STAGE_SENTENCES.write);
      acknowledged += length;
      const percent = Math.floor((acknowledged / size) * 100);
      if (percent !== shownPercent) {
        shownPercent = percent;
        showNotice({kind: "cancel", text: "Saving your file\u2026 " + percent + "%"});
      }
    };

    const reading = [];  // windows asked for, in order
    let readFrom = 0;
    const readAhead = () => {
      while (reading.length < WINDOWS_AHEAD && readFrom < size) {
        reading.push(readWindow(readFrom));
        readFrom = Math.min(readFrom + windowBytes, size);
      }
    };

    let offset = 0;
    let windowStart = 0;
    let windowData = null;
    readAhead();
    try {
      while (offset < size) {
        check();
        if (windowData === null || offset >= windowStart + windowData.length) {
          windowStart = offset;
          try {
            windowData = await reading.shift();
          } catch (readFailed) {
            if (await leavingAfterReadFailure(started)) throw new Cancelled();
            throw readFailed;
          }
          readAhead();
          check();
        }
        const from = offset - windowStart;
        const bytes = windowData.subarray(from, Math.min(from + chunkBytes, windowData.length));
        // The bridge copies the bytes now, so the window may be dropped before the answer.
        const answer = invoke("write_download", bytes, {
          headers: {"x-corvale-save-token": save.token, "x-corvale-save-offset": String(offset)},
        });
        answer.catch(() => {});  // seen when settled
        inFlight.push({answer, length: bytes.length});
        offset += bytes.length;
        if (inFlight.length >= CHUNKS_IN_FLIGHT) await settleOldest();
      }
      while (inFlight.length > 0) await settleOldest();
    } catch (error) {
      await Promise.allSettled(inFlight.map((chunk) => chunk.answer));
      throw error;
    }
  }

  async function endFailedSave(save, error, blob, fileName, stopped) {
    const cancellation = stopped || error instanceof Cancelled;
    if (save.token !== null) {
      await invoke("cancel_download", {token: save.token, failed: !cancellation}).catch(() => {});
      save.token = null;
    }
    if (cancellation) {
      showNotice({kind: "plain", text: "Save cancelled."});
      return "cancelled";
    }
    const sentence = STAGE_SENTENCES[save.stage];
    const retry = blob.size <= MAX_FETCH_BYTES ? () => { saveBlob(blob, fileName).catch(() => {}); } : null;
    showNotice({kind: "failure", text: sentence, retry});
    throw fail(sentence);
  }

  // ---- B. interception test -------------------------------------------------------------

  function resolvedUrl(anchor) {
    const href = anchor.getAttribute("href");
    if (!href) return null;
    try {
      return new URL(href, document.baseURI);
    } catch (unparsable) {
      return null;
    }
  }

  function interceptable(anchor, url) {
    const scheme = url.protocol;
    if (!anchor.hasAttribute("download") && scheme !== "blob:" && scheme !== "data:") return false;
    if (url.username || url.password) return false;
    if (scheme === "blob:") return url.origin === window.location.origin;
    return scheme === "data:" || scheme === "https:";
  }

  // True when the anchor's download is taken over; the caller then drops the platform's.
  function intercept(anchor) {
    const url = resolvedUrl(anchor);
    if (!url || !interceptable(anchor, url)) return false;
    if (saving || preparing) {
      showNotice({kind: "plain", text: ONE_AT_A_TIME});
      return true;
    }
    preparing = true;
    showNotice({kind: "plain", text: "Preparing your download."});
    prepare(anchor, url).finally(() => { preparing = false; });
    return true;
  }

  // ---- C. bytes and name of a taken anchor ----------------------------------------------

  function nameFor(anchor, url) {
    const attribute = anchor.getAttribute("download");
    if (attribute) return attribute;
    if (url.protocol !== "https:") return DEFAULT_NAME;
    const segment = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
    try {
      return decodeURIComponent(segment) || DEFAULT_NAME;
    } catch (undecodable) {
      return DEFAULT_NAME;
    }
  }

  function withExtension(name, type) {
    if (name !== DEFAULT_NAME) return name;
    const extension = EXTENSIONS[type.split(";")[0]];
    return extension ? name + "." + extension : name;
  }

  const tooLarge = {};  // thrown by readResponse when the body passes the cap

  async function readResponse(response) {
    const declared = Number(response.headers.get("Content-Length"));
    if (Number.isFinite(declared) && declared > MAX_FETCH_BYTES) throw tooLarge;
    const type = response.headers.get("Content-Type") || "application/octet-stream";
    const reader = response.body && typeof response.body.getReader === "function" ? response.body.getReader() : null;
    if (!reader) {
      const whole = await response.blob();
      if (whole.size > MAX_FETCH_BYTES) throw tooLarge;
      return new Blob([whole], {type});
    }
    const parts = [];
    let total = 0;
    for (;;) {
      const {done, value} = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > MAX_FETCH_BYTES) {
        reader.cancel().catch(() => {});
        throw tooLarge;
      }
      parts.push(value);
    }
    return new Blob(parts, {type});
  }

  // The Blob behind the anchor: a live one the page made the URL for, or the fetched body.
  // Resolves to null when the download went to the system browser instead.
  async function obtainBlob(url) {
    const known = blobs.get(url.href);
    const alive = known ? known.deref() : undefined;
    if (alive) return alive;

    const sameOrigin = url.protocol !== "data:" && url.origin === window.location.origin;
    const foreignHttps = url.protocol === "https:" && !sameOrigin;
    const controller = new AbortController();
    const timer = setTimer(() => controller.abort(), FETCH_LIMIT_MS);
    try {
      let response;
      try {
        response = await nativeFetch.call(window, url.href, {
          credentials: sameOrigin ? "include" : "omit", signal: controller.signal,
        });
      } catch (fetchFailed) {
        if (foreignHttps && !controller.signal.aborted) {
          await invoke("open_external", {url: url.href});
          return null;
        }
        throw fetchFailed;
      }
      if (!response.ok) throw fail(NOT_PREPARED);
      try {
        return await readResponse(response);
      } catch (error) {
        if (error !== tooLarge || url.protocol !== "https:") throw error;
        showNotice({kind: "plain", text: "This download will open in your browser."});
        await invoke("open_external", {url: url.href});
        return null;
      }
    } finally {
      clearTimer(timer);
    }
  }

  async function prepare(anchor, url) {
    try {
      const blob = await obtainBlob(url);
      if (blob === null) return;
      await saveBlob(blob, withExtension(nameFor(anchor, url), blob.type));
    } catch (error) {
      const message = error instanceof Error ? error.message : "";
      if (STAGE_SET.has(message)) return;
      showNotice({
        kind: "failure",
        text: PUBLIC_SENTENCES.has(message) ? message : NOT_PREPARED,
        retry: () => { intercept(anchor); },
      });
    }
  }

  // ---- page functions taken over --------------------------------------------------------

  if (nativeCreateObjectURL) {
    URL.createObjectURL = function createObjectURL(object) {
      const url = Reflect.apply(nativeCreateObjectURL, URL, arguments);
      if (object instanceof Blob) blobs.set(String(url), new WeakRef(object));
      return url;
    };
  }
  if (nativeRevokeObjectURL) {
    URL.revokeObjectURL = function revokeObjectURL(url) {
      blobs.delete(String(url));
      return Reflect.apply(nativeRevokeObjectURL, URL, arguments);
    };
  }

  Object.defineProperty(anchorProto, "click", {
    configurable: true, writable: true, enumerable: true,
    value: function click() {
      if (this instanceof HTMLAnchorElement && intercept(this)) return undefined;
      return Reflect.apply(nativeClick, this, arguments);
    },
  });

  Object.defineProperty(anchorProto, "dispatchEvent", {
    configurable: true, writable: true, enumerable: true,
    value: function dispatchEvent(event) {
      if (event instanceof Event && event.type === "click" && !event.defaultPrevented &&
          this instanceof HTMLAnchorElement && intercept(this)) {
        return false;
      }
      return Reflect.apply(nativeDispatch, this, arguments);
    },
  });

  window.open = function open(url, target) {
    const sandboxWindow = takePrintSandbox(url, target);
    if (sandboxWindow) return sandboxWindow;
    if (url !== undefined && url !== null) {
      const text = String(url);
      let parsed = null;
      try { parsed = new URL(text, document.baseURI); } catch (unparsable) { parsed = null; }
      if (parsed && (parsed.protocol === "blob:" || parsed.protocol === "data:")) {
        const anchor = createElement("a");
        anchor.setAttribute("href", text);
        anchor.setAttribute("download", "");
        if (intercept(anchor)) return null;
      }
    }
    return Reflect.apply(nativeOpen, window, arguments);
  };

  document.addEventListener("click", (event) => {
    notePrintIntent(event);
    if (event.defaultPrevented || event.button !== 0) return;
    const target = event.target;
    const anchor = target instanceof Element ? target.closest("a[href]") : null;
    if (anchor instanceof HTMLAnchorElement && intercept(anchor)) event.preventDefault();
  }, true);

  window.addEventListener("corvale:cancel-save", (event) => {
    const id = event.detail && event.detail.id;
    if (typeof id === "string" && currentToken !== null && id === currentToken && cancelCurrent) cancelCurrent();
  });

  window.addEventListener("beforeunload", () => { unloadNotedAt = now(); });

  window.addEventListener("pagehide", () => {
    removePrintFrame();
    if (pageLeaving) return;
    runNoticeCleanup();
    pageLeaving = true;
    pageHidden();
    blobs.clear();
    if (currentToken !== null) invoke("cancel_download", {token: currentToken}).catch(() => {});
  });

  Object.defineProperty(window, "__CORVALE_NATIVE_DOWNLOADS__", {value: Object.freeze({saveBlob})});

  // ---- D. notices -----------------------------------------------------------------------

  const COLOURS = {neutral: "#c4b5fd", success: "#6ee7b7", error: "#fda4af"};
  const ICONS = {
    neutral: ["M12 4v10", "M8 10l4 4 4-4", "M5 15v3a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2v-3"],
    success: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M8 12.5l2.7 2.7L16 9.8"],
    error: ["M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z", "M12 7.5v5.5", "M12 16.5h.01"],
    document: ["M7 3h7l5 5v13H7z", "M14 3v5h5", "M10 13h6", "M10 17h6"],
  };
  const PERIODS = {plain: 5000, saved: 20000};
  const FONT = "system-ui, \"Segoe UI\", sans-serif";

  // `progressLine`: the text line of a cancel notice on show, renewed in place as a save
  // advances (rebuilding the box for each percent costs a save a third of its speed).
  const notice = {box: null, generation: 0, cleanup: null, timer: null, period: 0, animation: null, hovered: false,
                  progressLine: null};

  // The notice has inline styles only.
  function el(tag, style, text) {
    const node = kit.el(tag, null, text);
    if (style) node.style.cssText = style;
    return node;
  }

  const icon = (paths, colour, size) => kit.icon(paths, {strokeWidth: "2", colour, size});

  // Focus ring and hover tint by hand: the notice has inline styles only.
  function decorate(button, rest, hover) {
    button.type = "button";
    button.style.cssText = rest;
    button.addEventListener("pointerenter", () => { button.style.background = hover.on; });
    button.addEventListener("pointerleave", () => { button.style.background = hover.off; });
    button.addEventListener("focus", () => {
      if (button.matches(":focus-visible")) {
        button.style.outline = "2px solid #c4b5fd";
        button.style.outlineOffset = "2px";
      }
    });
    button.addEventListener("blur", () => { button.style.outline = "none"; });
    return button;
  }

  function textButton(label, primary) {
    const off = primary ? "#c4b5fd" : "#ffffff12";
    const on = primary ? "#d6ccfe" : "#ffffff22";
    const button = decorate(el("button"), "margin:0;padding:6px 12px;border-radius:9px;font:600 12px " + FONT +
      ";cursor:pointer;border:1px solid " + (primary ? "#c4b5fd" : "#c4b5fd40") + ";background:" + off +
      ";color:" + (primary ? "#1a1327" : "#f3eefb") + ";outline:none", {on, off});
    button.textContent = label;
    return button;
  }

  function stopCountdown() {
    if (notice.timer !== null) clearTimer(notice.timer);
    notice.timer = null;
  }

  function startCountdown() {
    stopCountdown();
    if (notice.period > 0) notice.timer = setTimer(closeNotice, notice.period);
  }

  function runNoticeCleanup() {
    const cleanup = notice.cleanup;
    notice.cleanup = null;
    if (cleanup) {
      try { cleanup(); } catch (ignored) { /* a preview URL already gone */ }
    }
  }

  function noticeBox() {
    if (notice.box) return notice.box;
    const box = el("div");
    box.id = "corvale-file-save-status";
    box.addEventListener("pointerenter", () => { notice.hovered = true; stopCountdown(); });
    box.addEventListener("pointerleave", () => { notice.hovered = false; startCountdown(); });
    box.addEventListener("focusin", stopCountdown);
    box.addEventListener("focusout", (event) => {
      if (!box.contains(event.relatedTarget) && !notice.hovered) startCountdown();
    });
    notice.box = box;
    return box;
  }

  function boxStyle(wide) {
    return "position:fixed;top:112px;left:0;right:0;margin:0 auto;box-sizing:border-box;" +
      "width:min(" + (wide ? 460 : 420) + "px, calc(100vw - 32px));max-height:calc(100dvh - 136px);" +
      "overflow-y:auto;z-index:2147483647;padding:16px 44px 16px 62px;border:1px solid #c4b5fd30;" +
      "border-radius:16px;background:linear-gradient(125deg, #181323, #101119);color:#f3eefb;" +
      "font:13px " + FONT + ";line-height:1.4;text-align:left;color-scheme:dark;" +
      "box-shadow:0 18px 48px #0000008c;pointer-events:auto";
  }

  // Renders one notice into the one box: {kind, text, retry} or a saved notice's parts.
  function render(kind, build) {
    const box = noticeBox();
    stopCountdown();
    if (notice.animation) notice.animation.cancel();
    notice.animation = null;
    runNoticeCleanup();
    notice.generation += 1;
    notice.progressLine = null;
    box.replaceChildren();
    box.style.cssText = boxStyle(kind === "saved");
    build(box);
    const fresh = !box.isConnected;
    if (fresh) (document.body || document.documentElement).appendChild(box);
    // A box removed under the pointer never saw it leave.
    notice.hovered = !fresh && box.matches(":hover");
    notice.period = PERIODS[kind] || 0;
    if (!notice.hovered) startCountdown();
    if (fresh && typeof box.animate === "function") {
      const frames = reducedMotion()
        ? [{opacity: 0}, {opacity: 1}]
        : [{opacity: 0, transform: "translateY(-7px)"}, {opacity: 1, transform: "none"}];
      notice.animation = box.animate(frames, {duration: 240, easing: "cubic-bezier(.22,1,.36,1)"});
    }
  }

  function closeNotice() {
    stopCountdown();
    notice.progressLine = null;
    const box = notice.box;
    if (!box || !box.isConnected) return;
    const generation = notice.generation;
    const remove = () => {
      if (generation !== notice.generation) return;
      runNoticeCleanup();
      box.remove();
    };
    if (notice.animation) notice.animation.cancel();
    if (typeof box.animate !== "function") return remove();
    const frames = reducedMotion()
      ? [{opacity: 1}, {opacity: 0}]
      : [{opacity: 1, transform: "none"}, {opacity: 0, transform: "translateY(-5px)"}];
    notice.animation = box.animate(frames, {duration: 180, easing: "ease-in", fill: "forwards"});
    notice.animation.finished.then(remove, () => {});
  }

  function header(box, state, title, text, alert) {
    const tile = el("div", "position:absolute;left:16px;top:16px;width:32px;height:32px;border-radius:10px;" +
      "display:grid;place-items:center;background:" + COLOURS[state] + "1f");
    tile.appendChild(icon(ICONS[state], COLOURS[state], 18));
    const dismiss = decorate(el("button"), "position:absolute;top:10px;right:10px;width:26px;height:26px;" +
      "margin:0;padding:0;border:0;border-radius:8px;background:transparent;color:#b8afc7;font:16px/26px " +
      FONT + ";cursor:pointer;outline:none", {on: "#ffffff14", off: "transparent"});
    dismiss.textContent = "\u00d7";
    dismiss.setAttribute("aria-label", "Dismiss download notification");
    dismiss.addEventListener("click", closeNotice);
    const line = el("div", "margin-top:2px;font-size:12px;color:#b8afc7;overflow-wrap:anywhere", text);
    setLive(line, alert);
    box.append(tile, el("div", "font-size:14px;font-weight:650;color:#f3eefb", title), line);
    return {tile, dismiss, line};
  }

  function setLive(line, alert) {
    line.setAttribute("role", alert ? "alert" : "status");
    line.setAttribute("aria-live", alert ? "assertive" : "polite");
  }

  function buttonRow(box) {
    const row = el("div", "display:flex;flex-wrap:wrap;gap:8px;margin-top:12px");
    box.appendChild(row);
    return row;
  }

  // kind: "plain", "cancel" or "failure" (with an optional retry function).
  function showNotice({kind, text, retry}) {
    const line = notice.progressLine;
    if (kind === "cancel" && line && line.isConnected && notice.box.isConnected) {
      line.textContent = text;
      return;
    }
    render(kind, (box) => {
      if (kind === "plain") {
        box.appendChild(header(box, "neutral", "Download", text, false).dismiss);
        return;
      }
      if (kind === "cancel") {
        notice.progressLine = header(box, "neutral", "Save your file", text, false).line;
        const cancel = textButton("Cancel", false);
        cancel.addEventListener("click", () => { if (cancelCurrent) cancelCurrent(); });
        buttonRow(box).appendChild(cancel);
        return;
      }
      const {dismiss} = header(box, "error", "Download not saved", text, true);
      if (retry) {
        const again = textButton("Try again", false);
        again.addEventListener("click", () => retry());
        buttonRow(box).appendChild(again);
      }
      box.appendChild(dismiss);
    });
  }

  function sizeText(bytes) {
    if (bytes < MiB) return Math.max(1, Math.round(bytes / KiB)) + " KB";
    return (bytes / MiB).toFixed(1) + " MB";
  }

  function detailsText(name, bytes) {
    const match = /\.([A-Za-z0-9]{1,8})$/.exec(name);
    return (match ? match[1].toUpperCase() + " \u00b7 " : "") + sizeText(bytes);
  }

  function thumbnail(blob, name) {
    const thumb = el("div", "flex:none;width:58px;height:58px;border-radius:10px;overflow:hidden;" +
      "display:grid;place-items:center;background:conic-gradient(#292332 25%, #1d1925 0 50%, #292332 0 75%, " +
      "#1d1925 0) 0 0 / 28px 28px");
    if (PREVIEW_TYPES.has(blob.type) && blob.size <= MAX_PREVIEW_BYTES && nativeCreateObjectURL) {
      const url = Reflect.apply(nativeCreateObjectURL, URL, [blob]);
      const img = el("img", "width:58px;height:58px;object-fit:contain;display:block");
      img.decoding = "async";
      img.alt = "Preview of " + name;
      img.src = url;
      thumb.appendChild(img);
      return {thumb, cleanup: () => { if (nativeRevokeObjectURL) Reflect.apply(nativeRevokeObjectURL, URL, [url]); }};
    }
    thumb.appendChild(icon(ICONS.document, "#c4b5fd", 26));
    return {thumb, cleanup: null};
  }

  function canHandOff(blob) {
    const type = blob.type.split(";")[0].toLowerCase();
    return blob.size >= 1 && blob.size <= MAX_HANDOFF_BYTES && HANDOFF_TYPE.test(type);
  }

  function showSavedNotice(reply, givenName, blob) {
    const shownName = typeof reply.name === "string" && reply.name ? reply.name : givenName;
    const token = typeof reply.token === "string" && reply.token ? reply.token : null;
    const text = typeof reply.folder === "string" && reply.folder ? "Saved to " + reply.folder : "Your file is saved.";
    render("saved", (box) => {
      const {tile, dismiss, line} = header(box, "success", "File saved", text, false);
      const say = (sentence, alert) => { line.textContent = sentence; setLive(line, alert); };

      const card = el("div", "display:flex;gap:12px;align-items:center;margin-top:12px;padding:10px;" +
        "border-radius:12px;background:#ffffff0a;border:1px solid #c4b5fd1f");
      const {thumb, cleanup} = thumbnail(blob, shownName);
      notice.cleanup = cleanup;
      const about = el("div", "min-width:0");
      about.append(el("div", "font-weight:600;overflow-wrap:anywhere", shownName),
        el("div", "font-size:12px;color:#b8afc7", detailsText(shownName, blob.size)));
      card.append(thumb, about);
      box.appendChild(card);

      const row = buttonRow(box);
      const action = (label, primary, run) => {
        const button = textButton(label, primary);
        button.addEventListener("click", async () => {
          stopCountdown();
          button.disabled = true;
          try {
            await run();
          } catch (failed) {
            say(ACTION_FAILED, true);
          } finally {
            button.disabled = false;
          }
        });
        row.appendChild(button);
        return button;
      };
      if (token && reply.canOpen === true) {
        action("Open file", true, () => invoke("desktop_download_action", {id: token, action: "open_file"}));
      }
      if (token) action("Show in folder", false, () => invoke("reveal_download", {token}));
      const workspace = window.__CORVALE_NATIVE_WORKSPACE__;
      if (token && reply.canOpen === true && workspace && typeof workspace.bindDrag === "function") {
        const drag = textButton("Drag file", false);
        drag.addEventListener("click", () => {
          stopCountdown();
          say("Hold this button and drag your file into another app or folder.", false);
        });
        try {
          workspace.bindDrag(drag, token, (sentence) => say(String(sentence), true));
          row.appendChild(drag);
        } catch (unbound) { /* no drag button then */ }
      }
      if (canHandOff(blob)) {
        action("Use in another tool", false, () => {
          const file = new File([blob], shownName, {type: blob.type});
          const offer = new CustomEvent("corvale:quick-drop-file", {cancelable: true, detail: {file}});
          if (!dispatchOnWindow(offer)) closeNotice();
          else say("Please reload Corvale, then try opening this file in Vozez Ired.", false);
        });
      }
      if (!row.childElementCount) row.remove();
      box.appendChild(dismiss);

      if (!reducedMotion() && typeof tile.animate === "function") {
        tile.animate([{opacity: 0.3, transform: "scale(.85)"}, {opacity: 1, transform: "scale(1.07)", offset: 0.65},
          {opacity: 1, transform: "scale(1)"}], {duration: 420, easing: "ease-out"});
        card.animate([{opacity: 0, transform: "translateY(5px)"}, {opacity: 1, transform: "none"}],
          {duration: 320, easing: "ease-out"});
      }
    });
  }

  // ---- F. print sandbox -----------------------------------------------------------------

  const onPrintPath = () => PRINT_PATHS.includes(window.location.pathname);

  function notePrintIntent(event) {
    if (!event.isTrusted || !onPrintPath()) return;
    const button = event.target instanceof Element ? event.target.closest("button") : null;
    if (button && /^print(?:\s|$)/i.test(button.textContent.trim())) printIntent = now();
  }

  function removePrintFrame() {
    if (printFrame) printFrame.remove();
    printFrame = null;
  }

  function takePrintSandbox(url, target) {
    if (!onPrintPath() || printIntent === 0 || now() - printIntent > PRINT_INTENT_MS) return null;
    const address = url === undefined || url === null ? "" : String(url);
    const name = target === undefined || target === null ? "" : String(target);
    if (address !== "" && address !== "about:blank") return null;
    if (name !== "" && name !== "_blank") return null;
    printIntent = 0;
    return openPrintFrame();
  }

  function openPrintFrame() {
    removePrintFrame();
    const frame = el("iframe", "position:fixed;left:-10000px;top:0;width:210mm;height:297mm;border:0;" +
      "pointer-events:none");
    frame.title = "Print preview";
    frame.setAttribute("aria-hidden", "true");
    frame.setAttribute("tabindex", "-1");
    frame.setAttribute("sandbox", "allow-same-origin allow-modals");
    frame.setAttribute("csp", PRINT_POLICY);
    (document.body || document.documentElement).appendChild(frame);
    const win = frame.contentWindow;
    if (!win || !keepPolicyInDocument(win)) {
      frame.remove();
      showNotice({kind: "plain", text: PRINT_FAILED});
      return null;
    }
    printFrame = frame;
    const framePrint = win.print;
    let printing = false;
    const dropFrame = () => {
      frame.remove();
      if (printFrame === frame) printFrame = null;
    };
    win.close = dropFrame;
    win.focus = () => {};
    win.print = () => {
      if (printFrame !== frame || printing) return;
      printing = true;
      whenPrintable(win).then(() => {
        // Added only now: a tool's document.open() drops the listeners added before it.
        win.addEventListener("afterprint", dropFrame, {once: true});
        Reflect.apply(framePrint, win, []);
      }).catch(() => {
        dropFrame();
        showNotice({kind: "plain", text: PRINT_FAILED});
      });
    };
    return win;
  }

  // This engine does not apply the frame's `csp` attribute, so the policy also stands at the
  // head of every document written into the frame, as a meta element: it covers everything
  // parsed after it. The frame runs no script of its own; only the tool writes into it, and
  // each open() (also the one a write after close() makes) starts a document that gets the
  // policy first. The frame's blank document gets it at once, for tools that build the page
  // with DOM calls instead.
  function keepPolicyInDocument(win) {
    try {
      const doc = win.document;
      const proto = win.Document.prototype;
      const head = "<!doctype html><meta http-equiv=\"Content-Security-Policy\" content=\"" + PRINT_POLICY + "\">";
      const nativeOpen = proto.open, nativeWrite = proto.write, nativeWriteln = proto.writeln;
      const nativeClose = proto.close;
      let fresh = true;  // the next write starts a new document
      const writing = (write) => function (...markup) {
        if (fresh) {
          fresh = false;
          Reflect.apply(nativeWrite, this, [head]);
        }
        return Reflect.apply(write, this, markup);
      };
      const own = (name, value) => Object.defineProperty(proto, name, {configurable: true, writable: true, value});
      own("open", function (...args) {
        const result = Reflect.apply(nativeOpen, this, args);
        if (args.length < 3) {  // open(url, name, features) opens a window, not a document
          fresh = false;
          Reflect.apply(nativeWrite, this, [head]);
        }
        return result;
      });
      own("write", writing(nativeWrite));
      own("writeln", writing(nativeWriteln));
      own("close", function (...args) {
        fresh = true;
        return Reflect.apply(nativeClose, this, args);
      });
      doc.open();
      doc.close();
      return doc.head !== null && doc.head.querySelector("meta[http-equiv]") !== null;
    } catch (failed) {
      return false;
    }
  }

  // Fonts ready and every image decoded (a broken image does not hold it up), within 10 s.
  function whenPrintable(win) {
    const doc = win.document;
    const fonts = doc.fonts && doc.fonts.ready ? doc.fonts.ready : Promise.resolve();
    const images = Array.from(doc.images, (img) => img.decode().catch(() => {}));
    let timer = null;
    const limit = new Promise((resolve, reject) => { timer = setTimer(() => reject(fail(PRINT_FAILED)), PRINT_READY_MS); });
    return Promise.race([Promise.all([fonts, ...images]), limit]).finally(() => clearTimer(timer));
  }
}
