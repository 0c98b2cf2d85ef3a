#!/usr/bin/env bash
# Sets up a Debian machine, builds everything and runs every test: the unit tests, the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# end-to-end tests of the real application under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-debian.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_WERROR=ON >/dev/null
cmake --build build --parallel "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCORVALE_SANITIZE=ON -DCORVALE_BUILD_APP=OFF \
  -DCORVALE_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize --parallel "$jobs" --target unit_tests single_instance_peer

status=0
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 build-sanitize/tests/unit_tests --gtest_brief=1 || status=1
echo "== unit tests"
ctest --test-dir build --output-on-failure --parallel "$jobs" -L unit || status=1
# Each end-to-end test runs a whole desktop session (X server, bus, web engine processes);
# a few at a time keeps their timing close to a real desktop's.
echo "== end-to-end tests"
ctest --test-dir build --output-on-failure --parallel 3 -L e2e || status=1
exit $status
