#!/usr/bin/python3
"""Reading a 32 MiB incoming file through the app: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_incoming.py $PWD/build/bridge-bench

The page (site/workbench/incoming-bench.js) reads the file handed over with --open-file
three times with desktop_incoming_chunk straight from the page, then three times through
the injected panel up to its hand-over. With BRIDGE_BENCH (the bench/ bridge-bench binary)
the bare extension channel's 64 KiB native-to-page rate is measured in the same run, and
the chunk road is set beside it (target: at least 0.9 of it).
"""
import os
import statistics
import sys

import harness
from bench_save import run_bare_channel
from test_incoming_files import make_file

MB = 1e6
SIZE = 32 * 1024 * 1024
TARGET = 0.9


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3]) + f" (1, 5, 15 min; {os.cpu_count()} logical processors)"


def run_reads():
    with harness.Session(root_file="workbench/incoming-bench.html") as s:
        path, _ = make_file(s.home, "bench.mp4", SIZE, "bench")
        s.launch_app(["--open-file", path])
        return s.wait_report({"event": "bench"}, timeout=900)


def bare_native_to_page(figures):
    """The bare channel's native-to-page MB/s (through the shared ring) from the bridge bench."""
    return (figures or {}).get("bare-down-ring")


def main():
    print(f"Machine load before: {load()}")
    report = run_reads()
    if "error" in report:
        print(f"bench failed: {report['error']}", file=sys.stderr)
        return 1
    rates = lambda times: [SIZE / MB / (ms / 1000) for ms in times]
    chunk = statistics.median(rates(report["bare"]))
    panel = statistics.median(rates(report["panel"]))
    print("Reading a 32 MiB incoming file (MB = 10^6 bytes; median of 3 rounds)")
    print(f"  desktop_incoming_chunk from the page, 512 × 64 KiB: {chunk:.1f} MB/s "
          f"(rounds: {', '.join(f'{r:.1f}' for r in rates(report['bare']))})")
    print(f"  through the panel up to the hand-over: {panel:.1f} MB/s "
          f"(rounds: {', '.join(f'{r:.1f}' for r in rates(report['panel']))})")
    if len(sys.argv) > 1:
        bare = bare_native_to_page(run_bare_channel(os.path.abspath(sys.argv[1])))
        if bare:
            verdict = "met" if chunk / bare >= TARGET else "NOT met"
            print(f"  bare extension channel, native to page, 64 KiB: {bare:.1f} MB/s; "
                  f"chunk road / bare = {chunk / bare:.3f}x (target >= {TARGET}x: {verdict})")
        else:
            print("  bridge bench failed")
    print(f"Machine load after: {load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
