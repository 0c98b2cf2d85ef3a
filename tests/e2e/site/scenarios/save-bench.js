// Save throughput of 1 GiB, over rounds: the real thing through saveBlob of files.js (its
// Blob read, its chunks and its progress notice), and beside it the save commands called
// straight from the page with one reused 64 KiB array and 4 chunks in flight (the bridge and
// the native road only). The two alternate, and the one that goes first alternates too, so
// a change in the machine's load falls on both. Each save goes to a file of its own, which
// the bench checks afterwards. The page waits a moment first, so the bench can take the
// app's idle memory, and between saves, so the disk's writeback of one save settles.
(async () => {
  const {MiB, randomBytes, bigBlob, notice, progressOf, step} = window.saving;
  const SIZE = 1024 * MiB;
  const CHUNK = 65536;
  const WIDTH = 4;
  const IDLE_MS = 1500;
  const BETWEEN_MS = 1500;
  const rounds = 4;
  const bridge = () => window.__CORVALE_BRIDGE__;
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Chunk i goes out when fewer than WIDTH are unanswered.
  async function direct(name) {
    const chunk = randomBytes(CHUNK, 5);
    const begun = performance.now();
    const ticket = await bridge().invoke("begin_download", {name, size: SIZE});
    const inFlight = [];
    const settle = async () => {
      const written = await inFlight.shift();
      if (written !== CHUNK) throw new Error("write_download answered " + written);
    };
    const start = performance.now();
    for (let offset = 0; offset < SIZE; offset += CHUNK) {
      const answer = bridge().invoke("write_download", chunk, {
        headers: {"x-corvale-save-token": ticket.token, "x-corvale-save-offset": String(offset)},
      });
      answer.catch(() => {});
      inFlight.push(answer);
      if (inFlight.length >= WIDTH) await settle();
    }
    while (inFlight.length) await settle();
    const written = performance.now();
    await bridge().invoke("finish_download", {token: ticket.token});
    const end = performance.now();
    return {file: name, totalMs: end - begun, writeMs: written - start, writeBytes: SIZE, finishMs: end - written};
  }

  // The whole call, from the save dialog to the saved notice, as for the direct road; and the
  // writing alone, from the first progress notice (after the first chunk) to 100 %.
  async function script(blob, name) {
    const marks = {};
    const observer = new MutationObserver(() => {
      const percent = progressOf(notice());
      if (percent !== null && marks.first === undefined) marks.first = performance.now();
      if (percent === 100 && marks.full === undefined) marks.full = performance.now();
    });
    observer.observe(document.documentElement, {childList: true, subtree: true, characterData: true});
    const start = performance.now();
    const result = await __CORVALE_NATIVE_DOWNLOADS__.saveBlob(blob, name);
    const end = performance.now();
    observer.disconnect();
    if (result !== "saved") throw new Error("saveBlob answered " + result);
    return {file: name, totalMs: end - start, writeMs: marks.full - marks.first, writeBytes: SIZE - CHUNK,
            finishMs: end - marks.full};
  }

  await report({event: "ready", rounds, size: SIZE});
  await pause(IDLE_MS);
  const blob = bigBlob(SIZE / MiB, 11);
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? ["direct", "script"] : ["script", "direct"];
    for (const side of order) {
      const name = `${side}-${round}`;
      await step(name, () => (side === "direct" ? direct(name + ".bin") : script(blob, name + ".bin")));
      await pause(BETWEEN_MS);
    }
  }
  await report({event: "done"});
})();
