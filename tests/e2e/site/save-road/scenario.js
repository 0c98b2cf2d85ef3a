// Save road scenarios, one per page (its body's data-scenario): each reports its steps
// through report() for the test to check.
(() => {
  const {randomBytes, bigBlob, waitNotice, progressOf, notice, rows, step} = window.saving;
  const CHUNK = 65536;
  const bridge = () => window.__CORVALE_BRIDGE__;
  const outcome = (promise) => promise.then((value) => ({value}), (error) => ({error: String(error)}));
  const save = (blob, name) => outcome(__CORVALE_NATIVE_DOWNLOADS__.saveBlob(blob, name));
  const writing = (atLeast) => waitNotice((n) => (progressOf(n) || 0) >= atLeast);

  // ---- chunks: direct write_download calls, all in flight and then one answer at a time --
  // Each case is a save of `size` bytes and a list of chunks {at, bytes, stale}: the byte
  // offset sent, the body's length, and whether it carries the token of an earlier save.
  // The body is the file's own bytes at that offset where the file has them.
  const C = CHUNK;
  const cases = [
    {name: "in-order", size: 4 * C, chunks: [{at: 0}, {at: C}, {at: 2 * C}, {at: 3 * C}]},
    {name: "out-of-order", size: 4 * C, chunks: [{at: 0}, {at: 2 * C}, {at: C}, {at: 3 * C}]},
    {name: "duplicate", size: 3 * C, chunks: [{at: 0}, {at: 0}, {at: C}, {at: C}, {at: 2 * C}]},
    {name: "oversized", size: 2 * C, chunks: [{at: 0, bytes: C + 1}, {at: 0}, {at: C, bytes: C + 1}, {at: C}]},
    {name: "past-size", size: C + 100, chunks: [{at: 0}, {at: C, bytes: 101}, {at: C, bytes: 100}]},
    {name: "stale-token", size: 2 * C, chunks: [{at: 0}, {at: C, stale: true}, {at: C}]},
    // More chunks than the page's shared slots: the rest travel inside the messages.
    {name: "past-the-ring", size: 40 * C, chunks: Array.from({length: 40}, (_, i) => ({at: i * C}))},
    {name: "small-chunks", size: 3000, chunks: [{at: 0, bytes: 1000}, {at: 1000, bytes: 1000}, {at: 2000, bytes: 1000}]},
    // The same bytes as a DataView over a window of the file, an ArrayBuffer of their own
    // and a typed array over a window.
    {name: "body-shapes", size: 3 * C, chunks: [{at: 0, shape: "view"}, {at: C, shape: "buffer"}, {at: 2 * C}]},
  ];
  const shaped = (bytes, shape) => shape === "view" ? new DataView(bytes.buffer, bytes.byteOffset, bytes.length)
    : shape === "buffer" ? bytes.slice().buffer : bytes;

  function bodyOf(file, chunk) {
    const length = chunk.bytes === undefined ? Math.min(C, file.length - chunk.at) : chunk.bytes;
    if (chunk.at + length <= file.length) return file.subarray(chunk.at, chunk.at + length);
    return randomBytes(length, 3);
  }

  async function runCase(testCase, inFlight, staleToken, seed) {
    const file = randomBytes(testCase.size, seed);
    const ticket = await bridge().invoke("begin_download", {name: testCase.name + ".bin", size: testCase.size});
    const send = (chunk) => outcome(bridge().invoke("write_download", shaped(bodyOf(file, chunk), chunk.shape), {
      headers: {"x-corvale-save-token": chunk.stale ? staleToken : ticket.token,
                "x-corvale-save-offset": String(chunk.at)},
    }));
    let answers;
    if (inFlight) {
      answers = await Promise.all(testCase.chunks.map(send));
    } else {
      answers = [];
      for (const chunk of testCase.chunks) answers.push(await send(chunk));
    }
    const finished = await outcome(bridge().invoke("finish_download", {token: ticket.token}));
    if (finished.error) await outcome(bridge().invoke("cancel_download", {token: ticket.token, failed: true}));
    return {answers, finished: !finished.error, sha256: finished.error ? null : await window.saving.sha256(file),
            token: ticket.token};
  }

  async function chunks() {
    let staleToken = "";
    let seed = 100;
    for (const mode of ["in-flight", "one-at-a-time"]) {
      for (const testCase of cases) {
        await step(`chunks-${mode}-${testCase.name}`, async () => {
          const result = await runCase(testCase, mode === "in-flight", staleToken, seed++);
          staleToken = result.token;
          return result;
        });
      }
    }
  }

  // ---- writing: a save left open after its first chunks, for the test to interrupt -------
  async function holdSave() {
    await step("writing", async () => {
      const size = 64 * C;
      const file = randomBytes(size, 21);
      const ticket = await bridge().invoke("begin_download", {name: "long.bin", size});
      for (let at = 0; at < 4 * C; at += C) {
        const written = await bridge().invoke("write_download", file.subarray(at, at + C), {
          headers: {"x-corvale-save-token": ticket.token, "x-corvale-save-offset": String(at)},
        });
        if (written !== C) throw new Error("write_download answered " + written);
      }
      return {downloads: await rows()};
    });
  }

  // ---- held: a save left open until the test raises the flag "finish", then finished; the
  // files handed over meanwhile are reported as they arrive ------------------------------
  async function heldSave() {
    const size = 8 * C;
    const held = 4 * C;
    const file = randomBytes(size, 31);
    const write = (token, at) => outcome(bridge().invoke("write_download", file.subarray(at, at + C), {
      headers: {"x-corvale-save-token": token, "x-corvale-save-offset": String(at)},
    }));
    window.addEventListener("corvale:incoming-file", async () => {
      const queued = await settle("desktop_incoming_files", {});
      report({event: "incoming", names: queued.ok ? queued.ok.map((f) => f.name) : queued});
    });
    let token = null;
    await step("writing", async () => {
      token = (await bridge().invoke("begin_download", {name: "held.bin", size})).token;
      const answers = [];
      for (let at = 0; at < held; at += C) answers.push(await write(token, at));
      return {token, answers, downloads: await rows()};
    });
    await untilFlag("finish");
    await step("finished", async () => {
      const answers = [];
      for (let at = held; at < size; at += C) answers.push(await write(token, at));
      const finished = await outcome(bridge().invoke("finish_download", {token}));
      return {token, answers, finished, sha256: await window.saving.sha256(file)};
    });
  }

  // ---- route: the page changes its path in the middle of a save -------------------------
  async function routeChange() {
    await step("route-changed", async () => {
      const ended = save(bigBlob(64, 22), "routed.bin");
      await writing(2);
      history.pushState({}, "", "/elsewhere/in/the/app");
      const result = await ended;
      return {result, after: notice(), page: location.pathname, downloads: await rows()};
    });
  }

  const name = document.body.dataset.scenario;
  const scenario = {chunks, writing: holdSave, held: heldSave, route: routeChange}[name];
  if (scenario) scenario();
  else report({event: "error", error: "no scenario " + name});
})();
