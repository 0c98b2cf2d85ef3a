// Save throughput of 1 GiB: the save commands called straight from the page with one reused
// 64 KiB array (the bridge and the native road only), with 1 and then 4 chunks in flight;
// the Blob read alone in the slices files.js reads and others; and the real thing through
// saveBlob. The page waits a moment first, so the test can take the app's idle memory.
(async () => {
  const {MiB, randomBytes, bigBlob, notice, progressOf, step} = window.saving;
  const SIZE = 1024 * MiB;
  const CHUNK = 65536;
  const IDLE_MS = 1500;
  const bridge = () => window.__CORVALE_BRIDGE__;

  const summary = (times) => {
    const sorted = Array.from(times).sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    return {median: at(0.5), p95: at(0.95), p99: at(0.99), max: sorted[sorted.length - 1]};
  };

  await report({event: "ready"});
  await new Promise((resolve) => setTimeout(resolve, IDLE_MS));

  // Chunk i goes out when fewer than `width` are unanswered; its time is send to answer.
  for (const width of [1, 4]) {
    await step("direct-" + width, async () => {
      const chunk = randomBytes(CHUNK, 5);
      const ticket = await bridge().invoke("begin_download", {name: `direct-${width}.bin`, size: SIZE});
      const times = new Float64Array(SIZE / CHUNK);
      const inFlight = [];
      const settle = async () => {
        const {answer, i, sent} = inFlight.shift();
        const written = await answer;
        times[i] = performance.now() - sent;
        if (written !== CHUNK) throw new Error("write_download answered " + written);
      };
      const start = performance.now();
      for (let i = 0; i < times.length; i++) {
        const answer = bridge().invoke("write_download", chunk, {
          headers: {"x-corvale-save-token": ticket.token, "x-corvale-save-offset": String(i * CHUNK)},
        });
        answer.catch(() => {});
        inFlight.push({answer, i, sent: performance.now()});
        if (inFlight.length >= width) await settle();
      }
      while (inFlight.length) await settle();
      const written = performance.now();
      await bridge().invoke("finish_download", {token: ticket.token});
      return {bytes: SIZE, width, writeMs: written - start, finishMs: performance.now() - written,
              perChunk: summary(times)};
    });
  }

  const blob = bigBlob(SIZE / MiB, 11);

  // Reads the Blob in slices, `ahead` of them asked for at a time; files.js reads 4 MiB
  // slices two ahead. Small slices are slow to read: a part of the Blob gives their rate.
  for (const [slice, ahead, bytes] of [[CHUNK, 1, 128 * MiB], [MiB, 1, SIZE], [4 * MiB, 2, SIZE], [8 * MiB, 2, SIZE]]) {
    await step(`blob-read-${slice}-${ahead}`, async () => {
      const reads = [];
      let next = 0;
      const ask = () => {
        if (next >= bytes) return;
        reads.push(blob.slice(next, next + slice).arrayBuffer());
        next += slice;
      };
      const start = performance.now();
      for (let i = 0; i < ahead; i++) ask();
      let read = 0;
      while (reads.length) {
        read += (await reads.shift()).byteLength;
        ask();
      }
      if (read !== bytes) throw new Error("read " + read);
      return {bytes, slice, ahead, readMs: performance.now() - start};
    });
  }

  await step("script", async () => {
    const marks = {};
    // The first progress notice follows the first chunk; 100 % follows the last.
    const observer = new MutationObserver(() => {
      const percent = progressOf(notice());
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
