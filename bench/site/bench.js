// One load per runLoad(name) call from the host, reported through the page's own bridge.
// The same page runs in the product's view and in the bare channel's view, and each load
// does the same on both sides, with 64 KiB bodies or answers in a slot of the page's
// shared ring:
//   tiny: a call answered at once with null (the bridge alone, both sides);
//   up:   64 KiB page→native chunks of a save, 4 in flight, each carrying the save's token
//         and offset headers, checked and written to a file at that offset on one serial
//         writer: in the product the real save road (begin_download with the save dialog,
//         write_download, finish_download), in the bare channel its checks and pwrite;
//   down: 64 KiB native→page, one at a time: in the product the real desktop_incoming_chunk
//         of a file handed over with --open-file (read from the file on a worker), in the
//         bare channel a chunk answered at once from memory.
'use strict';

const CHUNK = 64 * 1024, TINY_CALLS = 1000, UP_CALLS = 2048, DOWN_CALLS = 2048, UP_WIDTH = 4;
const chunk = new Uint8Array(CHUNK).map((_, i) => (i * 31) & 255);
const saveHeaders = (token, offset) => ({ headers: { 'x-corvale-save-token': token, 'x-corvale-save-offset': String(offset) } });

const product = window.__CORVALE_BRIDGE__;
const bridge = product || window.__bare;
let saves = 0;

const calls = product ? {
  tiny: () => bridge.invoke('desktop_state'),
  // Returns the send function of a new save and the function that ends it.
  save: async (bytes) => {
    const ticket = await bridge.invoke('begin_download', { name: `bench-${++saves}.bin`, size: bytes });
    if (!ticket || typeof ticket.token !== 'string') throw 'begin_download gave no ticket';
    return { send: (offset) => bridge.invoke('write_download', chunk, saveHeaders(ticket.token, offset)),
             end: () => bridge.invoke('finish_download', { token: ticket.token }) };
  },
  // Returns the read function of the file that waits.
  incoming: async () => {
    const [file] = await bridge.invoke('desktop_incoming_files', {});
    if (!file) throw 'no incoming file';
    return (i) => bridge.invoke('desktop_incoming_chunk', { id: file.id, offset: (i * CHUNK) % file.size });
  },
  report: (result) => bridge.invoke('desktop_incoming_dismiss', { id: JSON.stringify(result) }),
} : {
  tiny: () => bridge.invoke('tiny'),
  save: async () => {
    await bridge.invoke('open-file');
    return { send: (offset) => bridge.ring('write', chunk, saveHeaders('bench', offset)),
             end: () => bridge.invoke('close-file') };
  },
  incoming: async () => (i) => bridge.ring('down', { id: 'bench', offset: i * CHUNK }),
  report: (result) => bridge.invoke('report', result),
};

async function tiny(n) {
  for (let i = 0; i < n; i++) await calls.tiny();
}

// The chunks of one save, with at most `width` unanswered; each answer must be its length.
async function up(n, width) {
  const { send, end } = await calls.save(n * CHUNK);
  const pending = [];
  const settle = async () => {
    const count = await pending.shift();
    if (count !== CHUNK) throw `page→native: the native side counted ${count} bytes`;
  };
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const answer = send(i * CHUNK);
    answer.catch(() => {});
    pending.push(answer);
    if (pending.length >= width) await settle();
  }
  while (pending.length) await settle();
  const ms = performance.now() - start;
  await end();
  return ms;
}

async function down(n) {
  const read = await calls.incoming();
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const buffer = await read(i);
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== CHUNK) throw 'native→page: not a 64 KiB ArrayBuffer';
  }
  return performance.now() - start;
}

async function timedMs(load, n) {
  const start = performance.now();
  await load(n);
  return performance.now() - start;
}

const mbPerSecond = (n, ms) => (n * CHUNK / 1e6) / (ms / 1000);

// Each load's figure: µs per tiny call, MB/s for the others.
const loads = {
  tiny: async () => (await timedMs(tiny, TINY_CALLS)) * 1000 / TINY_CALLS,
  up: async () => mbPerSecond(UP_CALLS, await up(UP_CALLS, UP_WIDTH)),
  down: async () => mbPerSecond(DOWN_CALLS, await down(DOWN_CALLS)),
};
let warm = false;

window.runLoad = async (name) => {
  let result;
  try {
    if (!warm) { await tiny(50); await down(32); warm = true; }  // JIT, worker threads
    result = { load: name, value: await loads[name]() };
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
