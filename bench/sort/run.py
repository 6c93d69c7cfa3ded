#!/usr/bin/env python3
"""Sort-order benchmark: builds an i386 ELF object and an i686 COFF object with COUNT symbols
each (gen.py writes the assembly, llvm-mc assembles it), then lists each with symscan in the
default order and with -n, and prints the median user+system CPU time of three runs.

With --baseline OTHER, also lists both objects with OTHER in every layout and sort option (and
under each locale given with --locale) and reports any listing that differs byte for byte.

Usage: run.py [--symscan PATH] [--baseline PATH] [--count N] [--work DIR] [--locale NAME ...]
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

SORT_OPTIONS = [[], ["-n"], ["-r"], ["-n", "-r"], ["--size-sort"], ["--size-sort", "-r"],
                ["-S"], ["-C"], ["-p"], ["-a"], ["-n", "-a"], ["--size-sort", "-S"], ["-g", "-n"],
                ["-u"]]
LAYOUTS = ["bsd", "sysv", "posix", "just-symbols"]


def build_inputs(work, count):
    inputs = []
    for flavour, triple, name in (("elf", "i386-pc-linux", "big.o"),
                                  ("coff", "i686-pc-win32", "big.obj")):
        source = os.path.join(work, name + ".s")
        target = os.path.join(work, name)
        subprocess.run([sys.executable, os.path.join(HERE, "gen.py"), source, flavour, str(count)],
                       check=True)
        subprocess.run(["llvm-mc", "-triple=" + triple, "-filetype=obj", source, "-o", target],
                       check=True)
        inputs.append(target)
    return inputs


def cpu_time(cmd, env=None):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, env=env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def listing(cmd, env):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    return r.returncode, r.stdout, r.stderr


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--symscan", default=os.path.join(HERE, "..", "..", "build", "tools", "symscan"))
    p.add_argument("--baseline")
    p.add_argument("--count", type=int, default=200_000)
    p.add_argument("--work")
    p.add_argument("--locale", action="append", default=[])
    args = p.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="bench-sort-")
    os.makedirs(work, exist_ok=True)
    inputs = build_inputs(work, args.count)
    env = dict(os.environ, LC_ALL="C")

    for path in inputs:
        print("%s: %d bytes" % (os.path.basename(path), os.path.getsize(path)))
        for options in ([], ["-n"]):
            for program in filter(None, [args.baseline, args.symscan]):
                times = [cpu_time([program] + options + [path], env) for _ in range(3)]
                print("  %-9s %-4s median user+sys %.3fs (runs %s)" % (
                    "baseline" if program == args.baseline else "symscan",
                    " ".join(options) or "-", statistics.median(times),
                    ", ".join("%.3f" % t for t in times)))

    if not args.baseline:
        return 0
    differences = 0
    compared = 0
    for locale in ["C"] + args.locale:
        env = dict(os.environ, LC_ALL=locale)
        for path in inputs:
            for layout in LAYOUTS:
                for options in SORT_OPTIONS:
                    cmd = ["-f", layout] + options + [path]
                    old = listing([args.baseline] + cmd, env)
                    new = listing([args.symscan] + cmd, env)
                    compared += 1
                    if old != new:
                        differences += 1
                        print("DIFFERS: LC_ALL=%s %s" % (locale, " ".join(cmd)))
    print("compared %d listings, %d differ" % (compared, differences))
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
