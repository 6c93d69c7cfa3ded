#!/usr/bin/env bash
# Builds symscan and runs the whole test suite, plainly and under AddressSanitizer and
# UndefinedBehaviorSanitizer, both with warnings as errors, then the listing tests under
# ThreadSanitizer.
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

# The listing pass orders large objects on several threads: its tests under ThreadSanitizer.
echo "== tsan build (listing tests)"
cmake --preset tsan -DSYMSCAN_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs" --target tools_tests
echo "== tsan tests"
ctest --preset tsan
