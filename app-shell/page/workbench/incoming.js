// The incoming files panel of the workbench panel, on service pages: the files handed over by
// the file manager, each read into the page and offered to the service's Vozez Ired.
function workbenchIncoming(kit, frame) {
  const {invoke} = kit;
  const {dispatchOnWindow, File: NativeFile} = kit.natives;
  const {ui, el, action, showStatus, sayIn, loading, current, openIn} = frame;
  const MAX_INCOMING_BYTES = 33554432;   // 32 MiB, as the native intake accepts
  const MAX_CHUNK_BYTES = 65536;
  const MiB = 1048576;
  const NO_INCOMING_PAGE = /^\/(auth|checkout)(\/|$)/;

  const TEXT = {
    noFiles: "Open Vozez Ired to choose a photo, document, audio file or video, then pick the tool you need.",
    close: "Close",
    openQuickDrop: "Open Vozez Ired",
    filesHelp: "Your file opens in Vozez Ired first. Nothing is uploaded or processed until you choose what to do in the tool.",
    chooseTool: "Choose a tool",
    dismiss: "Dismiss",
    dismissFailed: "Could not dismiss this file.",
    listFailed: "Could not open your files. Choose the file again in your file manager.",
    tooLarge: "Choose a file up to 32 MB.",
    readingFile: "Opening file\u2026 ",
    readFailed: "Could not read this file. Choose it again in your file manager.",
    nobodyTook: "Vozez Ired is unavailable. Update Corvale, then try again.",
  };

  const incomingAllowed = () => !NO_INCOMING_PAGE.test(window.location.pathname);
  const isQueuedSize = (size) => Number.isInteger(size) && size >= 1 && size <= MAX_INCOMING_BYTES;

  function openIncoming() {
    if (!incomingAllowed()) return Promise.resolve();
    frame.open("incoming");
    loading();
    const token = frame.request;
    return invoke("desktop_incoming_files", {}).then((rows) => {
      if (!current(token, "incoming")) return;
      if (!Array.isArray(rows)) {
        showStatus(TEXT.listFailed);
        return;
      }
      drawIncoming(rows.filter((row) => row !== null && typeof row === "object"));
    }, () => {
      if (current(token, "incoming")) showStatus(TEXT.listFailed);
    });
  }

  function drawIncoming(rows) {
    if (rows.length === 0) {
      ui.body.replaceChildren(el("p", "help", TEXT.noFiles), ui.status);
      ui.footer.replaceChildren(action(TEXT.close, frame.close, false), action(TEXT.openQuickDrop, () => {
        frame.close();
        dispatchOnWindow(new Event("corvale:quick-drop"));
      }, true));
      return;
    }
    const content = [el("p", "help", TEXT.filesHelp)];
    for (const row of rows) {
      const line = el("div", "file-row");
      const info = el("div", "info");
      const size = Number(row.size);
      info.append(el("p", "file-name", String(row.name)),
        el("p", "file-size", Number.isFinite(size) ? (size / MiB).toFixed(1) + " MB" : ""));
      const buttons = el("div", "buttons");
      buttons.append(action(TEXT.chooseTool, () => readIncoming(row), true),
        action(TEXT.dismiss, () => dismissIncoming(row.id), false));
      line.append(info, buttons);
      content.push(line);
    }
    ui.body.replaceChildren(...content, ui.status);
    if (frame.busy) setBodyButtons(false);
  }

  function setBodyButtons(enabled) {
    for (const button of ui.body.querySelectorAll("button")) button.disabled = !enabled;
  }

  function dismissIncoming(id) {
    invoke("desktop_incoming_dismiss", {id}).then(() => {
      if (openIn("incoming")) openIncoming();
    }, () => sayIn("incoming", TEXT.dismissFailed));
  }

  function bytesOf(reply) {
    if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
    if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
    if (Array.isArray(reply) && reply.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) return Uint8Array.from(reply);
    throw new Error("not bytes");
  }

  // Reads the file chunk by chunk into one buffer of its size, then offers it to the page's
  // Vozez Ired; closing the panel stops the read at the next chunk.
  async function readIncoming(row) {
    if (frame.busy) return;
    const size = row.size;
    if (!isQueuedSize(size)) {
      sayIn("incoming", TEXT.tooLarge);
      return;
    }
    frame.busy = true;
    setBodyButtons(false);
    let buffer = null;
    try {
      buffer = new Uint8Array(size);
      let offset = 0;
      while (offset < size) {
        if (!openIn("incoming")) return;
        const bytes = bytesOf(await invoke("desktop_incoming_chunk", {id: row.id, offset}));
        if (bytes.length === 0 || bytes.length > MAX_CHUNK_BYTES || offset + bytes.length > size) {
          throw new Error("bad chunk");
        }
        buffer.set(bytes, offset);
        offset += bytes.length;
        sayIn("incoming", TEXT.readingFile + Math.round((offset * 100) / size) + "%");
      }
      if (!openIn("incoming")) return;
      const file = new NativeFile([buffer], String(row.name), {type: String(row.mime)});
      buffer = null;
      frame.close();
      const offer = new CustomEvent("corvale:quick-drop-file", {cancelable: true, detail: {file}});
      if (dispatchOnWindow(offer)) {
        await openIncoming();
        sayIn("incoming", TEXT.nobodyTook);
      } else {
        await invoke("desktop_incoming_dismiss", {id: row.id});
      }
    } catch (failed) {
      sayIn("incoming", TEXT.readFailed);
    } finally {
      buffer = null;
      frame.busy = false;
      if (openIn("incoming")) setBodyButtons(true);
    }
  }

  function checkIncoming() {
    if (!incomingAllowed()) return;
    invoke("desktop_incoming_files", {}).then((rows) => {
      if (Array.isArray(rows) && rows.length > 0 && !frame.opened && !frame.disposed) openIncoming();
    }, () => {});
  }

  frame.onPageShown(checkIncoming);
  window.addEventListener("corvale:open-incoming", () => { openIncoming(); });
  window.addEventListener("corvale:incoming-file", () => { if (!frame.busy) openIncoming(); });
  return {checkIncoming};
}
