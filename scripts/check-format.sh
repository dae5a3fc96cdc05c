#!/usr/bin/env bash
# Fails when a C or C++ source differs from what clang-format makes of it
# with the project's .clang-format; lists the files. `--fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "clang-format is missing: install the Debian package clang-format" >&2
  exit 1
fi
mapfile -t files < <(find ActiveX OrlixExplorerApp platform testing \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -not -path '*/corpus*' | sort)
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted (run scripts/check-format.sh --fix):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
