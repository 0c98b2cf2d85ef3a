#!/usr/bin/python3
"""The save road beside its bare counterparts, in one run: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_save.py $PWD/build/bridge-bench

1. The app (site/scenarios/save-bench.js) saves 1 GiB with the save commands called straight
   from the page (one reused 64 KiB array; 1, then 4 chunks in flight), reads a 1 GiB Blob
   the way files.js reads it (and in other slices), and saves that Blob through saveBlob of
   files.js. The app's resident memory is sampled all along: idle before the first save,
   highest during the saves.
2. The bridge bench (bench/, `bridge-bench --save`) measures the bare extension channel in its
   own session: 64 KiB page→native answered at once (inside the message and through the
   shared ring, 1 and 4 in flight), the ring with the save's checks and pwrite on one serial
   writer, the landed road's hops and copies, and native→page bytes, bare and through the
   product's bridge.
The machine's load is printed at the start and at the end: compare runs on a quiet machine.
"""
import os
import subprocess
import sys
import threading
import time

import harness
from test_saving import PortalFeeder

MB = 1e6
MiB = 1 << 20
GiB = 1 << 30
CHUNK = 65536
FILES_JS_READ = "blob-read-4194304-2"
READS = ("blob-read-65536-1", "blob-read-1048576-1", FILES_JS_READ, "blob-read-8388608-2")
STEPS = ("direct-1", "direct-4", *READS, "script")
BENCH_SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "site")
SAMPLE_S = 0.05
IDLE_S = 1.0  # the page waits 1.5 s after "ready" before its first save


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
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


def run_saves():
    with harness.Session(root_file="scenarios/save-bench.html", portal={"answer": "cancel"}) as s:
        folder = os.path.join(s.home, "Bench")
        os.makedirs(folder)
        feeder = PortalFeeder(s, [{"answer": "path", "path": os.path.join(folder, n)}
                                  for n in ("direct-1.bin", "direct-4.bin", "script.bin")])
        feeder.start()
        app = s.launch_app()
        sampler = MemorySampler(app.pid)
        sampler.start()
        try:
            s.wait_report({"event": "ready"}, timeout=120)
            ready = time.monotonic()
            reports = {name: s.wait_report({"event": name}, timeout=1800) for name in STEPS}
            ended = time.monotonic()
        finally:
            feeder.stop()
            sampler.stop()
        idle = sampler.between(ready, ready + IDLE_S)
        busy = sampler.between(ready + IDLE_S, ended)
        sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}
        memory = (sorted(idle)[len(idle) // 2] if idle else None, max(busy) if busy else None)
        return reports, sizes, memory


def run_bare_channel(binary):
    """The bridge bench's save figures from its own session: {name: MB/s}, or None."""
    with harness.Session(site=BENCH_SITE) as s:
        proc = s.launch_app(["--save", "https://www.corvale.app/bench.html"], binary=binary)
        try:
            code = proc.wait(900)
        except subprocess.TimeoutExpired:
            code = None
        out, err = s.app_output(proc)
    if code != 0:
        print(f"bridge bench failed ({code}):\n{err}", file=sys.stderr)
        return None
    figures = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "figure":
            figures[parts[1]] = float(parts[2])
    return figures


def rate(nbytes, ms):
    return nbytes / MB / (ms / 1000)


def line(label, value, base=None, base_label="", target=None):
    text = f"  {label:<58}{value:9.1f} MB/s"
    if base:
        ratio = value / base
        text += f"   {ratio:6.2f}× {base_label}"
        if target is not None:
            text += f" (target ≥ {target:.2f}×: {'met' if ratio >= target else 'NOT met'})"
    print(text)


def main():
    start_load = load()
    reports, sizes, (idle_kib, peak_kib) = run_saves()
    for name, report in reports.items():
        if "error" in report:
            print(f"{name}: failed: {report['error']}", file=sys.stderr)
            return 1
    bare = run_bare_channel(os.path.abspath(sys.argv[1])) if len(sys.argv) > 1 else None
    end_load = load()

    direct = {w: rate(GiB, reports[f"direct-{w}"]["writeMs"]) for w in (1, 4)}
    reads = {n: rate(reports[n]["bytes"], reports[n]["readMs"]) for n in READS}
    script = reports["script"]
    script_rate = rate(script["writtenInWindow"], script["writeMs"])

    print(f"Save road bench, MB = 10^6 bytes; {os.cpu_count()} processors; "
          f"load average {start_load} at the start, {end_load} at the end")
    print(f"  saved files: {sizes}")
    if bare:
        print("Bare extension channel, 64 KiB page→native (bridge bench):")
        for name, label in (("bare-inline", "inside the message, answered at once"),
                            ("bare-ring", "shared ring, answered at once"),
                            ("bare-ring-write", "shared ring, checks and pwrite on one serial writer")):
            for width in (1, 4):
                line(f"{label}, {width} in flight", bare[f"{name}-{width}"])
        line("the landed road's hops and copies, 1 in flight", bare["bare-landed-1"])
    print("The app, 1 GiB:")
    for width in (1, 4):
        base = bare and bare.get(f"bare-ring-write-{width}")
        line(f"direct write_download, {width} in flight", direct[width], base, "bare ring + write",
             0.8 if width == 4 else None)
    if bare:
        line("direct write_download, 4 in flight, against the landed road", direct[4], bare["bare-landed-1"],
             "landed road", 5.0)
    for name in READS:
        r = reports[name]
        line(f"page Blob read, {r['slice'] // 1024} KiB slices, {r['ahead']} ahead", reads[name])
    line("files.js saveBlob", script_rate, reads[FILES_JS_READ], "its Blob read", 0.85)
    print(f"  whole saveBlob incl. dialog {script['totalMs'] / 1000:.1f} s; finish {script['finishMs']:.0f} ms")
    if bare:
        print("Native→page 64 KiB (bridge bench):")
        line("bare channel, inside the message", bare["bare-down-inline"])
        line("bare channel, shared ring", bare["bare-down-ring"])
        line("product bridge (desktop_incoming_chunk's road)", bare["product-down"], bare["bare-down-ring"],
             "bare ring", 0.8)
    if idle_kib and peak_kib:
        growth = (peak_kib - idle_kib) / 1024
        print(f"App memory: idle {idle_kib / 1024:.1f} MiB, highest during the saves {peak_kib / 1024:.1f} MiB "
              f"(+{growth:.1f} MiB; target ≤ 16 MiB: {'met' if growth <= 16 else 'NOT met'})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
