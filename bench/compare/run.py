#!/usr/bin/env python3
"""Side-by-side listing benchmark: times symscan and the LLVM toolchain's lister (llvm-nm) on the
inputs gen.py wrote and on two real archives (Debian's i386 libc.a and mingw-w64's
libkernel32.a, when installed), alternating the programs run by run, and prints for each case
the median wall time, the largest peak resident memory of the runs and symscan's share of the
peer's time and memory.

Every case runs under each locale given (default C and en_US.UTF-8) and, for symscan, with one
thread (SYMSCAN_THREADS=1) and with every processor; the peer runs once per locale.

The peer's output (standard output and standard error) goes to /dev/null: it is only timed, never
read. symscan's standard output goes to /dev/null as well.

With --baseline OTHER, a second symscan (for example a build of an earlier commit) is timed in
the same rotation, so before and after figures come from the same conditions.

The machine may be shared with other work: medians of several runs (--runs, default 5) damp
that, but figures from a busy machine are still only indicative.

Usage: run.py SYMSCAN INPUTDIR [--peer LLVM-NM] [--baseline OTHER] [--runs N] [--locale NAME]...
              [--case TEXT]...
"""
import argparse
import os
import shutil
import statistics
import sys
import time

# (label, input, symscan's options, the peer's options); inputs with a "/" are system files.
CASES = [
    ("ELF32 object, default order", "elf.o", [], []),
    ("ELF32 object, -n", "elf.o", ["-n"], ["-n"]),
    # The peer has no JSON output: its default layout is the yardstick (symscan's bsd layout is
    # the first case; --json is to cost at most 1.5 times that).
    ("ELF32 object, --json", "elf.o", ["--json"], []),
    ("COFF object, default order", "coff.obj", [], []),
    ("ELF32 shared object, -D", "shared.so", ["-D"], ["-D"]),
    ("COFF archive, -s", "archive.a", ["-s"], ["--print-armap"]),
    ("Debian i386 libc.a", "/usr/lib32/libc.a", [], []),
    ("mingw-w64 libkernel32.a", "/usr/i686-w64-mingw32/lib/libkernel32.a", [], []),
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
    p.add_argument("--locale", action="append",
                   help="LC_ALL for the runs (repeatable; default C and en_US.UTF-8)")
    p.add_argument("--case", action="append", help="run only the cases whose label contains this")
    args = p.parse_args()
    locales = args.locale or ["C", "en_US.UTF-8"]
    # (label, program, SYMSCAN_THREADS or None for the default)
    programs = [("symscan 1t", os.path.abspath(args.symscan), "1"),
                ("symscan", os.path.abspath(args.symscan), None)]
    if args.baseline:
        programs.append(("baseline", os.path.abspath(args.baseline), None))
    programs.append(("peer", os.path.abspath(args.peer), None))

    print(f"{args.runs} runs each, programs alternating; median wall time, largest peak RSS; "
          "'symscan' uses every processor, 'symscan 1t' one thread")
    for label, name, ours, theirs in CASES:
        if args.case and not any(c in label for c in args.case):
            continue
        path = name if "/" in name else os.path.join(args.inputdir, name)
        if not os.path.exists(path):
            if "/" in name:
                print(f"{label}: {path} is not installed, skipped")
                continue
            sys.exit(f"run.py: no {path} (run gen.py first)")
        for locale in locales:
            results = {who: [] for who, _, _ in programs}
            for _ in range(args.runs):
                for who, program, threads in programs:
                    env = dict(os.environ, LC_ALL=locale)
                    env.pop("SYMSCAN_THREADS", None)
                    if threads:
                        env["SYMSCAN_THREADS"] = threads
                    options = theirs if who == "peer" else ours
                    results[who].append(measure(program, options, path, env))
            peer_time, peer_peak = summary(results["peer"])
            print(f"{label} ({os.path.getsize(path) / 1e6:.1f} MB; symscan "
                  f"{' '.join(ours) or '-'}, peer {' '.join(theirs) or '-'}; LC_ALL={locale})")
            for who, _, _ in programs:
                wall, peak = summary(results[who])
                ratio = ""
                if who != "peer":
                    ratio = f"  time {wall / peer_time:5.2f}x  memory {peak / peer_peak:5.2f}x"
                print(f"  {who:11} {wall:7.3f} s  {peak / 1024:7.1f} MiB{ratio}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
