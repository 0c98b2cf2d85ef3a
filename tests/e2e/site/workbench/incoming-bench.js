// Reads the one incoming file over rounds that alternate, the one going first alternating too:
// through the injected panel up to its hand-over ("panel", the real road with its percentage
// after every chunk), and with desktop_incoming_chunk called straight from the page into one
// buffer of the file's size, made into a File as the panel does ("direct", the bridge and
// the native road only). Each read's bytes are hashed after its timing, for the bench to
// check.
(() => {
  const ROUNDS = 5;
  const CHUNK = 65536;
  const call = (command, payload) => window.__CORVALE_BRIDGE__.invoke(command, payload);
  let offered = null;
  window.addEventListener("corvale:quick-drop-file", (event) => { if (offered) offered(event.detail.file); });

  async function sha256(buffer) {
    const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
    return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
  }

  async function direct(file) {
    const started = performance.now();
    const buffer = new Uint8Array(file.size);
    let offset = 0;
    while (offset < file.size) {
      const bytes = await call("desktop_incoming_chunk", {id: file.id, offset});
      if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== Math.min(CHUNK, file.size - offset)) {
        throw new Error("bad chunk at " + offset);
      }
      buffer.set(new Uint8Array(bytes), offset);
      offset += bytes.byteLength;
    }
    const made = new File([buffer], file.name, {type: file.mime});
    const ms = performance.now() - started;
    return {ms, sha256: await sha256(await made.arrayBuffer())};
  }

  async function panel() {
    await wb.opened("Open your file");
    const choose = await wb.until(() => wb.$(".body .file-row button"), "the file row");
    const handedOver = new Promise((resolve) => { offered = resolve; });
    const started = performance.now();
    choose.click();
    const file = await handedOver;
    const ms = performance.now() - started;
    // Nobody takes it: the panel comes back with the file still queued.
    await wb.until(() => wb.panel().status && wb.$(".body .file-row button:not(:disabled)"), "the panel back");
    return {ms, sha256: await sha256(await file.arrayBuffer())};
  }

  window.addEventListener("corvale:incoming-file", () => wb.step("bench", async () => {
    const [file] = await call("desktop_incoming_files", {});
    const rounds = [];
    for (let i = 0; i < ROUNDS; i++) {
      const round = {};
      for (const side of i % 2 === 0 ? ["panel", "direct"] : ["direct", "panel"]) {
        round[side] = side === "panel" ? await panel() : await direct(file);
      }
      rounds.push(round);
    }
    return {size: file.size, rounds};
  }), {once: true});
})();
