#!/bin/bash
# Entry point for ctest: runs one e2e test file, or one of its tests, inside the network sandbox.
# usage: run-e2e.sh TESTFILE [NAME]    NAME as unittest names it within the file: Class or
# Class.test_name (list-tests.py lists them).
# env: CORVALE_BIN (app binary), CORVALE_E2E_WORK (certs go to $CORVALE_E2E_WORK/certs;
# default build/e2e), CORVALE_E2E_KEEP=1 keeps session folders.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_file=$(realpath "${1:?usage: run-e2e.sh TESTFILE [NAME]}")
module=$(basename "$test_file" .py)
export CORVALE_E2E_WORK=${CORVALE_E2E_WORK:-$here/../../build/e2e}
export CORVALE_E2E_CERTS=$CORVALE_E2E_WORK/certs
export PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$here${PYTHONPATH:+:$PYTHONPATH}

"$here/gen-certs.sh" "$CORVALE_E2E_CERTS"
cd "$(dirname "$test_file")"
exec "$here/sandbox.sh" /usr/bin/python3 -m unittest -v "$module${2:+.$2}"
