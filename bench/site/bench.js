// One suite per runSuite() call from the host, reported through the page's own bridge.
// The same page runs in the product's view and in the bare channel's view.
'use strict';

const CHUNK = 64 * 1024, TINY_CALLS = 1000, BULK_CALLS = 2048;
const chunk = new Uint8Array(CHUNK).map((_, i) => (i * 31) & 255);
const headers = { headers: { 'x-bench-token': 'bench' } };

const product = window.__CORVALE_BRIDGE__;
const bridge = product || window.__bare;
const calls = product ? {
  tiny: () => bridge.invoke('desktop_state'),
  up: () => bridge.invoke('write_download', chunk, headers),
  down: (i) => bridge.invoke('desktop_incoming_chunk', { id: 'bench', offset: i * CHUNK }),
  report: (result) => bridge.invoke('desktop_incoming_dismiss', { id: JSON.stringify(result) }),
} : {
  tiny: () => bridge.invoke('tiny'),
  up: () => bridge.invoke('up', chunk, headers),
  down: (i) => bridge.invoke('down', { id: 'bench', offset: i * CHUNK }),
  report: (result) => bridge.invoke('report', result),
};

async function tiny(n) {
  for (let i = 0; i < n; i++) await calls.tiny();
}

async function up(n) {
  for (let i = 0; i < n; i++) {
    const count = await calls.up();
    if (count !== CHUNK) throw `page→native: the native side counted ${count} bytes`;
  }
}

async function down(n) {
  for (let i = 0; i < n; i++) {
    const buffer = await calls.down(i);
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== CHUNK) throw 'native→page: not a 64 KiB ArrayBuffer';
  }
}

async function timedMs(load, n) {
  const start = performance.now();
  await load(n);
  return performance.now() - start;
}

const mbPerSecond = (n, ms) => (n * CHUNK / 1e6) / (ms / 1000);

window.runSuite = async () => {
  let result;
  try {
    await tiny(50); await up(32); await down(32);  // warm-up: JIT, worker threads
    const tinyMs = await timedMs(tiny, TINY_CALLS);
    const upMs = await timedMs(up, BULK_CALLS);
    const downMs = await timedMs(down, BULK_CALLS);
    result = { roundTripUs: tinyMs * 1000 / TINY_CALLS, upMBps: mbPerSecond(BULK_CALLS, upMs),
               downMBps: mbPerSecond(BULK_CALLS, downMs) };
  } catch (e) {
    result = { error: String(e) };
  }
  document.getElementById('log').textContent += JSON.stringify(result) + '\n';
  await calls.report(result).catch((e) => tellStandin(String(e)));
};

// The save road's bare counterparts (bridge-bench --save): 64 KiB page→native with 1 and
// 4 calls in flight, inside the message and through the page's shared ring, the ring with
// the save's checks and a write on one serial writer, the landed road's hops and copies;
// native→page inside the message and through the ring. In the product's view: native→page
// through the product's own bridge. Reports {figures: {name: MB/s}}.
const SAVE_CALLS = 8192;  // 512 MiB per load
const DOWN_CALLS = 4096;

// Sends `n` calls with at most `width` unanswered; each answer must be `expect`.
async function inFlight(send, n, width, expect) {
  const pending = [];
  for (let i = 0; i < n; i++) {
    pending.push(send(i));
    if (pending.length >= width) {
      const answer = await pending.shift();
      if (expect !== undefined && answer !== expect) throw `an answer was ${answer}, not ${expect}`;
    }
  }
  for (const answer of await Promise.all(pending)) {
    if (expect !== undefined && answer !== expect) throw `an answer was ${answer}, not ${expect}`;
  }
}

async function rate(send, n, width, expect) {
  await inFlight(send, 32, width, expect);  // warm-up
  const start = performance.now();
  await inFlight(send, n, width, expect);
  return mbPerSecond(n, performance.now() - start);
}

const isBytes = (buffer) => buffer instanceof ArrayBuffer && buffer.byteLength === CHUNK ? CHUNK : -1;

window.runSaveSuite = async () => {
  const figures = {};
  let result;
  try {
    if (product) {
      figures['product-down'] = await rate((i) => calls.down(i).then(isBytes), DOWN_CALLS, 1, CHUNK);
    } else {
      const bare = window.__bare;
      // Chunks with a save's headers, their offsets the bytes sent before them, into a new file.
      const saving = async (send) => {
        await bare.invoke('open-file');
        let offset = 0;
        return () => {
          const at = offset;
          offset += CHUNK;
          return send({ headers: { 'x-corvale-save-token': 'bench', 'x-corvale-save-offset': String(at) } })
            .catch(String);
        };
      };
      for (const width of [1, 4]) {
        figures[`bare-inline-${width}`] = await rate(() => bare.invoke('up', chunk, headers), SAVE_CALLS, width, CHUNK);
        figures[`bare-ring-${width}`] = await rate(() => bare.ring('up', chunk, headers), SAVE_CALLS, width, CHUNK);
        figures[`bare-ring-write-${width}`] = await rate(await saving((h) => bare.ring('write', chunk, h)),
                                                         SAVE_CALLS, width, CHUNK);
      }
      figures['bare-landed-1'] = await rate(await saving((h) => bare.invoke('landed', chunk, h)), SAVE_CALLS / 4, 1,
                                            CHUNK);
      figures['bare-down-inline'] = await rate((i) => calls.down(i).then(isBytes), DOWN_CALLS, 1, CHUNK);
      figures['bare-down-ring'] = await rate((i) => bare.ring('down', { id: 'bench', offset: i * CHUNK }).then(isBytes),
                                             DOWN_CALLS, 1, CHUNK);
      await bare.invoke('close-file');
    }
    result = { figures };
  } catch (e) {
    result = { error: String(e) };
  }
  document.getElementById('log').textContent += JSON.stringify(result) + '\n';
  await calls.report(result).catch((e) => tellStandin(String(e)));
};

// A page that cannot reach its host says why to the stand-in, which logs it.
const tellStandin = (error) =>
  fetch('/__report', { method: 'POST', body: JSON.stringify({ page: location.href, bridge: !!bridge, error }) });

if (bridge) calls.report({ ready: true }).catch((e) => tellStandin(String(e)));
else tellStandin('no bridge in this view');
