#!/usr/bin/python3
"""CPU cost of the appearance scene in the real app, beside its baselines: prints figures,
asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_scene.py [ROUNDS] [SECONDS]

A tool page of the stand-in service (site/workspace/bench.js) shows the scene of the
"violet" theme in a 1920 x 1080 window that has the keyboard focus; the web engine draws on
the CPU. Four configurations alternate over ROUNDS rounds (default 5), each measured for
SECONDS (default 10) after a settling pause:
  moving    the application, the scene moving
  paused    the application, the scene paused by its motion box
  original  the application, the page's own background ("Use original")
  bare      a bare WebKitGTK window (scene-window, next to the application or at
            CORVALE_SCENE_WINDOW) showing the same page with only the appearance script
            and the kit it needs, painting by the application's render policy, the scene
            moving: what the engine itself costs for it
Each figure is the CPU time of the UI process (the application, or the bare window) and of
its web processes, in CPU seconds per minute, read from /proc; medians and ranges over the
rounds, with the machine's load at each measurement.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

import harness
import xwin

CONFIGS = ("moving", "paused", "original", "bare")
KEYS = {"moving": "m", "paused": "p", "original": "o"}
SETTLE = 4  # s: the dialog's close, the state's first frames
SIZE = ("1920", "1080")
# The engine paints on the CPU (no GPU under Xvfb anyway). Where it composites at all (the
# application and the bare window follow one render policy) it composites on the CPU too.
SOFTWARE = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1", "LIBGL_ALWAYS_SOFTWARE": "1"}
BARE_URL = f"{harness.SERVICE_ORIGINS[0]}/tools/ws/notes?scenario=bench&bare="


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def web_processes(ui_pid):
    return [p for p in xwin.descendants(ui_pid) if xwin.command_name(p).startswith("WebKitWebProces")]


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def measure(ui_pid, seconds):
    """(UI, web) CPU seconds per minute over `seconds`, and the load at the end."""
    web = web_processes(ui_pid)
    before = {p: cpu_seconds(p) for p in [ui_pid, *web]}
    started = time.monotonic()
    time.sleep(seconds)
    elapsed = time.monotonic() - started
    rate = {p: 60 * (cpu_seconds(p) - before[p]) / elapsed for p in before}
    return rate[ui_pid], sum(rate[p] for p in web), load()


def place(s, window):
    s.xdotool("windowmove", "--sync", window, "0", "0")
    s.xdotool("windowsize", "--sync", window, *SIZE)
    s.xdotool("windowfocus", "--sync", window)


def scene_window_binary():
    binary = os.environ.get("CORVALE_SCENE_WINDOW") or \
        os.path.join(os.path.dirname(os.path.abspath(os.environ["CORVALE_BIN"])), "scene-window")
    return binary if os.access(binary, os.X_OK) else None


def measure_bare(s, binary, seconds, launch):
    """One launch of the bare window, measured once its scene moves."""
    with open(os.path.join(s.logs, "scene-window.log"), "ab") as log:
        proc = subprocess.Popen([binary, f"{BARE_URL}{launch}", *SIZE], env={**s.env, **SOFTWARE}, cwd=s.home,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    try:
        place(s, s.wait_window("^Scene bench bare window$", timeout=60))
        s.wait_report({"event": "bench-bare", "launch": str(launch)}, timeout=60)
        time.sleep(SETTLE)
        return measure(proc.pid, seconds)
    finally:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=30)


def run(rounds, seconds, bare_binary):
    figures = {config: [] for config in CONFIGS}
    with harness.Session(root_file="workspace/start-bench.html", screen="1920x1080x24") as s:
        app = s.launch_app(env=SOFTWARE)
        window = s.wait_window("^Corvale Studio$")
        place(s, window)
        ready = s.wait_report({"event": "bench-ready"}, timeout=90)
        print(f"viewport {ready['size'][0]}x{ready['size'][1]}")
        seq = 0
        for n in range(rounds):
            for config in CONFIGS:
                if config == "bare":
                    if bare_binary:
                        figures[config].append(measure_bare(s, bare_binary, seconds, n))
                        s.xdotool("windowfocus", "--sync", window)
                    continue
                seq += 1
                s.xdotool("key", KEYS[config])
                s.wait_report({"event": "bench-state", "state": config, "seq": seq}, timeout=60)
                time.sleep(SETTLE)
                figures[config].append(measure(app.pid, seconds))
            print(f"  round {n + 1} of {rounds} done, load {load():.2f}", flush=True)
    return figures


def spread(values):
    return f"{statistics.median(values):6.2f} [{min(values):6.2f}-{max(values):6.2f}]"


def main(argv):
    rounds = int(argv[0]) if argv else 5
    seconds = float(argv[1]) if len(argv) > 1 else 10.0
    bare = scene_window_binary()
    print(f"machine: {os.cpu_count()} logical processors; load before: {load():.2f}")
    print(f"rendering: {' '.join(f'{k}={v}' for k, v in SOFTWARE.items())}; theme violet; 1920x1080, focused")
    if bare:
        policy = subprocess.run([bare, "--render-policy"], capture_output=True, text=True, check=True).stdout.strip()
        print(f"render policy of the application and the bare window: {policy}")
    else:
        print("no scene-window binary: the bare window is left out")
    figures = run(rounds, seconds, bare)
    print(f"\n{rounds} rounds of {seconds:g} s per configuration; CPU seconds per minute, median [min-max]")
    print(f"  {'':9} {'web process':>26} {'UI process':>26}   load")
    for config, runs in figures.items():
        if not runs:
            continue
        ui, web, loads = zip(*runs)
        print(f"  {config:9} {spread(web):>26} {spread(ui):>26}   {min(loads):.1f}-{max(loads):.1f}")


if __name__ == "__main__":
    main(sys.argv[1:])
