// Reads the one incoming file again and again: with desktop_incoming_chunk called straight
// from the page ("bare road"), and through the injected panel up to its hand-over ("panel").
(() => {
  const ROUNDS = 3;
  const CHUNK = 65536;
  const call = (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);
  let offered = null;
  window.addEventListener("corvale:quick-drop-file", () => { if (offered) offered(); });

  async function readAll(file) {
    const started = performance.now();
    let offset = 0;
    while (offset < file.size) {
      const bytes = await call("desktop_incoming_chunk", {id: file.id, offset});
      if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== Math.min(CHUNK, file.size - offset)) {
        throw new Error("bad chunk at " + offset);
      }
      offset += bytes.byteLength;
    }
    return performance.now() - started;
  }

  async function throughPanel() {
    await wb.opened("Open your file");
    const choose = await wb.until(() => wb.$(".body .file-row button"), "the file row");
    const handedOver = new Promise((resolve) => { offered = resolve; });
    const started = performance.now();
    choose.click();
    await handedOver;
    const ms = performance.now() - started;
    // Nobody takes it: the panel comes back with the file still queued.
    await wb.until(() => wb.panel().status && wb.$(".body .file-row button:not(:disabled)"), "the panel back");
    return ms;
  }

  window.addEventListener("corvale:incoming-file", () => wb.step("bench", async () => {
    const [file] = await call("desktop_incoming_files", {});
    const bare = [];
    for (let i = 0; i < ROUNDS; i++) bare.push(await readAll(file));
    const panel = [];
    for (let i = 0; i < ROUNDS; i++) panel.push(await throughPanel());
    return {size: file.size, bare, panel};
  }), {once: true});
})();
