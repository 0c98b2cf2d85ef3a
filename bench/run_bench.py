"""Inside sandbox.sh: one e2e session (Xvfb, bus, stand-in serving the bench site), the
bench binary run once in it, its output printed.   usage: run_bench.py BINARY SITE"""
import subprocess
import sys

import harness

PAGE_URL = "https://www.corvale.app/bench.html"
TIMEOUT = 600  # the bench gives up by itself when a stage stalls for 60 s


def main():
    binary, site = sys.argv[1:3]
    with harness.Session(site=site) as session:
        bench = session.launch_app([PAGE_URL], binary=binary)
        try:
            code = bench.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            code = None
        out, err = session.app_output(bench)
        page_reports = session.reports()
    sys.stdout.write(out)
    if code != 0:
        sys.stderr.write(err)
        for report in page_reports:
            sys.stderr.write(f"page: {report}\n")
        sys.stderr.write(f"bridge-bench {'hung' if code is None else f'exited with {code}'}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
