"""Inside sandbox.sh: one e2e session (Xvfb, bus, the stand-in service serving the bench's
service page, bench/startup-site), then fresh launches of the start-up bench over two roads,
product and bare alternating, and the tables of their times.
    usage: run_startup_bench.py BINARY [ROUNDS]

The start page road: the application's launch to its start page's load-finished, beside a
bare window showing the same start page. The service road, the one users wait for: the
application's launch through the start page, its probe and its navigation to the service
page's load-finished, beside a bare window opening the service page directly.

Each launch is timed from just before its spawn to the page's load-finished as the process
itself saw it (both on CLOCK_MONOTONIC). One unmeasured launch per side goes first, so the
figures are those of a usual launch: files in the page cache, the web engine's data folders
already made. Each side keeps its own home folders over its launches.

With CORVALE_BENCH_OPEN_WITH=1, the product's "Open with" entry is on in its homes (turned
on by desktop_services_check beside the bench, then made the bench's own), so that each
launch also follows it in the background, as a launch of a user who turned it on does."""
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
HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE_SITE = os.path.join(HERE, "startup-site")
LAUNCH_TIMEOUT = 90  # the bench gives up by itself after 60 s without the load
DRAIN_TIMEOUT = 10
SIDES = ("product", "bare")
SERVICE_SIDES = ("product-service", "bare-service")
# The moments on the way to the service page, in their usual order (startup_bench.cpp).
WAY = ("web-process-launched", "window-mapped", "start-page-requested", "start-page-committed",
       "probe-sent", "start-page-loaded", "probe-answered", "service-requested", "service-request-sent",
       "service-response", "service-committed", "service-loaded")
# The launch's processes as /proc names them (15 bytes at most), by what they are.
PROCESS_NAMES = {"app": "app", "WebKitWebProces": "web", "WebKitNetworkPr": "network"}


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


def turn_open_with_on(binary, env):
    """The "Open with" entry of the bench program, on in these homes with the pins that a
    launch of it plans (so that it finds nothing changed, as most launches do)."""
    check = os.path.join(os.path.dirname(binary), "desktop_services_check")
    subprocess.run([check, "open-with", "on"], env=env, check=True, stdout=subprocess.DEVNULL)
    entry = os.path.join(env["XDG_DATA_HOME"], "applications", "app.corvale.studio.open-with.desktop")
    with open(entry, encoding="utf-8") as f:
        text = f.read()
    with open(entry, "w", encoding="utf-8") as f:
        f.write(text.replace(f'"{os.path.realpath(check)}"', f'"{os.path.realpath(binary)}"'))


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
    spawn_to_main, main_to_loaded, _, _ = launch_with_marks(binary, args, env, cwd, err_path)
    return spawn_to_main, main_to_loaded


def launch_with_marks(binary, args, env, cwd, err_path):
    """One fresh process: (spawn → main(), main() → load-finished, {mark: ms from spawn},
    {process: (ms on a processor, ms waiting for one)}); a mark seen more than once keeps
    its first moment."""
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
    lines = [line.split() for line in out.decode(errors="replace").splitlines()]
    words = lines[-1] if lines else []
    if proc.returncode != 0 or len(words) != 3 or words[0] != "loaded":
        raise LaunchError(f"{' '.join(args)} exited with {proc.returncode}: {read_text(err_path) or out!r}")
    main_ns, loaded_ns = int(words[1]), int(words[2])
    marks, processor = {}, {}
    for line in lines[:-1]:
        if len(line) == 3 and line[0] == "mark":
            marks.setdefault(line[1], (int(line[2]) - spawn_ns) / 1e6)
        elif len(line) == 4 and line[0] == "cpu":
            run, wait = processor.get(PROCESS_NAMES.get(line[1], line[1]), (0, 0))
            processor[PROCESS_NAMES.get(line[1], line[1])] = (run + int(line[2]) / 1e6, wait + int(line[3]) / 1e6)
    return (main_ns - spawn_ns) / 1e6, (loaded_ns - main_ns) / 1e6, marks, processor


def fixed(value, digits=1, suffix=""):
    return f"{value:.{digits}f}{suffix}"


