#!/usr/bin/env python3
"""Times symscan with and without -l on the inputs gen.py wrote.

For each input (all.o, program) and each mode (plain listing, -l), runs symscan three times
with its output sent to /dev/null and prints the median wall time and the largest peak resident
memory of the three runs.

Usage: run.py SYMSCAN INPUTDIR [--runs N]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def measure(cmd):
    # /usr/bin/time starts symscan from a small process of its own, so the peak resident memory
    # it reports is symscan's and not the interpreter's.
    with tempfile.NamedTemporaryFile("r") as report:
        with open(os.devnull, "w") as sink:
            start = time.monotonic()
            result = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name] + cmd,
                                    stdout=sink)
            elapsed = time.monotonic() - start
        if result.returncode != 0:
            sys.exit(f"run.py: {' '.join(cmd)} exited with {result.returncode}")
        rss = report.read().split()[-1]
    return elapsed, int(rss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("symscan")
    parser.add_argument("inputdir")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    symscan = os.path.abspath(args.symscan)
    for name in ("all.o", "program"):
        path = os.path.join(args.inputdir, name)
        if not os.path.exists(path):
            sys.exit(f"run.py: no {path} (run gen.py first)")
        for label, options in (("plain", []), ("-l", ["-l"])):
            runs = [measure([symscan] + options + [path]) for _ in range(args.runs)]
            wall = statistics.median(t for t, _ in runs)
            rss = max(r for _, r in runs)
            print(f"{name:8} {label:6} median {wall:8.3f} s over {args.runs} runs, "
                  f"peak RSS {rss} KiB")


if __name__ == "__main__":
    sys.exit(main())
