#!/usr/bin/env python3
"""Side-by-side listing benchmark: times symscan and the LLVM toolchain's lister (llvm-nm) on the
inputs gen.py wrote, alternating the two programs run by run, and prints for each case the median
wall time, the largest peak resident memory of the runs and symscan's share of the peer's time.

The peer's output (standard output and standard error) goes to /dev/null: it is only timed, never
read. symscan's standard output goes to /dev/null as well.

With --baseline OTHER, a second symscan (for example a build of an earlier commit) is timed in
the same rotation, so before and after figures come from the same conditions.

The machine may be shared with other work: medians of several runs (--runs, default 5) damp
that, but figures from a busy machine are still only indicative.

Usage: run.py SYMSCAN INPUTDIR [--peer LLVM-NM] [--baseline OTHER] [--runs N] [--locale NAME]
"""
import argparse
import os
import shutil
import statistics
import sys
import time

# (label, input, symscan's options, the peer's options)
CASES = [
    ("ELF32 object, default order", "elf.o", [], []),
    ("ELF32 object, -n", "elf.o", ["-n"], ["-n"]),
    ("COFF object, default order", "coff.obj", [], []),
    ("ELF32 shared object, -D", "shared.so", ["-D"], ["-D"]),
    ("COFF archive, -s", "archive.a", ["-s"], ["--print-armap"]),
]


def measure(program, options, path, env):
    """Runs program once with its output discarded; returns (seconds, peak RSS in KiB)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(os.devnull, os.O_WRONLY)
            os.dup2(fd, 1)
            os.dup2(fd, 2)
            os.execve(program, [program] + options + [path], env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.monotonic() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"run.py: {program} {' '.join(options)} {path} exited with {code}")
    return elapsed, usage.ru_maxrss


def summary(results):
    return statistics.median(t for t, _ in results), max(m for _, m in results)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("symscan")
    p.add_argument("inputdir")
    p.add_argument("--peer", default=shutil.which("llvm-nm") or "llvm-nm")
    p.add_argument("--baseline")
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--locale", default="C", help="LC_ALL for every run (default C)")
    p.add_argument("--case", action="append", help="run only the cases whose label contains this")
    args = p.parse_args()
    env = dict(os.environ, LC_ALL=args.locale)
    programs = [("symscan", os.path.abspath(args.symscan))]
    if args.baseline:
        programs.append(("baseline", os.path.abspath(args.baseline)))
    programs.append(("peer", os.path.abspath(args.peer)))

    print(f"LC_ALL={args.locale}, {args.runs} runs each, programs alternating; "
          "median wall time, largest peak RSS")
    for label, name, ours, theirs in CASES:
        if args.case and not any(c in label for c in args.case):
            continue
        path = os.path.join(args.inputdir, name)
        if not os.path.exists(path):
            sys.exit(f"run.py: no {path} (run gen.py first)")
        results = {who: [] for who, _ in programs}
        for _ in range(args.runs):
            for who, program in programs:
                options = theirs if who == "peer" else ours
                results[who].append(measure(program, options, path, env))
        peer_time, _ = summary(results["peer"])
        print(f"{label} ({os.path.getsize(path) / 1e6:.0f} MB; symscan {' '.join(ours) or '-'}, "
              f"peer {' '.join(theirs) or '-'})")
        for who, _ in programs:
            wall, peak = summary(results[who])
            ratio = f"  ratio {wall / peer_time:5.2f}" if who != "peer" else ""
            print(f"  {who:9} {wall:7.3f} s  {peak / 1024:7.1f} MiB{ratio}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
