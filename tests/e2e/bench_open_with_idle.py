#!/usr/bin/python3
"""The running app while another program saves its settings in ~/.config 10 times a second,
with "Open with" on beside the same with it off, in one run: prints figures, asserts nothing.

From the source tree, as root (the e2e network sandbox):
    CORVALE_BIN=$PWD/build/corvale-studio CORVALE_E2E_WORK=$PWD/build/e2e \\
        tests/e2e/sandbox.sh /usr/bin/python3 tests/e2e/bench_open_with_idle.py [ROUNDS]

The system's applications folder holds 2,000 applications (generated desktop entries, its
cache made by update-desktop-database). Each round (3 unless told) launches the app twice,
the one going first alternating:
  - product: the entry on (the page turns it on), so that GLib's notices of the folders it
    watches, ~/.config among them, lead to follow-ups;
  - baseline: the entry off (desktop_services_check turns it off before the launch), a page
    that does nothing.
Once the app has started and its start-up follow-up is over, another program saves a settings
file in ~/.config 300 times in 30 s (written to a temporary name, then renamed over it, as
programs save). The app's CPU time is taken from /proc before and after the stream: user and
system time of the app and of every process under it, those that ended included.
Right after the stream with the entry on, an application is installed in the system's folder
(its entry written, the cache rebuilt): how long until GIO answers for every accepted type as
in a home never turned on (asked of a new process each time, every 0.1 s at most). The
machine's load is printed at the start and at the end: ratios taken in one run hold under
load, absolute times do not.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

import harness
from test_desktop_services import check_binary
from test_open_with import OPEN_WITH_ENTRY, OPEN_WITH_TYPES, desktop_entry

APPLICATIONS = 2000
SAVES = 300
SAVE_EVERY_S = 0.1
# The launch's own follow-up, and the page's load, are over by then.
SETTLE_S = 3.0
FRESH = "org.example.AFresh.desktop"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# GIO's whole answer for each type, as `gio mime` gives it, without our entry; one process
# for every type, so that the applications folders are read once.
_GIO_ANSWERS = """
import json, sys, gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio
ours = sys.argv[1]
ids = lambda apps: [a.get_id() for a in apps if a.get_id() != ours]
answer = {}
for mime in sys.argv[2:]:
    default = Gio.AppInfo.get_default_for_type(mime, False)
    answer[mime] = {"default": default.get_id() if default and default.get_id() != ours else None,
                    "registered": ids(Gio.AppInfo.get_all_for_type(mime)),
                    "recommended": ids(Gio.AppInfo.get_recommended_for_type(mime))}
print(json.dumps(answer))
"""


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def spread(values, unit=""):
    return f"{statistics.median(values):.2f}{unit} ({min(values):.2f}–{max(values):.2f}{unit})"


def cpu_seconds(root):
    """User and system time of the process `root` and of every process under it, with the
    time of the children each has waited for."""
    parents, times = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", encoding="ascii", errors="replace") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue  # ended meanwhile: its parent has its time
        parents[int(name)] = int(fields[1])
        times[int(name)] = sum(int(value) for value in fields[11:15])
    tree, found = {root}, True
    while found:
        found = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                found = True
    return sum(times.get(pid, 0) for pid in tree) / CLOCK_TICKS


def install_system_apps(s):
    """The generated applications in the system's folder, each listing accepted types and
    others; nothing of the user's (the session's fake browser goes)."""
    os.remove(os.path.join(s.data_home, "applications", "corvale-e2e-fake-browser.desktop"))
    os.remove(os.path.join(s.config_home, "mimeapps.list"))
    system = os.path.join(s.root, "system")
    apps = os.path.join(system, "applications")
    os.makedirs(apps)
    count = len(OPEN_WITH_TYPES)
    for i in range(APPLICATIONS):
        name = f"org.example.Bench{i:04d}.desktop"
        types = {OPEN_WITH_TYPES[i % count], OPEN_WITH_TYPES[(i * 7 + 3) % count], f"application/x-bench-{i % 50}"}
        with open(os.path.join(apps, name), "w", encoding="utf-8") as f:
            f.write(desktop_entry(name, sorted(types)))
    subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
    config = os.path.join(s.root, "system-config")
    os.makedirs(config)
    s.env.update(XDG_DATA_DIRS=f"{system}:/usr/share", XDG_CONFIG_DIRS=config, XDG_CURRENT_DESKTOP="X-Generic")
    return apps


def twin_home(s):
    """Data and config folders as the user's are now, for a home never turned on."""
    twin = {"XDG_DATA_HOME": os.path.join(s.root, "twin", "data"),
            "XDG_CONFIG_HOME": os.path.join(s.root, "twin", "config")}
    shutil.copytree(s.data_home, twin["XDG_DATA_HOME"])
    shutil.copytree(s.config_home, twin["XDG_CONFIG_HOME"])
    return twin


def gio_answers(s, env=None):
    return subprocess.Popen([harness.PYTHON, "-c", _GIO_ANSWERS, OPEN_WITH_ENTRY, *OPEN_WITH_TYPES],
                            env={**s.env, **(env or {})}, stdout=subprocess.PIPE, text=True)


def as_in_the_twin(s, twin):
    ours, twins = gio_answers(s), gio_answers(s, twin)
    answers = [json.loads(proc.communicate(timeout=harness.DEFAULT_TIMEOUT)[0]) for proc in (ours, twins)]
    return answers[0] == answers[1]


def changed_reports(s):
    return [r for r in s.reports() if r.get("event") == "changed"]


