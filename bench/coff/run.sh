#!/usr/bin/env bash
# Generates COFF objects of growing symbol and section counts and lists each with bench_coff (and
# with symscan when it is given), printing time and peak memory.
# usage: bench/coff/run.sh BENCH_COFF_BINARY [SYMSCAN_BINARY]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bench="$1"
symscan="${2:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for n in 250000 500000 1000000; do
  python3 "$here/make-bench-coff.py" symbols "$n" "$work/symbols-$n.obj"
  "$bench" "$work/symbols-$n.obj"
  if [ -n "$symscan" ]; then
    /usr/bin/time -f "symscan symbols-$n.obj: %e s, peak RSS %M KiB" "$symscan" "$work/symbols-$n.obj" >/dev/null
  fi
  rm -f "$work/symbols-$n.obj"
done
for n in 25000 50000 100000; do
  python3 "$here/make-bench-coff.py" sections "$n" "$work/sections-$n.obj"
  "$bench" "$work/sections-$n.obj"
  if [ -n "$symscan" ]; then
    /usr/bin/time -f "symscan sections-$n.obj: %e s, peak RSS %M KiB" "$symscan" "$work/sections-$n.obj" >/dev/null
  fi
  rm -f "$work/sections-$n.obj"
done
