#!/usr/bin/env bash
# Builds symscan and runs the whole test suite, plainly (with warnings as errors) and under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

for preset in default asan; do
  echo "== $preset build"
  werror=OFF
  [ "$preset" = default ] && werror=ON
  cmake --preset "$preset" -DSYMSCAN_WERROR=$werror >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset tests"
  ctest --preset "$preset" -j "$jobs"
done
