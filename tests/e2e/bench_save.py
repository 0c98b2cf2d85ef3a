#!/usr/bin/python3
"""Save throughput of 1 GiB through the real app: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_save.py [BRIDGE_BENCH]

The page (site/scenarios/save-bench.js) saves 1 GiB three ways: the save commands called
straight from the page with one reused 64 KiB array ("bare": bridge + native write), the
Blob alone read in 64 KiB and 1 MiB slices, and saveBlob of files.js ("script").
`perf trace` (system-wide: threads the app starts later are missed with -p) times every
64 KiB pwrite64; the process that made the most of them is the app. So the native write's
share of a chunk's round trip shows beside the page's figures.
With BRIDGE_BENCH (the bench/ bridge-bench binary, built with -DCORVALE_BUILD_BENCH=ON),
the bare extension channel's 64 KiB page→native rate is measured in the same run.
"""
import os
import re
import signal
import statistics
import subprocess
import sys

import harness
from test_saving import PortalFeeder

MB = 1e6
GiB = 1 << 30
CHUNK = 65536
STEPS = ("bare", f"blob-read-{CHUNK}", "blob-read-1048576", "script")
# The first dialog answers late, so that perf is surely tracing before the first chunk.
FIRST_ANSWER_DELAY = 3.0
BENCH_SITE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "site")


def pwrite_runs(path):
    """Durations in ms of the busiest writer's full-chunk pwrite64 calls, one list per file
    written from offset 0 (perf leaves out a zero pos)."""
    by_process = {}
    pattern = re.compile(r"\(\s*([\d.]+) ms\): (\S+)/\d+ pwrite64\((.*count: 65536.*)\)\s+= 65536")
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = pattern.search(line)
            if m:
                pos = re.search(r"pos: (\d+)", m.group(3))
                by_process.setdefault(m.group(2), []).append((int(pos.group(1)) if pos else 0, float(m.group(1))))
    calls = max(by_process.values(), key=len, default=[])
    runs = []
    for pos, ms in calls:
        if pos == 0 or not runs:
            runs.append([])
        runs[-1].append(ms)
    return runs


def describe_us(times_ms):
    ordered = sorted(times_ms)
    at = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))] * 1000
    return (f"mean {statistics.fmean(times_ms) * 1000:.1f} µs, median {at(0.5):.1f} µs, "
            f"p95 {at(0.95):.1f} µs, p99 {at(0.99):.1f} µs, max {ordered[-1] * 1000:.1f} µs")


def rate(nbytes, ms):
    return nbytes / MB / (ms / 1000)


def run_saves():
    with harness.Session(root_file="scenarios/save-bench.html", portal={"answer": "cancel"}) as s:
        folder = os.path.join(s.home, "Bench")
        os.makedirs(folder)
        feeder = PortalFeeder(s, [{"answer": "path", "path": os.path.join(folder, "bare.bin")},
                                  {"answer": "path", "path": os.path.join(folder, "script.bin")}])
        s.script_portal(answer="path", path=os.path.join(folder, "bare.bin"), delay=FIRST_ANSWER_DELAY)
        trace_path = os.path.join(s.logs, "perf-trace.txt")
        with open(os.path.join(s.logs, "perf.log"), "wb") as perf_log:
            perf = subprocess.Popen(["perf", "trace", "-a", "-e", "pwrite64", "-o", trace_path],
                                    stdin=subprocess.DEVNULL, stdout=perf_log, stderr=perf_log)
        feeder.start()
        s.launch_app()
        try:
            reports = {name: s.wait_report({"event": name}, timeout=1800) for name in STEPS}
        finally:
            feeder.stop()
            perf.send_signal(signal.SIGINT)
            perf.wait(60)
        sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in sorted(os.listdir(folder))}
        return reports, sizes, pwrite_runs(trace_path)


def run_bare_channel(binary):
    """The bench/ bridge bench in its own session; its printed table, or None."""
    with harness.Session(site=BENCH_SITE) as s:
        proc = s.launch_app(["https://www.corvale.app/bench.html"], binary=binary)
        try:
            code = proc.wait(900)
        except subprocess.TimeoutExpired:
            code = None
        out, _ = s.app_output(proc)
    return out if code == 0 else None


def main():
    reports, sizes, runs = run_saves()
    for name, report in reports.items():
        if "error" in report:
            print(f"{name}: failed: {report['error']}", file=sys.stderr)
            return 1
    bare, read64, read1m, script = (reports[n] for n in STEPS)
    bare_rate = rate(GiB, bare["writeMs"])
    script_rate = rate(script["writtenInWindow"], script["writeMs"])
    chunks = GiB // CHUNK
    print("Save of 1 GiB through the app (MB = 10^6 bytes; the page's clock ticks in whole ms)")
    print(f"  saved files: {sizes}")
    print(f"  bare (page -> bridge -> write_download, one reused 64 KiB array): {bare_rate:.1f} MB/s; "
          f"round trip per chunk mean {bare['writeMs'] / chunks * 1000:.0f} µs, "
          f"p95 {bare['perChunk']['p95'] * 1000:.0f} µs; finish (flush + move) {bare['finishMs']:.0f} ms")
    for r in (read64, read1m):
        print(f"  Blob read alone, {r['slice'] // 1024} KiB slices: {rate(GiB, r['readMs']):.1f} MB/s; "
              f"per read mean {r['readMs'] / (GiB // r['slice']) * 1000:.0f} µs")
    print(f"  script (saveBlob through files.js): {script_rate:.1f} MB/s while writing "
          f"({script_rate / bare_rate:.2f}x bare); finish {script['finishMs']:.0f} ms; "
          f"whole save incl. dialog {script['totalMs'] / 1000:.1f} s")
    if len(runs) == 2:
        for name, run in zip(("bare", "script"), runs):
            print(f"  native pwrite64 per 64 KiB chunk, {name} ({len(run)} calls): {describe_us(run)}")
        share = statistics.fmean(runs[0]) / (bare["writeMs"] / chunks)
        print(f"  native write's share of a bare chunk's round trip (means): {share * 100:.1f} %")
    else:
        print(f"  perf trace: {len(runs)} runs of full-chunk pwrite64 found, expected 2: no native write figure")
    if len(sys.argv) > 1:
        table = run_bare_channel(os.path.abspath(sys.argv[1]))
        print(table if table else "bridge bench failed", end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
