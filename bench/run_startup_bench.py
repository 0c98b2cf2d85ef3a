"""Inside sandbox.sh: one e2e session (Xvfb, bus, the stand-in service answering the start
page's probe), then fresh launches of the start-up bench, product and bare alternating, and
the table of their times.   usage: run_startup_bench.py BINARY [ROUNDS]

Each launch is timed from just before its spawn to the start page's load-finished as the
process itself saw it (both on CLOCK_MONOTONIC). One unmeasured launch per side goes first,
so the figures are those of a usual launch: files in the page cache, the web engine's data
folders already made. Each side keeps its own home folders over its launches."""
import os
import signal
import statistics
import subprocess
import sys
import time

import harness
from bench_load import load_line

DEFAULT_ROUNDS = 10
TARGET = 1.15  # product/bare, spawn to load-finished, medians
LAUNCH_TIMEOUT = 90  # the bench gives up by itself after 60 s without the load
DRAIN_TIMEOUT = 10
SIDES = ("product", "bare")


class LaunchError(Exception):
    pass


def side_env(session, side):
    base = os.path.join(session.root, side)
    env = {}
    for name, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache")):
        env[name] = os.path.join(base, folder)
        os.makedirs(env[name], exist_ok=True)
    return {**session.env, **env}


def drain_group(pgid):
    """Waits until the launch's web and network processes are gone, so the next launch
    starts on a quiet machine; ends them after DRAIN_TIMEOUT."""
    deadline = time.monotonic() + DRAIN_TIMEOUT
    while True:
        try:
            os.killpg(pgid, 0)
        except ProcessLookupError:
            return
        if time.monotonic() >= deadline:
            try:
                os.killpg(pgid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            return
        time.sleep(0.02)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().strip()


def launch(binary, args, env, cwd, err_path):
    """One fresh process: (spawn → main(), main() → load-finished) in ms."""
    with open(err_path, "wb") as err:
        spawn_ns = time.monotonic_ns()
        proc = subprocess.Popen([binary, *args], env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=err, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=LAUNCH_TIMEOUT)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate()
        raise LaunchError(f"{' '.join(args)} hung: {read_text(err_path)}")
    finally:
        drain_group(proc.pid)
    words = out.decode(errors="replace").split()
    if proc.returncode != 0 or len(words) != 3 or words[0] != "loaded":
        raise LaunchError(f"{' '.join(args)} exited with {proc.returncode}: {read_text(err_path) or out!r}")
    main_ns, loaded_ns = int(words[1]), int(words[2])
    return (main_ns - spawn_ns) / 1e6, (loaded_ns - main_ns) / 1e6


def fixed(value, digits=1, suffix=""):
    return f"{value:.{digits}f}{suffix}"


def print_table(rounds, times, load_before, load_after):
    total = {side: [s + m for s, m in times[side]] for side in SIDES}
    from_main = {side: [m for _, m in times[side]] for side in SIDES}
    print(f"\nStart-up bench: {rounds} rounds of fresh launches, product and bare alternating; ms\n"
          "(spawn → the start page's load-finished; main() → load-finished beside it)\n")
    print(f"{'Side':<14}{'Median':>10}{'Min':>10}{'Max':>10}{'From main()':>14}")
    for side in SIDES:
        values = total[side]
        print(f"{side.capitalize():<14}{fixed(statistics.median(values)):>10}{fixed(min(values)):>10}"
              f"{fixed(max(values)):>10}{fixed(statistics.median(from_main[side])):>14}")
    ratio = {f: f(total["product"]) / f(total["bare"]) for f in (statistics.median, min, max)}
    ratio_main = statistics.median(from_main["product"]) / statistics.median(from_main["bare"])
    print(f"{'Product/bare':<14}{fixed(ratio[statistics.median], 3, '×'):>10}{fixed(ratio[min], 3, '×'):>10}"
          f"{fixed(ratio[max], 3, '×'):>10}{fixed(ratio_main, 3, '×'):>14}")
    met = ratio[statistics.median] <= TARGET
    print(f"\nTarget: product ≤ {TARGET:.2f}× bare (medians, from spawn): {'met' if met else 'NOT met'}")
    print("\nEach launch, spawn → load-finished (ms), in round order:")
    for side in SIDES:
        print(f"  {side:<8}" + "".join(f"{value:>8.1f}" for value in total[side]))
    print("\n" + load_line(load_before, load_after))
    sys.stdout.flush()


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_ROUNDS
    load_before = os.getloadavg()
    with harness.Session() as session:
        page = os.path.join(session.root, "bare-page")
        subprocess.run([binary, "extract", page], env=session.env, check=True)
        envs = {side: side_env(session, side) for side in SIDES}
        args = {"product": ["product"], "bare": ["bare", page]}
        times = {side: [] for side in SIDES}
        err_path = os.path.join(session.logs, "launch.stderr")
        try:
            for side in SIDES:  # the unmeasured first launches
                launch(binary, args[side], envs[side], envs[side]["HOME"], err_path)
            for round_index in range(rounds):
                # The side that goes first alternates, so slow drift falls on both.
                order = SIDES if round_index % 2 == 0 else SIDES[::-1]
                for side in order:
                    times[side].append(launch(binary, args[side], envs[side], envs[side]["HOME"], err_path))
        except LaunchError as error:
            sys.stderr.write(f"startup-bench: {error}\n")
            return 1
    print_table(rounds, times, load_before, os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
