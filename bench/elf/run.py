#!/usr/bin/env python3
"""Listing cost of large 32-bit ELF files.

Generates, in a work directory:
  * big.so   - an i386 shared object with N dynamic symbols (default 1,000,000) in two versions,
               plus calls through the PLT to 10,000 undefined functions;
  * many.o   - an i386 relocatable object with M sections (default 100,000), one function each;
then lists each with symscan in several modes and prints the wall time, the peak resident
memory of the lister and its ratio to the file size. Smaller sizes (--symbols, --sections) show
the growth: the script also runs a tenth of each size so that the ratio of times can be compared
with n log n.

Usage: run.py [--symscan PATH] [--work DIR] [--symbols N] [--sections M]
"""
import argparse
import os
import resource
import subprocess
import sys
import time


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


def make_shared_object(work, count, name):
    asm = os.path.join(work, name + ".s")
    half = count // 2
    with open(asm, "w") as f:
        f.write("\t.text\n")
        for i in range(count):
            prefix = "a" if i < half else "b"
            f.write(f"\t.globl {prefix}{i}\n\t.type {prefix}{i},@function\n{prefix}{i}:\n\tret\n")
        f.write("\t.globl caller\n\t.type caller,@function\ncaller:\n")
        for i in range(10000):
            f.write(f"\tcall ext{i}@PLT\n")
        f.write("\tret\n")
    with open(os.path.join(work, name + ".map"), "w") as f:
        f.write("V1 { global: a*; caller; local: *; };\nV2 { global: b*; } V1;\n")
    obj = os.path.join(work, name + ".o")
    out = os.path.join(work, name + ".so")
    run(["llvm-mc", "-triple=i386-linux-gnu", "-filetype=obj", asm, "-o", obj])
    run(["ld.lld", "-m", "elf_i386", "-shared", "--hash-style=both", "--version-script",
         os.path.join(work, name + ".map"), obj, "-o", out])
    os.remove(asm)
    os.remove(obj)
    return out


def make_object(work, sections, name):
    asm = os.path.join(work, name + ".s")
    with open(asm, "w") as f:
        for i in range(sections):
            f.write(f"\t.section .text.f{i},\"ax\",@progbits\n\t.globl f{i}\n"
                    f"\t.type f{i},@function\nf{i}:\n\tcall g{i % 97}\n\tret\n")
    out = os.path.join(work, name + ".o")
    run(["llvm-mc", "-triple=i386-linux-gnu", "-filetype=obj", asm, "-o", out])
    os.remove(asm)
    return out


def measure(symscan, args, path):
    """Runs the lister once; returns (seconds, peak RSS in bytes)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(symscan, [symscan] + args + [path])
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{symscan} {' '.join(args)} {path} failed")
    return elapsed, usage.ru_maxrss * 1024


def report(symscan, label, path, modes):
    size = os.path.getsize(path)
    print(f"{label}: {size / 1e6:.1f} MB")
    for args in modes:
        seconds, peak = measure(symscan, args, path)
        mode = " ".join(args) or "(static)"
        print(f"  {mode:<16} {seconds:8.2f} s   peak {peak / 1e6:8.1f} MB   {peak / size:5.2f} x file")
    return size


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symscan", default=os.path.join(os.path.dirname(__file__), "..", "..",
                                                          "build", "tools", "symscan"))
    parser.add_argument("--work", default="/tmp/symscan-bench-elf")
    parser.add_argument("--symbols", type=int, default=1000000)
    parser.add_argument("--sections", type=int, default=100000)
    opts = parser.parse_args()
    symscan = os.path.abspath(opts.symscan)
    os.makedirs(opts.work, exist_ok=True)

    modes_so = [[], ["-D"], ["-D", "--synthetic"], ["--synthetic"]]
    modes_o = [[], ["-S"]]
    for scale in (10, 1):
        n = opts.symbols // scale
        m = opts.sections // scale
        so = make_shared_object(opts.work, n, f"big{n}")
        report(symscan, f"shared object, {n} dynamic symbols in two versions", so, modes_so)
        obj = make_object(opts.work, m, f"many{m}")
        report(symscan, f"object, {m} sections", obj, modes_o)


if __name__ == "__main__":
    main()
