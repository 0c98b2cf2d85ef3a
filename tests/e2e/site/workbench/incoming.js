// Files handed over by "--open-file" reach this service page: the injected panel lists them
// and reads the chosen one through the bridge. What happens to each file depends on its name:
//   take-*   the page's Vozez Ired takes the file (cancels "corvale:quick-drop-file");
//   leave-*  nobody takes it: the panel comes back with its notice;
//   stop-*   the user closes the panel while the file is being read;
//   probe-*  the page calls the commands itself and reports their raw answers.
(() => {
  const call = (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);
  const seen = {incomingEvents: 0, offers: [], statuses: []};
  let loaded = false;
  let working = Promise.resolve();

  window.addEventListener("corvale:incoming-file", () => {
    seen.incomingEvents++;
    const afterLoad = loaded;
    working = working.then(() => handle(afterLoad));
  });

  window.addEventListener("corvale:quick-drop-file", async (event) => {
    const file = event.detail.file;
    const offer = {name: file.name, type: file.type, size: file.size, isFile: file instanceof File};
    seen.offers.push(offer);
    if (!file.name.startsWith("take-")) return;
    event.preventDefault();
    offer.sha256 = await sha256(file);
  });

  async function sha256(blob) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", await blob.arrayBuffer()));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  const fileRows = () => wb.$$(".body .file-row").map((row) => ({
    name: row.querySelector(".file-name").textContent,
    size: row.querySelector(".file-size").textContent,
  }));
  const listed = async () => (await call("desktop_incoming_files", {})).map((f) => f.name);

  // Every status line the panel shows, in order.
  function watchStatuses() {
    const record = () => {
      const status = wb.$(".status");
      const text = status && status.isConnected ? status.textContent : "";
      if (text && seen.statuses[seen.statuses.length - 1] !== text) seen.statuses.push(text);
    };
    new MutationObserver(record).observe(wb.root(), {childList: true, subtree: true, characterData: true});
  }

  // Answers of the commands as the page receives them: bytes, or the rejection's text.
  async function answer(command, payload) {
    try {
      const value = await call(command, payload);
      return value instanceof ArrayBuffer ? {arrayBuffer: value.byteLength} : {value};
    } catch (error) {
      return {rejected: typeof error === "string" ? error : "not a string: " + String(error)};
    }
  }

  async function probe(file) {
    const chunk = (id, offset) => answer("desktop_incoming_chunk", {id, offset});
    const out = {row: file};
    out.first = await chunk(file.id, 0);
    out.last = await chunk(file.id, 65536);
    out.pastEnd = await chunk(file.id, file.size);
    out.unknown = await chunk("00000000-0000-4000-8000-000000000000", 0);
    out.dismissed = await answer("desktop_incoming_dismiss", {id: file.id});
    out.afterDismiss = await chunk(file.id, 0);
    return out;
  }

  async function handle(afterLoad) {
    await wb.step("incoming", async () => {
      await wb.opened("Open your file");
      const rows = await wb.until(() => fileRows().length && fileRows(), "the file rows");
      const newest = rows[rows.length - 1];
      if (newest.name.startsWith("probe-")) {
        const files = await call("desktop_incoming_files", {});
        const out = await probe(files[files.length - 1]);
        wb.button("Done").click();
        await wb.closed();
        return out;
      }
      const panel = wb.panel();
      const choose = wb.$$(".body .file-row").pop().querySelector("button");
      seen.statuses = [];
      const offersBefore = seen.offers.length;
      choose.click();
      const out = {afterLoad, rows, body: panel.body, footer: panel.footer, events: seen.incomingEvents,
                   disabledWhileReading: wb.$$(".body button").every((b) => b.disabled)};
      if (newest.name.startsWith("take-")) {
        // Hashing 32 MiB in the page takes a while on a loaded machine.
        await wb.until(() => seen.offers.length > offersBefore && seen.offers[offersBefore].sha256, "the hand-over",
                       120000);
        out.offer = seen.offers[offersBefore];
        out.panelAfter = await wb.closed();
        out.listedAfter = await wb.until(async () => {
          const names = await listed();
          return !names.includes(newest.name) && names;
        }, "the dismissal");
      } else if (newest.name.startsWith("leave-")) {
        out.panelAfter = await wb.until(() => wb.panel().open && wb.panel().status && wb.panel(), "the notice");
        out.offer = seen.offers[offersBefore];
        out.listedAfter = await listed();
        out.buttonsAfter = wb.panel().bodyButtons;
      } else {
        await wb.until(() => /%$/.test(wb.panel().status || ""), "the first progress");
        wb.button("Done").click();
        await wb.closed();
        await wb.sleep(800);
        out.offers = seen.offers.length - offersBefore;
        out.listedAfter = await listed();
      }
      out.statuses = seen.statuses.slice();
      if (wb.panel().open) {
        wb.button("Done").click();
        await wb.closed();
      }
      return out;
    });
  }

  // The injected panel installs at load, before this listener runs. The app announces at
  // the finished load what waits, so the test hands files over once the app has seen it.
  window.addEventListener("load", async () => {
    loaded = true;
    watchStatuses();
    await loadSeenByApp();
    report({event: "ready"});
  });
})();
