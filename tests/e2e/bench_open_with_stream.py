#!/usr/bin/python3
"""The running app while applications are installed for the user one after another, with
"Open with" on beside the same with it off, in one run: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_open_with_stream.py [ROUNDS]

The system's applications folder holds 2,000 applications, as in bench_open_with_idle.py.
Each round (1 unless told; a round takes about three minutes) launches the app twice, the
one going first alternating:
  - product: the entry on (the page turns it on), so that GLib's notices lead to
    follow-ups;
  - baseline: the entry off (desktop_services_check turns it off before the launch).
Once the app has started and its start-up follow-up is over, for 60 s: an application is
installed in the user's applications folder about every 0.9 s as an installer script does
(its entry written, then update-desktop-database run on that folder, which rewrites the
folder's cache, ours too), the same install made in a twin home that is never turned on,
and a settings file saved in ~/.config 10 times a second (as in bench_open_with_idle.py).
Printed for each launch:
  - plans: the follow-ups that asked GIO, counted by the views of the user's data folder
    that each makes in the runtime folder (inotify tells of them, as FolderWatch in
    test_open_with.py counts them), during the stream and after it;
  - the app's CPU time over the stream: user and system time of the app and of every
    process under it, GIO's helpers that ended included;
  - with the entry on, the time from the stream's end until GIO answers for every accepted
    type as in the twin (asked of a new process each time, every 0.1 s at most).
The machine's load is printed at the start and at the end: ratios taken in one run hold
under load, absolute times do not.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

import harness
from bench_open_with_idle import (APPLICATIONS, SAVE_EVERY_S, cpu_seconds, install_system_apps, load, reach_figure,
                                  spread, start_app, turn_off, twin_home, until_as_in_the_twin_since)
from test_open_with import OPEN_WITH_TYPES, FolderWatch, desktop_entry

STREAM_S = 60.0
INSTALL_EVERY_S = 0.9


def user_install(s, homes, i):
    """Application number `i` installed in each home's applications folder (the folder and
    the variables that make the home), its cache rebuilt there."""
    name = f"org.example.UserApp{i:03d}.desktop"
    types = (OPEN_WITH_TYPES[i % len(OPEN_WITH_TYPES)], OPEN_WITH_TYPES[(i * 5 + 1) % len(OPEN_WITH_TYPES)],
             f"application/x-user-{i}")
    for apps, env in homes:
        with open(os.path.join(apps, name), "w", encoding="utf-8") as f:
            f.write(desktop_entry(name, sorted(set(types))))
        subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT,
                       env={**s.env, **env})


def stream(s, twin):
    """STREAM_S of installs (in this home and the twin, one every INSTALL_EVERY_S) and of
    saves in ~/.config (one every SAVE_EVERY_S): the installs and the stream's length."""
    homes = ((os.path.join(s.data_home, "applications"), {}),
             (os.path.join(twin["XDG_DATA_HOME"], "applications"), twin))
    settings = os.path.join(s.config_home, "bench-editor.conf")
    start = time.monotonic()
    installs = saves = 0
    while True:
        next_install, next_save = start + installs * INSTALL_EVERY_S, start + saves * SAVE_EVERY_S
        if min(next_install, next_save) >= start + STREAM_S:
            return installs, time.monotonic() - start
        pause = min(next_install, next_save) - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        if next_install <= next_save:
            user_install(s, homes, installs)
            installs += 1
        else:
            with open(settings + ".tmp", "w", encoding="utf-8") as f:
                f.write(f"[Editor]\nsaved={saves}\nrecent=/home/user/notes-{saves % 7}.txt\n")
            os.replace(settings + ".tmp", settings)
            saves += 1


def empty(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))


def one_launch(s, on):
    """The app launched with the entry on or off, and the stream: the plans during it and
    after it, the app's CPU seconds over it, the installs, the stream's length and (on) the
    figures of its end until GIO answers as in the twin."""
    shutil.rmtree(os.path.join(s.root, "twin"), ignore_errors=True)
    twin = twin_home(s)
    app = start_app(s, on)
    with FolderWatch(s.runtime_dir) as views:
        before = cpu_seconds(app.pid)
        installs, length = stream(s, twin)
        used = cpu_seconds(app.pid) - before
        planned = len(views.made())
        reach = until_as_in_the_twin_since(s, twin, time.monotonic()) if on else None
        planned_after = len(views.made()) - planned
    if app.poll() is not None:
        raise RuntimeError(f"the app ended: {s.app_output(app)}")
    app.terminate()
    app.wait(harness.DEFAULT_TIMEOUT)
    # The next launch starts from a home with none of these installs, the entry off.
    turn_off(s)
    empty(os.path.join(s.data_home, "applications"))
    return planned, planned_after, used, installs, length, reach


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 1
    start_load = load()
    with harness.Session(root_file="quit/turn-on.html") as s:
        install_system_apps(s)
        figures = {"product": [], "baseline": []}
        reaches = []
        print(f"\"Open with\" while an application is installed for the user every {INSTALL_EVERY_S:g} s "
              f"(update-desktop-database run on their folder) and a settings file is saved in ~/.config every "
              f"{SAVE_EVERY_S:g} s, for {STREAM_S:g} s; {APPLICATIONS} applications in the system's folder; "
              f"{os.cpu_count()} processors")
        print(f"  {'round':<7}{'launch':<10}{'plans':>7}{'after':>7}{'app CPU s':>11}{'installs':>10}"
              f"{'stream s':>10}{'stream end → as in the twin':>31}")
        for r in range(rounds):
            for on in ((True, False) if r % 2 == 0 else (False, True)):
                planned, planned_after, used, installs, length, reach = one_launch(s, on)
                figures["product" if on else "baseline"].append((planned, used))
                figure = reach_figure(reach, reaches, " (at the first ask)")
                print(f"  {r + 1:<7}{'product' if on else 'baseline':<10}{planned:>7}{planned_after:>7}"
                      f"{used:>11.2f}{installs:>10}{length:>10.1f}{figure:>31}")
    product = [used for _, used in figures["product"]]
    baseline = [used for _, used in figures["baseline"]]
    print(f"  plans during the stream, median (range): product "
          f"{spread([planned for planned, _ in figures['product']])}; baseline "
          f"{spread([planned for planned, _ in figures['baseline']])}")
    print(f"  app CPU seconds over the stream, median (range): product {spread(product, ' s')}; "
          f"baseline {spread(baseline, ' s')}; product − baseline "
          f"{statistics.median(product) - statistics.median(baseline):.2f} s")
    if reaches:
        print(f"  the stream's end, until GIO answers as in the twin: median (range) {spread(reaches, ' s')}")
    print(f"  load average (1, 5, 15 min): {start_load} at the start, {load()} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
