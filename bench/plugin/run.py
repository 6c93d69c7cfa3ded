#!/usr/bin/env python3
"""Compiler-plugin listing benchmark: generates bitcode archives of 250, 500 and 1,000 members
(clang --target=i386-linux-gnu -flto, llvm-ar) and lists each with the real plugin, printing the
wall time (best of three), the time per member and the peak memory of the listing process. With
perf available it then records the 1,000-member listing and prints the share of samples in each
shared object, so the time spent inside the plugin (LLVMgold.so and the libLLVM it loads) and in
the dynamic loader is set apart from the lister's own.

Usage: run.py --symscan build/tools/symscan [--scratch DIR] [--plugin PATH]
"""
import argparse
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

MEMBERS = 1000
SIZES = (250, 500, 1000)


def member_source(i):
    return (f"int data_{i} = {i};\n"
            f"extern int function_{i + 1}(int);\n"
            f"static int helper_{i}(int v) {{ return v * {i}; }}\n"
            f"int function_{i}(int v) {{ return helper_{i}(v) + data_{i} + function_{i + 1}(v); }}\n")


def compile_member(args):
    scratch, i = args
    c = os.path.join(scratch, f"m{i:04}.c")
    o = os.path.join(scratch, f"m{i:04}.o")
    if not os.path.exists(o):
        with open(c, "w") as f:
            f.write(member_source(i))
        subprocess.run(["clang", "--target=i386-linux-gnu", "-flto", "-O1", "-c", c, "-o", o],
                       check=True)
    return o


def run_once(command):
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if status != 0:
        sys.exit(f"{' '.join(command)} failed ({status}): {err}")
    return elapsed, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symscan", required=True)
    parser.add_argument("--scratch", default=None)
    parser.add_argument("--plugin", default="/usr/lib/llvm-14/lib/LLVMgold.so")
    args = parser.parse_args()
    symscan = os.path.abspath(args.symscan)
    scratch = args.scratch or tempfile.mkdtemp(prefix="bench-plugin-")
    os.makedirs(scratch, exist_ok=True)

    t0 = time.perf_counter()
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        objects = list(pool.map(compile_member, [(scratch, i) for i in range(MEMBERS)]))
    print(f"generated {MEMBERS} bitcode members in {time.perf_counter() - t0:.1f} s ({scratch})")

    archives = {}
    for n in SIZES:
        path = os.path.join(scratch, f"bitcode-{n}.a")
        if os.path.exists(path):
            os.remove(path)
        subprocess.run(["llvm-ar", "rc", path] + objects[:n], check=True)
        archives[n] = path

    print(f"{'members':>8} {'best s':>8} {'ms/member':>10} {'peak MiB':>9}")
    best = {}
    for n in SIZES:
        runs = [run_once([symscan, "--plugin", args.plugin, archives[n]]) for _ in range(3)]
        best[n] = min(r[0] for r in runs)
        peak = max(r[1] for r in runs) / 1024
        print(f"{n:>8} {best[n]:>8.2f} {best[n] * 1000 / n:>10.2f} {peak:>9.1f}")
    # The first load of the plugin (and the libLLVM it pulls in) is a fixed cost; what each
    # further member adds shows whether the listing stays linear.
    first, last = SIZES[0], SIZES[-1]
    marginal = (best[last] - best[first]) * 1000 / (last - first)
    print(f"each member past the first {first}: {marginal:.2f} ms; "
          f"fixed start-up about {best[first] - marginal * first / 1000:.2f} s")

    if shutil.which("perf"):
        data = os.path.join(scratch, "perf.data")
        record = subprocess.run(["perf", "record", "-q", "-F", "2000", "-o", data, "--", symscan,
                                 "--plugin", args.plugin, archives[MEMBERS]],
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if record.returncode != 0:
            print("perf record failed:", record.stderr.decode(errors="replace").strip())
            return
        report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--sort", "dso",
                                 "--percent-limit", "0.5"],
                                capture_output=True, text=True)
        print("share of samples by shared object (1,000 members):")
        for line in report.stdout.splitlines():
            if line.strip() and not line.startswith("#"):
                print("  " + line.strip())
    else:
        print("perf not found: no breakdown by shared object")


if __name__ == "__main__":
    main()
