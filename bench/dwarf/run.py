#!/usr/bin/env python3
"""Times symscan with and without -l on the inputs gen.py wrote, and -l on zlib-compressed copies.

For each input (program, the executable, and all.o, the relocatable object) and each mode (plain
listing, -l), runs symscan five times with its output sent to /dev/null and prints the median
wall time and the largest peak resident memory of the runs, then the ratio of the two medians
(-l over plain). Then it times -l on a copy of the input whose debugging sections are
compressed with zlib (llvm-objcopy --compress-debug-sections=zlib; the copy, NAME-zlib next to
the input, is made once and remade only when the input is newer) and prints what decompression
costs against the -l run of the uncompressed input.

Usage: run.py SYMSCAN INPUTDIR [--runs N] [--objcopy LLVM-OBJCOPY]

The medians are wall times: run it on a quiet machine, with a release build (the default preset,
RelWithDebInfo).
"""
import argparse
import os
import shutil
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


def timed(symscan, options, path, runs):
    """The median wall time and the largest peak RSS of `runs` runs."""
    results = [measure([symscan] + options + [path]) for _ in range(runs)]
    return statistics.median(t for t, _ in results), max(r for _, r in results)


def zlib_copy(objcopy, path):
    """The zlib-compressed copy of `path`, made when it is missing or older than `path`."""
    root, ext = os.path.splitext(path)
    copy = f"{root}-zlib{ext}"
    if not os.path.exists(copy) or os.path.getmtime(copy) < os.path.getmtime(path):
        partial = copy + ".part"
        try:
            result = subprocess.run([objcopy, "--compress-debug-sections=zlib", path, partial])
        except OSError as e:
            sys.exit(f"run.py: cannot run {objcopy}: {e.strerror}")
        if result.returncode != 0:
            sys.exit(f"run.py: {objcopy} could not compress {path}")
        os.replace(partial, copy)
    return copy


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("symscan")
    parser.add_argument("inputdir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--objcopy", default=shutil.which("llvm-objcopy") or "llvm-objcopy",
                        help="the llvm-objcopy that makes the compressed copies")
    args = parser.parse_args()
    symscan = os.path.abspath(args.symscan)
    inputs = []
    for name in ("program", "all.o"):
        path = os.path.join(args.inputdir, name)
        if not os.path.exists(path):
            sys.exit(f"run.py: no {path} (run gen.py first)")
        # The copies are made before anything is timed, so that a missing tool stops the run early.
        inputs.append((name, path, zlib_copy(args.objcopy, path)))
    for name, path, compressed in inputs:
        walls = {}
        for label, options in (("plain", []), ("-l", ["-l"])):
            wall, rss = timed(symscan, options, path, args.runs)
            print(f"{name:8} {label:7} median {wall:8.3f} s over {args.runs} runs, "
                  f"peak RSS {rss} KiB")
            walls[label] = wall
        lines_wall = walls["-l"]
        ratio = f"{walls['-l'] / walls['plain']:.2f}" if walls["plain"] > 0 else "n/a"
        print(f"{name:8} -l costs {ratio} times the plain listing")
        wall, rss = timed(symscan, ["-l"], compressed, args.runs)
        print(f"{name:8} {'-l zlib':7} median {wall:8.3f} s over {args.runs} runs, "
              f"peak RSS {rss} KiB")
        cost = wall - lines_wall
        share = f"{100 * cost / lines_wall:+.1f}%" if lines_wall > 0 else "n/a"
        print(f"{name:8} decompression costs {cost:+.3f} s ({share}) against -l; file "
              f"{os.path.getsize(compressed)} bytes compressed, {os.path.getsize(path)} plain")


if __name__ == "__main__":
    sys.exit(main())
