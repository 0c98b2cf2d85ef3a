#!/usr/bin/python3
"""CPU cost of the appearance scene in the real app: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_scene.py [SECONDS] [THEME...]

A tool page of the stand-in service (site/workspace/bench.js) shows the scene of a theme in
a 1920 x 1080 window that has the keyboard focus; the web engine draws on the CPU. For each
state in turn (the scene moving, the scene paused by its motion box, and the page's own
background as the baseline) the web process's CPU time is read from /proc over SECONDS
(default 10), as a share of one core. The machine's load is printed beside the figures.
"""
import os
import sys
import time

import harness
import xwin

STATES = ("moving", "paused", "original")
# The engine composites and paints on the CPU (no GPU under Xvfb anyway).
SOFTWARE = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "LIBGL_ALWAYS_SOFTWARE": "1"}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def web_processes(app_pid):
    return [p for p in xwin.descendants(app_pid) if xwin.command_name(p).startswith("WebKitWebProces")]


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def measure(app_pid, seconds):
    """CPU share of one core per web process, and of the app process itself, over `seconds`."""
    pids = web_processes(app_pid) + [app_pid]
    before = {p: cpu_seconds(p) for p in pids}
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    return {p: 100 * (cpu_seconds(p) - before[p]) / elapsed for p in pids}


def run(theme, seconds):
    with harness.Session(root_file="workspace/start-bench.html", screen="1920x1080x24") as s:
        app = s.launch_app(env=SOFTWARE)
        window = s.wait_window("^Corvale Studio$")
        s.xdotool("windowmove", "--sync", window, "0", "0")
        s.xdotool("windowsize", "--sync", window, "1920", "1080")
        s.xdotool("windowfocus", "--sync", window)
        figures = {}
        for n, state in enumerate(STATES):
            report = s.wait_report({"event": "bench-state", "state": state}, timeout=60)
            time.sleep(6)  # settle: the state's first frames and the dialog's close, and the first seconds after the load
            figures[state] = (measure(app.pid, seconds), report["size"], load())
            if n + 1 < len(STATES):
                s.xdotool("key", "n")
        return figures


def main(argv):
    seconds = float(argv[0]) if argv else 10.0
    themes = argv[1:] or ["violet"]
    print(f"machine: {os.cpu_count()} logical processors; load before: {load()}")
    print(f"rendering: {' '.join(f'{k}={v}' for k, v in SOFTWARE.items())}")
    for theme in themes:
        figures = run(theme, seconds)
        print(f"\ntheme {theme}, {seconds:g} s per state (CPU as % of one core)")
        for state, (shares, size, machine_load) in figures.items():
            web = {p: v for p, v in shares.items() if xwin.command_name(p).startswith("WebKitWebProces")}
            busiest = max(web.values(), default=0.0)
            ui = [v for p, v in shares.items() if p not in web]
            print(f"  {state:<9} web process {busiest:6.1f} %   ui process {ui[0] if ui else 0:6.1f} %   "
                  f"viewport {size[0]}x{size[1]}   load {machine_load}")


if __name__ == "__main__":
    main(sys.argv[1:])
