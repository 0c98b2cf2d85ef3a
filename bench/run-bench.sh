#!/bin/bash
# Runs a bench inside the e2e sandbox (service host names on loopback, test CA trusted,
# the fake portal answering save dialogs) with Xvfb and the stand-in service, and prints its table.
#   bench/run-bench.sh [BUILD_DIR]                      the command bridge bench (bench/site)
#   bench/run-bench.sh --startup [ROUNDS] [BUILD_DIR]   the start-up bench (default 10 rounds)
#   bench/run-bench.sh --second-launch [ROUNDS] [BUILD_DIR]
#                                                       later launches handing over (default 30 rounds)
# BUILD_DIR defaults to build/; run as root.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
if [[ ${1:-} == --startup ]]; then
    shift
    rounds=10
    if [[ ${1:-} =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
    target=startup-bench
    run=("$here/run_startup_bench.py" BINARY "$rounds")
elif [[ ${1:-} == --second-launch ]]; then
    shift
    rounds=30
    if [[ ${1:-} =~ ^[0-9]+$ ]]; then rounds=$1; shift; fi
    target=second-launch-direct  # with the application and the other programs beside it
    run=("$here/run_second_launch_bench.py" BUILD "$rounds")
else
    target=bridge-bench
    run=("$here/run_bench.py" BINARY "$here/site")
fi
build=$(realpath "${1:-$root/build}")
binary=$build/$target
[[ -x $binary ]] || { echo "run-bench.sh: build it first: cmake --build $build --target $target" >&2; exit 2; }
[[ ${run[1]} == BUILD ]] && run[1]=$build || run[1]=$binary

export CORVALE_E2E_WORK=$build/e2e
export CORVALE_E2E_CERTS=$CORVALE_E2E_WORK/certs
# Session folders under the build tree, out of reach of anything that cleans /tmp.
export TMPDIR=$CORVALE_E2E_WORK/bench-sessions
mkdir -p "$TMPDIR"
export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$root/tests/e2e${PYTHONPATH:+:$PYTHONPATH}
exec "$root/tests/e2e/sandbox.sh" /usr/bin/python3 "${run[@]}"
