#!/usr/bin/env bash
# Installs what is missing, runs every fuzz target for a short while, then
# builds everything and runs every test with ctest, first in the normal build,
# then under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
orlix_install_packages "${ORLIX_BUILD_PACKAGES[@]}" "${ORLIX_TEST_PACKAGES[@]}"

echo "=== packages ready after ${SECONDS} s"
bash scripts/fuzz.sh "${ORLIX_FUZZ_SECONDS:-20}"
echo "=== fuzzing done after ${SECONDS} s"

for preset in default asan; do
  echo "=== build and test: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset built after ${SECONDS} s"
  ctest --preset "$preset"
  echo "=== $preset tested after ${SECONDS} s"
done
