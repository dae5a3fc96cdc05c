#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target for a short while, then
# builds everything and runs every test with ctest, in the normal build and
# under AddressSanitizer and UBSan.
#
# The phases overlap so that no core idles: a build that only fills spare
# cores runs at the lowest priority beside the phase that needs them (the
# fuzz run, the normal tests), so fuzzing and timed checks keep their share.
# Each phase's output goes to build-logs/ and is printed when it ends.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
orlix_install_packages "${ORLIX_BUILD_PACKAGES[@]}"
echo "=== build packages ready after ${SECONDS} s"

logs=$PWD/build-logs
rm -rf "$logs"
mkdir -p "$logs"
declare -A pids=()

# start NAME NICENESS COMMAND...: runs the command in the background, in a
# process group of its own (so that a failed run stops all of it).
start() {
  local name=$1 niceness=$2
  shift 2
  echo "=== $name started after ${SECONDS} s"
  setsid nice -n "$niceness" "$@" >"$logs/$name.log" 2>&1 &
  pids[$name]=$!
}

# finish NAME: waits for it, prints its log, fails the run if it failed.
finish() {
  local name=$1 status=0
  wait "${pids[$name]}" || status=$?
  unset "pids[$name]"
  echo "=== $name: log"
  cat "$logs/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "=== $name FAILED (exit $status) after ${SECONDS} s"
    # Stop what still runs: the run has failed already.
    for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
    exit "$status"
  fi
  echo "=== $name done after ${SECONDS} s"
}

# The test tools install while the fuzz targets build; the normal tree
# needs them (its fixtures are made by them) and builds on the cores the
# fuzz build and the fuzzers leave.
start test-packages 0 bash -c 'source scripts/deps.sh && orlix_install_packages "${ORLIX_TEST_PACKAGES[@]}"'
start fuzz 0 bash scripts/fuzz.sh "${ORLIX_FUZZ_SECONDS:-20}"
finish test-packages
cmake --preset default >/dev/null
cmake --preset asan >/dev/null
# The fixture sets both trees share are made first, at full priority (made
# from within the lowest-priority build, the other tree would wait on them).
start fixtures 0 cmake --build --preset asan --target orlix-fixtures
start default-build 10 cmake --build --preset default
finish fuzz
finish fixtures

# The sanitizer tree builds on the cores the normal build and then the
# normal tests leave; its tests start as soon as it is built, beside what
# remains of the normal ones and a little below them, so that those keep
# the cores they had.
start asan-build 19 cmake --build --preset asan
finish default-build
start default-tests 0 ctest --preset default
finish asan-build
start asan-tests 5 ctest --preset asan
finish default-tests
finish asan-tests
echo "=== all done after ${SECONDS} s"
