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
# Batches of files on every core: one clang-format process per file took
# most of a minute.
status=0
cores=$(nproc)
# Three small batches per core even out the long files.
per=$(((${#files[@]} + 3 * cores - 1) / (3 * cores)))
out=$(printf '%s\0' "${files[@]}" | xargs -0 -n "$per" -P "$cores" clang-format --dry-run --Werror 2>&1 >/dev/null) ||
  status=$?
mapfile -t bad < <(grep -oE '^[^:]+\.(cpp|h|c):[0-9]+:[0-9]+: error' <<<"$out" | cut -d: -f1 | sort -u)
if [ ${#bad[@]} -gt 0 ]; then
  printf 'not formatted (run scripts/check-format.sh --fix):\n' >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  printf 'clang-format failed:\n%s\n' "$out" >&2
  exit 1
fi
echo "${#files[@]} files formatted"
