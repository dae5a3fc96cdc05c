#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan, optimised) and
# runs each for the given number of seconds (default 60) on a scratch copy of
# its corpus, so nothing is written into the source tree. Fails on any crash,
# leak, timeout or out-of-memory, and names the log and the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=${ORLIX_FUZZ_JOBS:-$(nproc)}

cmake --preset fuzz >/dev/null
targets=$(sed '/^$/d' build-fuzz/fuzz-targets.txt)
# Only the fuzz targets and what they link, not the whole tree.
cmake --build --preset fuzz --target $(cut -d' ' -f1 <<<"$targets")

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orlix-fuzz.XXXXXX")
echo "=== fuzz: ${seconds} s per target, $jobs at a time, scratch folder $scratch"

run_one() {
  local name=$1 corpus=$2 seconds=$3 scratch=$4
  local work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -r "$corpus"/. "$work/corpus/"
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
     LSAN_OPTIONS="suppressions=$PWD/testing/lsan-suppressions.txt" \
     QT_QPA_PLATFORM=offscreen \
     "build-fuzz/bin/$name" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz ok: $name"
  else
    touch "$work/failed"
    echo "fuzz FAILED: $name (log $work/log, inputs in $work/artifacts/)"
    tail -n 40 "$work/log"
  fi
}
export -f run_one

total=$(wc -l <<<"$targets")
xargs -P "$jobs" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3"' <<<"$(sed "s|\$| $seconds $scratch|" <<<"$targets")"
failed=$(find "$scratch" -maxdepth 2 -name failed | wc -l)
echo "fuzz: $((total - failed)) passed, $failed failed"
[ "$failed" -eq 0 ] || exit 1
rm -rf "$scratch"
