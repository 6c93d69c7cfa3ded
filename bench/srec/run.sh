#!/usr/bin/env bash
# Lists a symbol S-record file of 1,000,000 symbols with symscan, in the default (name) order
# and with -n (address order), and prints the elapsed time and peak memory of each run.
# Usage: bench/srec/run.sh [path/to/symscan] [symbol count]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
symscan=${1:-$here/../../build/tools/symscan}
count=${2:-1000000}
[[ -x $symscan ]] || { echo "run.sh: no symscan at $symscan (build it, or pass its path)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=$work/bench.sym
python3 "$here/gen.py" "$input" "$count"
printf 'input: %s symbols, %s bytes\n' "$count" "$(stat -c %s "$input")"

measure() {
  local label=$1
  shift
  local report=$work/time.txt
  /usr/bin/time -v "$@" >"$work/out.txt" 2>"$report" || { cat "$report" >&2; exit 1; }
  local elapsed user system rss lines
  elapsed=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$report")
  user=$(sed -n 's/^\s*User time (seconds): //p' "$report")
  system=$(sed -n 's/^\s*System time (seconds): //p' "$report")
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$report")
  lines=$(wc -l <"$work/out.txt")
  printf '%-8s elapsed %s  user %ss  system %ss  peak RSS %s KiB  lines %s\n' \
    "$label" "$elapsed" "$user" "$system" "$rss" "$lines"
}

(cd "$work" && measure "default" "$symscan" bench.sym)
(cd "$work" && measure "-n" "$symscan" -n bench.sym)