def print_road(title, sides, times):
    """One road's table: spawn → load-finished per side, medians and ranges, and the ratio."""
    product, bare = sides
    total = {side: [s + m for s, m in times[side]] for side in sides}
    from_main = {side: [m for _, m in times[side]] for side in sides}
    print(f"\n{title}; ms\n")
    print(f"{'Side':<14}{'Median':>10}{'Min':>10}{'Max':>10}{'From main()':>14}")
    for side, name in ((product, "Product"), (bare, "Bare")):
        values = total[side]
        print(f"{name:<14}{fixed(statistics.median(values)):>10}{fixed(min(values)):>10}"
              f"{fixed(max(values)):>10}{fixed(statistics.median(from_main[side])):>14}")
    ratio = {f: f(total[product]) / f(total[bare]) for f in (statistics.median, min, max)}
    ratio_main = statistics.median(from_main[product]) / statistics.median(from_main[bare])
    print(f"{'Product/bare':<14}{fixed(ratio[statistics.median], 3, '×'):>10}{fixed(ratio[min], 3, '×'):>10}"
          f"{fixed(ratio[max], 3, '×'):>10}{fixed(ratio_main, 3, '×'):>14}")
    # Each round's own ratio: launches next to each other saw the same load.
    paired = [p / b for p, b in zip(total[product], total[bare])]
    print(f"{'Round by round':<14}{fixed(statistics.median(paired), 3, '×'):>10}{fixed(min(paired), 3, '×'):>10}"
          f"{fixed(max(paired), 3, '×'):>10}")
    met = ratio[statistics.median] <= TARGET
    print(f"Target: product ≤ {TARGET:.2f}× bare (medians, from spawn): {'met' if met else 'NOT met'}")
    print("Each launch, spawn → load-finished (ms), in round order:")
    for side, name in ((product, "product"), (bare, "bare")):
        print(f"  {name:<8}" + "".join(f"{value:>8.1f}" for value in total[side]))


def print_way(marks):
    """The service road's moments, ms from spawn (medians; a dash where a side has none)."""
    print("\nOn the way to the service page, ms from spawn (medians):\n")
    print(f"{'Moment':<24}{'Product':>10}{'Bare':>10}")
    for name in WAY:
        cells = []
        for side in SERVICE_SIDES:
            seen = [launch_marks[name] for launch_marks in marks[side] if name in launch_marks]
            cells.append(fixed(statistics.median(seen)) if seen else "–")
        print(f"{name:<24}{cells[0]:>10}{cells[1]:>10}")


def print_processor(processor):
    """Processor time of the service road's processes, ms (medians): what each side asked of
    the machine, and how long it waited for a processor while others ran."""
    print("\nProcessor time of the service road, ms (medians): running / waiting for a processor\n")
    print(f"{'Process':<12}{'Product':>18}{'Bare':>18}")
    names = sorted({name for side in SERVICE_SIDES for launch in processor[side] for name in launch},
                   key=lambda name: (list(PROCESS_NAMES.values()) + [name]).index(name))
    for name in names + ["all"]:
        cells = []
        for side in SERVICE_SIDES:
            if name == "all":
                pairs = [tuple(map(sum, zip(*launch.values()))) for launch in processor[side]]
            else:
                pairs = [launch[name] for launch in processor[side] if name in launch]
            cells.append(f"{statistics.median(p[0] for p in pairs):.0f} / {statistics.median(p[1] for p in pairs):.0f}"
                         if pairs else "–")
        print(f"{name:<12}{cells[0]:>18}{cells[1]:>18}")


def print_load(load_before, load_after):
    print("\n" + load_line(load_before, load_after))
    sys.stdout.flush()


def main():
    binary = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else DEFAULT_ROUNDS
    load_before = os.getloadavg()
    every_side = SIDES + SERVICE_SIDES
    with harness.Session(site=SERVICE_SITE) as session:
        page = os.path.join(session.root, "bare-page")
        subprocess.run([binary, "extract", page], env=session.env, check=True)
        envs = {side: side_env(session, side) for side in every_side}
        if os.environ.get("CORVALE_BENCH_OPEN_WITH") == "1":
            for side in ("product", "product-service"):
                turn_open_with_on(binary, envs[side])
        args = {"product": ["product"], "bare": ["bare", page],
                "product-service": ["product-service"], "bare-service": ["bare-service"]}
        times = {side: [] for side in every_side}
        marks = {side: [] for side in SERVICE_SIDES}
        processor = {side: [] for side in SERVICE_SIDES}
        err_path = os.path.join(session.logs, "launch.stderr")
        try:
            for side in every_side:  # the unmeasured first launches
                launch(binary, args[side], envs[side], envs[side]["HOME"], err_path)
            for round_index in range(rounds):
                # The side that goes first alternates, so slow drift falls on both.
                order = every_side if round_index % 2 == 0 else every_side[::-1]
                for side in order:
                    spawn_to_main, main_to_loaded, seen, used = launch_with_marks(
                        binary, args[side], envs[side], envs[side]["HOME"], err_path)
                    times[side].append((spawn_to_main, main_to_loaded))
                    if side in marks:
                        marks[side].append(seen)
                        processor[side].append(used)
        except LaunchError as error:
            sys.stderr.write(f"startup-bench: {error}\n")
            return 1
    load_after = os.getloadavg()
    print(f"Start-up bench: {rounds} rounds of fresh launches, product and bare alternating"
          + (", the product's \"Open with\" entry on" if os.environ.get("CORVALE_BENCH_OPEN_WITH") == "1" else ""))
    print_road("Start page road (spawn → the start page's load-finished; main() → load-finished beside it)",
               SIDES, times)
    print_road("Service road (spawn → the service page's load-finished, through the start page; "
               "bare opens the service directly)", SERVICE_SIDES, times)
    print_way(marks)
    print_processor(processor)
    print_load(load_before, load_after)
    return 0


if __name__ == "__main__":
    sys.exit(main())
