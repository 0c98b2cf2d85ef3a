// Save throughput of 1 GiB, three ways: the save commands called straight from the page with
// one reused 64 KiB array (the bridge and the native write only), the Blob read alone in
// 64 KiB and 1 MiB slices, and the real thing through saveBlob.
(async () => {
  const {MiB, randomBytes, bigBlob, notice, progressOf, step} = window.saving;
  const SIZE = 1024 * MiB;
  const CHUNK = 65536;
  const bridge = () => window.__CORVALE_BRIDGE__;

  const summary = (times) => {
    const sorted = Array.from(times).sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return {median: at(0.5), p95: at(0.95), p99: at(0.99), max: sorted[sorted.length - 1]};
  };

  await step("bare", async () => {
    const chunk = randomBytes(CHUNK, 5);
    const ticket = await bridge().invoke("begin_download", {name: "bare.bin", size: SIZE});
    const times = new Float64Array(SIZE / CHUNK);
    const start = performance.now();
    for (let i = 0; i < times.length; i++) {
      const before = performance.now();
      const written = await bridge().invoke("write_download", chunk, {
        headers: {"x-corvale-save-token": ticket.token, "x-corvale-save-offset": String(i * CHUNK)},
      });
      times[i] = performance.now() - before;
      if (written !== CHUNK) throw new Error("write_download answered " + written);
    }
    const written = performance.now();
    await bridge().invoke("finish_download", {token: ticket.token});
    return {bytes: SIZE, writeMs: written - start, finishMs: performance.now() - written, perChunk: summary(times)};
  });

  const blob = bigBlob(SIZE / MiB, 11);

  // files.js reads 1 MiB at a time: a read has a fixed cost in this engine.
  for (const slice of [CHUNK, 1024 * 1024]) {
    await step("blob-read-" + slice, async () => {
      const times = new Float64Array(SIZE / slice);
      const start = performance.now();
      for (let i = 0; i < times.length; i++) {
        const before = performance.now();
        await blob.slice(i * slice, (i + 1) * slice).arrayBuffer();
        times[i] = performance.now() - before;
      }
      return {bytes: SIZE, slice, readMs: performance.now() - start, perRead: summary(times)};
    });
  }

  await step("script", async () => {
    const marks = {};
    // The first progress notice follows the first chunk; 100 % follows the last.
    const observer = new MutationObserver(() => {
      const seen = notice();
      const percent = progressOf(seen);
      if (percent !== null && marks.first === undefined) marks.first = performance.now();
      if (percent === 100 && marks.full === undefined) marks.full = performance.now();
    });
    observer.observe(document.documentElement, {childList: true, subtree: true, characterData: true});
    const start = performance.now();
    const result = await __CORVALE_NATIVE_DOWNLOADS__.saveBlob(blob, "script.bin");
    const end = performance.now();
    observer.disconnect();
    return {result, bytes: SIZE, writeMs: marks.full - marks.first, writtenInWindow: SIZE - CHUNK,
            finishMs: end - marks.full, totalMs: end - start};
  });
})();
