"""Inside sandbox.sh: one e2e session (Xvfb, bus, stand-in serving the bench site, the fake
portal answering the product's save dialogs), the bench binary run once in it, its output
printed with the machine's load before and after.   usage: run_bench.py BINARY SITE"""
import os
import subprocess
import sys

import harness

PAGE_URL = "https://www.corvale.app/bench.html"
TIMEOUT = 600  # the bench gives up by itself when a stage stalls for 60 s
SAVES = 7      # one per round: the product's save load


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3]) + f" (1, 5, 15 min; {os.cpu_count()} processors)"


def main():
    binary, site = sys.argv[1:3]
    before = load()
    with harness.Session(site=site, portal={"answer": "cancel"}) as session:
        folder = os.path.join(session.home, "Bench")
        os.makedirs(folder)
        session.script_portal(queue=[{"answer": "path", "path": os.path.join(folder, f"save-{n}.bin")}
                                     for n in range(SAVES)])
        bench = session.launch_app([PAGE_URL], binary=binary)
        try:
            code = bench.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            code = None
        out, err = session.app_output(bench)
        page_reports = session.reports()
    sys.stdout.write(f"Machine load before: {before}\n{out}Machine load after: {load()}\n")
    if code != 0:
        sys.stderr.write(err)
        for report in page_reports:
            sys.stderr.write(f"page: {report}\n")
        sys.stderr.write(f"bridge-bench {'hung' if code is None else f'exited with {code}'}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
