#!/usr/bin/python3
"""A page's 1 GiB save through files.js beside the save commands called straight from the
page, in one run: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_save.py

The app (site/scenarios/save-bench.js) saves 1 GiB per save, over 4 rounds that alternate
which goes first:
  - product: saveBlob of files.js on a 1 GiB Blob, the real road with its progress notice;
  - baseline: begin_download, write_download with one reused 64 KiB array and 4 chunks in
    flight, finish_download, straight from the page (the bridge and the native road only).
Both are timed from the call that opens the save dialog to the saved file (the fake portal
answers at once). Every saved file is checked against the bytes sent (SHA-256), then
removed. The app's resident memory is sampled all along: idle before the first save,
highest during the saves. The machine's load is printed at the start, at each save and at
the end: ratios taken in one run hold under load, absolute rates do not.
"""
import hashlib
import os
import statistics
import sys
import threading
import time

import harness

MB = 1e6
MiB = 1 << 20
GiB = 1 << 30
CHUNK = 65536
ROUNDS = 4  # as save-bench.js has it
TARGET = 0.85
MEMORY_TARGET_MIB = 16
SAMPLE_S = 0.05
IDLE_S = 1.0  # the page waits 1.5 s after "ready" before its first save


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class MemorySampler(threading.Thread):
    """The resident size of one process, every SAMPLE_S, with the time of each sample."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.samples, self.done = pid, [], threading.Event()

    def run(self):
        while not self.done.is_set():
            value = rss_kib(self.pid)
            if value is not None:
                self.samples.append((time.monotonic(), value))
            time.sleep(SAMPLE_S)

    def stop(self):
        self.done.set()
        self.join(5)

    def between(self, start, end):
        return [v for t, v in self.samples if start <= t <= end]


def xorshift_bytes(size, seed):
    """The bytes of save-lib.js's randomBytes(size, seed)."""
    out = bytearray(size)
    x = seed or 1
    for i in range(size):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def repeated_digest(part, times):
    digest = hashlib.sha256()
    for _ in range(times):
        digest.update(part)
    return digest.hexdigest()


def file_digest(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while block := f.read(8 * MiB):
            digest.update(block)
    return digest.hexdigest()


def save_order(rounds):
    for r in range(ROUNDS):
        for side in (("direct", "script") if r % 2 == 0 else ("script", "direct")):
            yield f"{side}-{r}"


def run_saves():
    steps = list(save_order(ROUNDS))
    with harness.Session(root_file="scenarios/save-bench.html", portal={"answer": "cancel"}) as s:
        folder = os.path.join(s.home, "Bench")
        os.makedirs(folder)
        s.script_portal(queue=[{"answer": "path", "path": os.path.join(folder, f"{n}.bin")} for n in steps])
        app = s.launch_app()
        sampler = MemorySampler(app.pid)
        sampler.start()
        try:
            s.wait_report({"event": "ready"}, timeout=120)
            ready = time.monotonic()
            reports = {}
            for name in steps:
                reports[name] = s.wait_report({"event": name}, timeout=900)
                reports[name]["load"] = load()
            ended = time.monotonic()
        finally:
            sampler.stop()
        idle = sampler.between(ready, ready + IDLE_S)
        busy = sampler.between(ready + IDLE_S, ended)
        memory = (sorted(idle)[len(idle) // 2] if idle else None, max(busy) if busy else None)
        expected = {"direct": repeated_digest(xorshift_bytes(CHUNK, 5), GiB // CHUNK),
                    "script": repeated_digest(xorshift_bytes(MiB, 11), GiB // MiB)}
        checks = {}
        for name in steps:
            path = os.path.join(folder, f"{name}.bin")
            if not os.path.exists(path):
                checks[name] = "missing"
                continue
            size = os.path.getsize(path)
            checks[name] = ("ok" if size == GiB and file_digest(path) == expected[name.split("-")[0]]
                            else f"WRONG ({size} bytes)")
            os.remove(path)
        return reports, checks, memory


def rate(nbytes, ms):
    return nbytes / MB / (ms / 1000)


def spread(values):
    return f"{statistics.median(values):7.1f}  ({min(values):.1f}–{max(values):.1f})"


def main():
    start_load = load()
    reports, checks, (idle_kib, peak_kib) = run_saves()
    end_load = load()
    failed = [f"{name}: {r['error']}" for name, r in reports.items() if "error" in r]
    if failed:
        print("\n".join(failed), file=sys.stderr)
        return 1

    print(f"Save bench, 1 GiB per save, MB = 10^6 bytes; {os.cpu_count()} processors; load average "
          f"(1, 5, 15 min) {start_load} at the start, {end_load} at the end")
    print(f"  {'round':<7}{'baseline: direct, 4 in flight':>32}{'product: saveBlob':>20}{'product/baseline':>18}"
          f"   load at the product's save")
    totals = {"direct": [], "script": []}
    windows = {"direct": [], "script": []}
    ratios = []
    for r in range(ROUNDS):
        direct, script = reports[f"direct-{r}"], reports[f"script-{r}"]
        d, p = rate(GiB, direct["totalMs"]), rate(GiB, script["totalMs"])
        totals["direct"].append(d)
        totals["script"].append(p)
        windows["direct"].append(rate(direct["writeBytes"], direct["writeMs"]))
        windows["script"].append(rate(script["writeBytes"], script["writeMs"]))
        ratios.append(p / d)
        print(f"  {r + 1:<7}{d:>27.1f} MB/s{p:>15.1f} MB/s{p / d:>17.2f}×   {script['load']}")
    print(f"  median (range), dialog to saved file:   baseline {spread(totals['direct'])} MB/s;"
          f" product {spread(totals['script'])} MB/s")
    print(f"  median (range), chunks alone:           baseline {spread(windows['direct'])} MB/s;"
          f" product {spread(windows['script'])} MB/s")
    ratio = statistics.median(ratios)
    print(f"  product/baseline: median {ratio:.2f}× ({min(ratios):.2f}–{max(ratios):.2f}×); target ≥ {TARGET:.2f}×: "
          f"{'met' if ratio >= TARGET else 'NOT met'}")
    print(f"  saved bytes (SHA-256): {', '.join(f'{n} {c}' for n, c in checks.items())}")
    if idle_kib and peak_kib:
        growth = (peak_kib - idle_kib) / 1024
        print(f"  app memory: idle {idle_kib / 1024:.1f} MiB, highest during the saves {peak_kib / 1024:.1f} MiB "
              f"(+{growth:.1f} MiB; target ≤ {MEMORY_TARGET_MIB} MiB: "
              f"{'met' if growth <= MEMORY_TARGET_MIB else 'NOT met'})")
    return 0 if all(c == "ok" for c in checks.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
