#!/usr/bin/env bash
# A component or part whose CMakeLists.txt is missing fails the configure,
# so nothing drops out of the build while every test still passes.
# Usage: components_test.sh SOURCE_DIR
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/src
mkdir "$src"
tar -C "$1" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$src" -xf - || fail "cannot copy the sources"

# One build folder: the compiler checks of the first configure are reused.
n=0
for part in OrlixExplorerApp OrlixExplorerApp/lists ActiveX/OrlixFilesFormatDLL/common/zip; do
  n=$((n + 1))
  mv "$src/$part/CMakeLists.txt" "$tmp/held"
  if cmake -S "$src" -B "$tmp/build" -G Ninja -DORLIX_BENCHMARKS=OFF >"$tmp/log" 2>&1; then
    fail "the configure succeeded without $part/CMakeLists.txt"
  fi
  grep -q "$part" "$tmp/log" || { cat "$tmp/log" >&2; fail "the configure error does not name $part"; }
  mv "$tmp/held" "$src/$part/CMakeLists.txt"
done
echo "each of $n missing parts fails the configure"
