#!/usr/bin/env bash
# Builds symscan and runs the whole test suite, plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, both with warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for preset in default asan; do
  echo "== $preset build"
  cmake --preset "$preset" -DSYMSCAN_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
