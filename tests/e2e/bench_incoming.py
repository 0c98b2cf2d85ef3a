#!/usr/bin/python3
"""Reading a 32 MiB incoming file through the app: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_incoming.py

The page (site/workbench/incoming-bench.js) reads the file handed over with --open-file over
5 rounds that alternate which goes first:
  - product: the injected panel's read up to its hand-over, with its percentage renewed
    after every chunk;
  - baseline: desktop_incoming_chunk called straight from the page, one chunk at a time, into
    one buffer of the file's size, made into a File as the panel does.
Every read's bytes are checked against the file (SHA-256). The machine's load is printed at
the start and at the end: ratios taken in one run hold under load, absolute rates do not.
The bridge bench (bench/run-bench.sh) sets the chunk road beside a bare extension channel.
"""
import os
import statistics
import sys

import harness
from test_incoming_files import make_file

MB = 1e6
SIZE = 32 * 1024 * 1024
TARGET = 0.85


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def spread(values):
    return f"{statistics.median(values):7.1f}  ({min(values):.1f}–{max(values):.1f})"


def main():
    start_load = load()
    with harness.Session(root_file="workbench/incoming-bench.html") as s:
        path, digest = make_file(s.home, "bench.mp4", SIZE, "bench")
        s.launch_app(["--open-file", path])
        report = s.wait_report({"event": "bench"}, timeout=900)
    if "error" in report:
        print(f"bench failed: {report['error']}", file=sys.stderr)
        return 1
    rate = lambda read: SIZE / MB / (read["ms"] / 1000)
    print(f"Reading a 32 MiB incoming file, MB = 10^6 bytes; {os.cpu_count()} processors; load average "
          f"(1, 5, 15 min) {start_load} at the start, {load()} at the end")
    print(f"  {'round':<7}{'baseline: chunks from the page':>32}{'product: the panel':>21}{'product/baseline':>18}")
    rates = {"direct": [], "panel": []}
    ratios = []
    checks = []
    for i, r in enumerate(report["rounds"]):
        d, p = rate(r["direct"]), rate(r["panel"])
        rates["direct"].append(d)
        rates["panel"].append(p)
        ratios.append(p / d)
        checks += [r["direct"]["sha256"] == digest, r["panel"]["sha256"] == digest]
        print(f"  {i + 1:<7}{d:>27.1f} MB/s{p:>16.1f} MB/s{p / d:>17.2f}×")
    print(f"  median (range): baseline {spread(rates['direct'])} MB/s; product {spread(rates['panel'])} MB/s")
    ratio = statistics.median(ratios)
    print(f"  product/baseline: median {ratio:.2f}× ({min(ratios):.2f}–{max(ratios):.2f}×); target ≥ {TARGET:.2f}×: "
          f"{'met' if ratio >= TARGET else 'NOT met'}")
    print(f"  bytes read (SHA-256): {sum(checks)} of {len(checks)} reads match the file")
    return 0 if all(checks) else 1


if __name__ == "__main__":
    sys.exit(main())
