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

// A page that cannot reach its host says why to the stand-in, which logs it.
const tellStandin = (error) =>
  fetch('/__report', { method: 'POST', body: JSON.stringify({ page: location.href, bridge: !!bridge, error }) });

if (bridge) calls.report({ ready: true }).catch((e) => tellStandin(String(e)));
else tellStandin('no bridge in this view');
