#!/bin/bash
# Runs the command bridge bench inside the e2e sandbox (service host names on loopback,
# test CA trusted) with Xvfb and the stand-in service serving bench/site, and prints
# its table.   usage: bench/run-bench.sh [BUILD_DIR]   (default: build/; as root)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath "${1:-$root/build}")
binary=$build/bridge-bench
[[ -x $binary ]] || { echo "run-bench.sh: build it first: cmake --build $build --target bridge-bench" >&2; exit 2; }

export CORVALE_E2E_WORK=$build/e2e
export CORVALE_E2E_CERTS=$CORVALE_E2E_WORK/certs
# Session folders under the build tree, out of reach of anything that cleans /tmp.
export TMPDIR=$CORVALE_E2E_WORK/bench-sessions
mkdir -p "$TMPDIR"
export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$root/tests/e2e${PYTHONPATH:+:$PYTHONPATH}
exec "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "$here/run_bench.py" "$binary" "$here/site"
