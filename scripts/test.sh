#!/usr/bin/env bash
# Sets up a Debian machine, builds everything and runs every test: the unit and runtime
# tests, the same under AddressSanitizer and UndefinedBehaviorSanitizer and under
# ThreadSanitizer, a short fuzzing run of the parsers, the installed desktop files'
# validation, and the end-to-end tests of the real application under Xvfb. Warnings are
# errors here (never by default), in a Release build with GCC and with Clang too.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# Each stage says how long it took, and the run its whole time, also when a stage fails.
stage_name='' stage_start=$SECONDS
took() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
stage() {
  [ -z "$stage_name" ] || echo "== $stage_name: $(took $((SECONDS - stage_start)))"
  stage_name=$1 stage_start=$SECONDS
  [ -z "$stage_name" ] || echo "== $stage_name"
}
trap 'stage ""; echo "== all: $(took $SECONDS)"' EXIT

# Runs a GoogleTest program in one shard per processor side by side (its tests share nothing
# that another process could touch: ctest runs each test of the main build in a process of its
# own), and prints the output of each shard that failed.
sharded() {
  local program=$1 logs failed=0 shard pids=()
  logs=$(mktemp -d)
  for ((shard = 0; shard < jobs; shard++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard "$program" --gtest_brief=1 >"$logs/$shard" 2>&1 &
    pids+=($!)
  done
  for shard in "${!pids[@]}"; do
    if ! wait "${pids[$shard]}"; then
      echo "$program: shard $shard of $jobs FAILED:"; cat "$logs/$shard"; failed=1
    fi
  done
  rm -rf "$logs"
  [ $failed = 0 ] && echo "$program: $jobs shards passed"
  return $failed
}

stage "set-up"
bash scripts/setup-debian.sh
source scripts/configure.sh

stage "build"
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_WERROR=ON
cmake --build build --parallel "$jobs"

# The sanitizer builds need neither the application nor the web engine.
for flavour in sanitize tsan; do
  stage "build-$flavour"
  option=$([ "$flavour" = sanitize ] && echo -DCORVALE_SANITIZE=ON || echo -DCORVALE_TSAN=ON)
  configure "build-$flavour" -DCMAKE_BUILD_TYPE=Debug "$option" -DCORVALE_BUILD_APP=OFF \
    -DCORVALE_BUILD_BENCH=OFF -DCORVALE_WERROR=ON
  cmake --build "build-$flavour" --parallel "$jobs" --target unit_tests runtime_tests single_instance_peer
done

# The optimiser finds other warnings than RelWithDebInfo does, and Clang others than GCC.
stage "build-release"
configure build-release -DCMAKE_BUILD_TYPE=Release -DCORVALE_WERROR=ON -DCORVALE_BUILD_BENCH=OFF
cmake --build build-release --parallel "$jobs"
stage "build-clang"
CC=clang CXX=clang++ configure build-clang -DCMAKE_BUILD_TYPE=Release -DCORVALE_WERROR=ON
cmake --build build-clang --parallel "$jobs"

stage "build-fuzz"
fuzz_targets=(url_fuzz settings_fuzz names_fuzz args_fuzz dropped_links_fuzz)
CC=clang CXX=clang++ configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALE_FUZZ=ON \
  -DCORVALE_SANITIZE=ON -DCORVALE_BUILD_APP=OFF -DCORVALE_BUILD_TESTS=OFF -DCORVALE_BUILD_BENCH=OFF \
  -DCORVALE_WERROR=ON
cmake --build build-fuzz --parallel "$jobs" --target "${fuzz_targets[@]}"

status=0
stage "unit and runtime tests under AddressSanitizer and UndefinedBehaviorSanitizer"
for suite in unit_tests runtime_tests; do
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" sharded "build-sanitize/tests/$suite" || status=1
done
stage "unit and runtime tests under ThreadSanitizer"
for suite in unit_tests runtime_tests; do
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    sharded "build-tsan/tests/$suite" || status=1
done
stage "unit and runtime tests"
ctest --test-dir build --output-on-failure --parallel "$jobs" -L unit || status=1
stage "an include from a lower library of a higher one does not compile"
ctest --test-dir build --output-on-failure -L layers || status=1
# Each target runs a few seconds from its checked-in seeds; what it finds new goes to a
# scratch folder, a crash to build-fuzz/crashes/.
stage "fuzzing"
mkdir -p build-fuzz/crashes
for target in "${fuzz_targets[@]}"; do
  scratch=build-fuzz/corpus-run/$target
  rm -rf "$scratch" && mkdir -p "$scratch"
  if build-fuzz/tests/fuzz/$target -max_total_time="${CORVALE_FUZZ_SECONDS:-8}" -timeout=10 \
      -artifact_prefix=build-fuzz/crashes/$target- "$scratch" tests/fuzz/corpus/$target >build-fuzz/$target.log 2>&1; then
    echo "$target: $(grep -E '^Done' build-fuzz/$target.log)"
  else
    echo "$target: FAILED (build-fuzz/$target.log)"; tail -n 30 build-fuzz/$target.log; status=1
  fi
done
stage "installed files"
ctest --test-dir build --output-on-failure -L install || status=1
# Each end-to-end test runs whole desktop sessions (X server, bus, web engine processes), each
# a ctest of its own: one at a time for each two processors keeps their timing close to a real
# desktop's. CORVALE_E2E_JOBS sets another number.
stage "end-to-end tests"
e2e_jobs=${CORVALE_E2E_JOBS:-$(( jobs / 2 > 1 ? jobs / 2 : 1 ))}
ctest --test-dir build --output-on-failure --parallel "$e2e_jobs" -L e2e || status=1
exit $status