def turn_off(s):
    proc = subprocess.run([check_binary(), "open-with", "off"], env=s.env, capture_output=True, text=True,
                          timeout=harness.DEFAULT_TIMEOUT)
    if proc.returncode != 0 or '"ok":true' not in proc.stdout:
        raise RuntimeError(f"turning the entry off failed: {proc.stdout}{proc.stderr}")


def save_stream(s):
    """SAVES saves of one settings file in ~/.config, SAVE_EVERY_S apart."""
    path = os.path.join(s.config_home, "bench-editor.conf")
    start = time.monotonic()
    for i in range(SAVES):
        pause = start + i * SAVE_EVERY_S - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            f.write(f"[Editor]\nsaved={i}\nrecent=/home/user/notes-{i % 7}.txt\n")
        os.replace(path + ".tmp", path)
    return time.monotonic() - start


def until_as_in_the_twin(s, apps, twin):
    """An application installed that GIO puts first: seconds from the install's end to the
    ask whose answers were as in the twin, whether they differed at first, and the asks."""
    with open(os.path.join(apps, FRESH), "w", encoding="utf-8") as f:
        f.write(desktop_entry(FRESH, OPEN_WITH_TYPES) + "InitialPreference=50\n")
    subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
    return until_as_in_the_twin_since(s, twin, time.monotonic())


def until_as_in_the_twin_since(s, twin, since):
    """GIO asked here and in the twin until the answers are the same: seconds from `since`
    (a time.monotonic()) to that ask (None where they still differ after the harness's
    wait), whether they differed at first, and the asks."""
    asks = 0
    while True:
        asked = time.monotonic()
        asks += 1
        if as_in_the_twin(s, twin):
            return asked - since, asks > 1, asks
        if asked - since > harness.DEFAULT_TIMEOUT:
            return None, True, asks
        time.sleep(max(0.0, asked + 0.1 - time.monotonic()))


def start_app(s, on):
    """The app launched with the entry on (its page turns it on) or off, once its start-up
    follow-up is over."""
    # The page that turns the entry on waits for the test's flag, asking 10 times a second;
    # with it off, a page that asks nothing.
    s.start_standin(root_file="quit/turn-on.html" if on else "embedded.html")
    if on:
        s.raise_flag("turnon")
    else:
        turn_off(s)
    answered = len(changed_reports(s))
    app = s.launch_app()
    s.wait_window("^Corvale Studio$")
    if on:
        harness.wait_for(lambda: len(changed_reports(s)) > answered, what="the page to turn the entry on")
        if not changed_reports(s)[-1].get("ok"):
            raise RuntimeError(f"the page could not turn the entry on: {changed_reports(s)[-1]}")
    time.sleep(SETTLE_S)
    return app


def one_launch(s, apps, twin, on):
    """The app launched with the entry on or off, the stream of saves: its CPU seconds over
    the stream, the stream's length, and (on) the install's figures."""
    app = start_app(s, on)
    before = cpu_seconds(app.pid)
    length = save_stream(s)
    used = cpu_seconds(app.pid) - before
    reach = until_as_in_the_twin(s, apps, twin) if on else None
    if app.poll() is not None:
        raise RuntimeError(f"the app ended: {s.app_output(app)}")
    app.terminate()
    app.wait(harness.DEFAULT_TIMEOUT)
    if on:
        os.remove(os.path.join(apps, FRESH))
        subprocess.run(["update-desktop-database", apps], check=True, timeout=harness.DEFAULT_TIMEOUT)
    return used, length, reach


def reach_figure(reach, reaches, at_the_first_ask):
    """How long until GIO answered as in the twin, as a table cell (the seconds kept in
    `reaches`); empty for a launch that did not measure it."""
    if not reach:
        return ""
    seconds, differed, asks = reach
    figure = "never" if seconds is None else f"{seconds:.2f} s, {asks} asks"
    if seconds is not None:
        reaches.append(seconds)
    return figure if differed else figure + at_the_first_ask


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    start_load = load()
    with harness.Session(root_file="quit/turn-on.html") as s:
        apps = install_system_apps(s)
        twin = twin_home(s)
        cpu = {"product": [], "baseline": []}
        reaches = []
        print(f"\"Open with\" while another program saves a settings file in ~/.config {SAVES} times in "
              f"{SAVES * SAVE_EVERY_S:g} s, {APPLICATIONS} applications installed; {os.cpu_count()} processors")
        print(f"  {'round':<7}{'launch':<10}{'app CPU s':>10}{'stream s':>10}{'install → as in the twin':>28}")
        for r in range(rounds):
            for on in ((True, False) if r % 2 == 0 else (False, True)):
                used, length, reach = one_launch(s, apps, twin, on)
                cpu["product" if on else "baseline"].append(used)
                figure = reach_figure(reach, reaches, " (as in the twin at the first ask)")
                print(f"  {r + 1:<7}{'product' if on else 'baseline':<10}{used:>10.2f}{length:>10.1f}{figure:>28}")
    print(f"  app CPU seconds over the stream, median (range): product {spread(cpu['product'], ' s')}; "
          f"baseline {spread(cpu['baseline'], ' s')}; product − baseline "
          f"{statistics.median(cpu['product']) - statistics.median(cpu['baseline']):.2f} s")
    if reaches:
        print(f"  an install right after the stream, until GIO answers as in the twin: median (range) "
              f"{spread(reaches, ' s')}")
    print(f"  load average (1, 5, 15 min): {start_load} at the start, {load()} at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
