#!/usr/bin/env python3
"""How many system calls and how much time symscan spends reaching its input files.

For Debian's 32-bit libc.a, mingw-w64's i386 libkernel32.a, a 10,000-member COFF archive made
here (one object assembled with llvm-mc, its symbol name patched in each copy, archived with
llvm-ar) and any further inputs given with --input, lists each input plainly and with -s and
prints: members, system calls per run and per member (strace -c), the calls that reach the file
(read, pread64, lseek, mmap), the median wall time and the median user+system time of N runs,
and the system time's share. With --baseline BIN the same figures are printed for another build
of symscan, run alternately with the first, and the ratio of the median wall times.

Usage: run.py SYMSCAN WORKDIR [--baseline BIN] [--runs N] [--input PATH ...]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

MEMBERS = 10000
TEMPLATE = ".text\n.globl _sym_00000\n_sym_00000:\n  ret\n"


def make_big_archive(work, llvm_mc, llvm_ar):
    archive = os.path.join(work, "members10k.a")
    if os.path.exists(archive):
        return archive
    objects = os.path.join(work, "members10k")
    os.makedirs(objects, exist_ok=True)
    source = os.path.join(objects, "template.s")
    with open(source, "w") as f:
        f.write(TEMPLATE)
    template = os.path.join(objects, "template.obj")
    subprocess.run([llvm_mc, "-triple=i686-pc-windows-msvc", "-filetype=obj", source, "-o",
                    template], check=True)
    data = open(template, "rb").read()
    names = []
    for i in range(MEMBERS):
        name = f"m{i:05}.obj"
        with open(os.path.join(objects, name), "wb") as f:
            f.write(data.replace(b"_sym_00000", f"_sym_{i:05}".encode()))
        names.append(name)
    listing = os.path.join(objects, "members.txt")
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    subprocess.run([llvm_ar, "rcs", archive + ".part", "@" + listing], cwd=objects, check=True)
    os.replace(archive + ".part", archive)
    shutil.rmtree(objects)
    return archive


def count_members(path):
    """Members of a plain archive, from its 60-byte headers; 0 for anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"!<arch>\n"):
        return 0
    pos, count = 8, 0
    while pos + 60 <= len(data):
        name = data[pos:pos + 16]
        size = int(data[pos + 48:pos + 58].decode().strip() or 0)
        if not (name.startswith(b"/ ") or name.startswith(b"// ") or name.startswith(b"/SYM64/")):
            count += 1
        pos += 60 + size + (size & 1)
    return count


def syscalls(symscan, args):
    """Total system calls of one run, and the calls that reach the file, by name."""
    result = subprocess.run(["strace", "-c", "-f", "-o", "/dev/stderr", symscan] + args,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    total, by_name = 0, {}
    for line in result.stderr.splitlines():
        words = line.split()
        if len(words) >= 5 and words[0][0].isdigit() and words[-1] != "total":
            calls = int(words[3])
            by_name[words[-1]] = calls
            total += calls
    return total, by_name


def timed(symscan, args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([symscan] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    user = after.ru_utime - before.ru_utime
    system = after.ru_stime - before.ru_stime
    return wall, user + system, system


def report(label, symscan, args, members, runs, samples):
    total, by_name = syscalls(symscan, args)
    file_calls = ", ".join(f"{n} {by_name[n]}" for n in ("read", "pread64", "lseek", "mmap")
                           if n in by_name)
    walls = [s[0] for s in samples]
    cpus = [s[1] for s in samples]
    systems = [s[2] for s in samples]
    per_member = f"{total / members:6.2f}/member" if members else " " * 13
    cpu = statistics.median(cpus)
    share = statistics.median(systems) / cpu * 100 if cpu else 0.0
    print(f"  {label:9} {total:7} calls {per_member}  wall {statistics.median(walls):7.3f} s"
          f"  cpu {cpu:7.3f} s  sys {share:4.0f}%  ({file_calls})")
    return statistics.median(walls)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("symscan")
    parser.add_argument("workdir")
    parser.add_argument("--baseline")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--input", action="append", default=[])
    parser.add_argument("--llvm-mc", default=shutil.which("llvm-mc"))
    parser.add_argument("--llvm-ar", default=shutil.which("llvm-ar"))
    options = parser.parse_args()
    if not shutil.which("strace"):
        sys.exit("run.py: strace is needed to count system calls")
    os.makedirs(options.workdir, exist_ok=True)
    inputs = [p for p in ("/usr/lib32/libc.a", "/usr/i686-w64-mingw32/lib/libkernel32.a")
              if os.path.exists(p)]
    inputs.append(make_big_archive(options.workdir, options.llvm_mc, options.llvm_ar))
    inputs += options.input
    builds = [("symscan", os.path.abspath(options.symscan))]
    if options.baseline:
        builds.append(("baseline", os.path.abspath(options.baseline)))
    for path in inputs:
        members = count_members(path)
        print(f"{path} ({members} members, {os.path.getsize(path) / 1e6:.1f} MB)")
        for mode in ([], ["-s"]):
            args = mode + [path]
            # Alternate the builds so that a change in the machine's load touches both alike.
            samples = {name: [] for name, _ in builds}
            for _ in range(options.runs):
                for name, binary in builds:
                    samples[name].append(timed(binary, args))
            walls = {}
            for name, binary in builds:
                label = f"{name}{' -s' if mode else ''}"
                walls[name] = report(label, binary, args, members, options.runs, samples[name])
            if options.baseline and walls["baseline"]:
                print(f"  {'':9} ratio {walls['symscan'] / walls['baseline']:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
