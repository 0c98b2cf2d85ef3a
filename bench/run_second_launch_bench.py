"""Inside sandbox.sh: one e2e session with the application running, then later launches
that hand a file over to it, the sides alternating over the rounds, and the table of their
times.   usage: run_second_launch_bench.py BUILD_DIR [ROUNDS]

Each launch is timed from just before its spawn to its exit (ms); its processor time (user +
system, ms) and its page faults are taken beside. On a loaded machine the wall times spread
widely; the page faults, which mapping and relocating libraries costs, hardly move.

Second launch:
  product   the application program (its entry takes the guard before any toolkit loads)
  empty     an empty program linked with every library of the application, as the
            application program was before: what the dynamic loader costs before main()
  handover  the hand-over code alone in a small program; it also prints the time of the
            hand-over inside the process
  former    the application started as before: main() calls run_app() in a program linked
            against GTK and WebKit
  floor     /bin/true, what any launch costs on this machine
First launch, up to the toolkit's display check (no display, its own runtime folder, so it
becomes the instance and ends with 101 there): product and former, the same way.

One unmeasured launch per side goes first, so the figures are those of a usual launch."""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import harness
from bench_load import load_line

DEFAULT_ROUNDS = 30
LAUNCH_TIMEOUT = 30
SECOND = {  # side: (program in the build folder, label)
    "product": ("corvale-studio", "Product second launch"),
    "empty": ("second-launch-empty", "Empty program, linked as before"),
    "handover": ("second-launch-handover", "Hand-over code alone"),
    "former": ("second-launch-direct", "Former second launch"),
    "floor": ("/bin/true", "Floor: /bin/true"),
}
FIRST = {
    "product": ("corvale-studio", "Product"),
    "former": ("second-launch-direct", "Former"),
}
DISPLAY_FAILURE = "cannot open the display"


class LaunchError(Exception):
    pass


def children_usage():
    """(processor time in ms, page faults) of the waited-for children so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_minflt + usage.ru_majflt


def timed_run(program, args, env, expect_code):
    """One fresh process: ((spawn → exit in ms, processor ms, page faults), stdout, stderr)."""
    cpu_before, faults_before = children_usage()
    start = time.monotonic_ns()
    done = subprocess.run([program, *args], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=LAUNCH_TIMEOUT)
    wall = (time.monotonic_ns() - start) / 1e6
    cpu_after, faults_after = children_usage()
    elapsed = (wall, cpu_after - cpu_before, faults_after - faults_before)
    if done.returncode != expect_code:
        raise LaunchError(f"{os.path.basename(program)} exited with {done.returncode}, not {expect_code}: "
                          f"{done.stderr.decode(errors='replace').strip()}")
    return elapsed, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def rotated(sides, round_index):
    """The sides in another order each round, so slow drift falls on all of them."""
    shift = round_index % len(sides)
    return sides[shift:] + sides[:shift]


def run_second_launches(build, session, rounds, file_path):
    args = ["--open-file", file_path]
    times = {side: [] for side in SECOND}
    inside = []
    sides = list(SECOND)
    for round_index in range(-1, rounds):  # round -1 is the unmeasured one
        for side in rotated(sides, max(round_index, 0)):
            elapsed, out, _ = timed_run(os.path.join(build, SECOND[side][0]), args, session.env, 0)
            if round_index < 0:
                continue
            times[side].append(elapsed)
            if side == "handover":
                inside.append(int(out.split()[1]) / 1e6)
    return times, inside


def run_first_launches(build, session, rounds):
    env = {k: v for k, v in session.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    times = {side: [] for side in FIRST}
    sides = list(FIRST)
    for round_index in range(-1, rounds):
        for side in rotated(sides, max(round_index, 0)):
            # A runtime folder of its own: no running instance, so the launch becomes one.
            with tempfile.TemporaryDirectory(dir=session.root) as runtime:
                os.chmod(runtime, 0o700)
                elapsed, _, err = timed_run(os.path.join(build, FIRST[side][0]), [],
                                            {**env, "XDG_RUNTIME_DIR": runtime}, 101)
            if DISPLAY_FAILURE not in err:
                raise LaunchError(f"{FIRST[side][0]} stopped elsewhere than at the display check: {err.strip()}")
            if round_index >= 0:
                times[side].append(elapsed)
    return times


def row(label, times):
    wall, cpu, faults = ([t[i] for t in times] for i in range(3))
    return (f"{label:<36}{statistics.median(wall):>9.2f}{min(wall):>9.2f}{max(wall):>9.2f}"
            f"{statistics.median(cpu):>10.2f}{min(cpu):>9.2f}{max(cpu):>9.2f}{statistics.median(faults):>9.0f}")


HEADER = (f"{'':<36}{'spawn to exit':^27}{'processor time':^28}{'page':>9}\n"
          f"{'Side':<36}{'Median':>9}{'Min':>9}{'Max':>9}{'Median':>10}{'Min':>9}{'Max':>9}{'faults':>9}")


def median_of(times, index):
    return statistics.median(t[index] for t in times)


def print_tables(rounds, second, inside, first, load_before, load_after):
    print(f"\nSecond-launch bench: {rounds} rounds, sides alternating; ms, page faults as medians\n"
          "(a later launch with --open-file FILE while the application runs)\n")
    print(HEADER)
    for side, (_, label) in SECOND.items():
        print(row(label, second[side]))
    print(f"{'  hand-over inside its process':<36}{statistics.median(inside):>9.2f}{min(inside):>9.2f}"
          f"{max(inside):>9.2f}")
    for index, what in ((0, "spawn to exit"), (1, "processor time")):
        ratio = median_of(second["product"], index) / median_of(second["empty"], index)
        print(f"Product second launch / empty program, {what} (medians): {ratio:.3f}×")
    print(f"\nFirst launch up to the toolkit's display check (no display; ends there with 101)\n")
    print(HEADER)
    for side, (_, label) in FIRST.items():
        print(row(label, first[side]))
    for index, what in ((0, "spawn to exit"), (1, "processor time")):
        extra = median_of(first["product"], index) - median_of(first["former"], index)
        print(f"Product − former, {what} (medians): {extra:+.2f} ms")
    print("\n" + load_line(load_before, load_after))
    sys.stdout.flush()


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_ROUNDS
    load_before = os.getloadavg()
    with harness.Session() as session:
        running = session.launch_app(binary=os.path.join(build, "corvale-studio"))
        session.wait_window("^Corvale Studio$", timeout=60)
        file_path = os.path.join(session.home, "handed-over.png")
        with open(file_path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
        try:
            second, inside = run_second_launches(build, session, rounds, file_path)
            first = run_first_launches(build, session, rounds)
        except (LaunchError, subprocess.TimeoutExpired) as error:
            sys.stderr.write(f"second-launch bench: {error}\n")
            return 1
        if running.poll() is not None:
            sys.stderr.write(f"second-launch bench: the running application ended with {running.returncode}\n")
            return 1
    print_tables(rounds, second, inside, first, load_before, os.getloadavg())
    return 0


if __name__ == "__main__":
    sys.exit(main())
