#!/usr/bin/env python3
"""Writes the inputs of the DWARF line-annotation benchmark.

Generates UNITS C translation units with FUNCTIONS functions each (100,000 functions over 200
units by default), every unit with a few static inline helpers that -O2 inlines into the
functions that call them, and compiles them for i386-linux-gnu with DWARF 5. Then links:

  all.o    - one relocatable object of every unit (ld.lld -r), so the lister reads 200 units of
             relocated debugging information with sections at temporary addresses;
  program  - an executable of the same units (unit 0 holds _start).

Usage: gen.py OUTDIR [--units N] [--functions M] [--jobs J]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HELPERS = 4


def unit_source(u, functions):
    lines = [f"/* Generated unit {u}. */", f"extern int shared_state_{(u + 1) % 7};",
             f"int unit_counter_{u} = {u};", f"static int unit_local_{u};"]
    for h in range(HELPERS):
        lines += [f"static inline int", f"mix_{u}_{h}(int v)", "{",
                  f"  return (v * {31 + h}) ^ (v >> {h + 1});", "}"]
    for f in range(functions):
        name = f"fn_{u:03d}_{f:04d}"
        if f % 3 == 0:
            body = f"return mix_{u}_{f % HELPERS}(x) + {f};"
        elif f % 3 == 1:
            body = f"unit_local_{u} += x; return mix_{u}_{(f + 1) % HELPERS}(x + unit_counter_{u});"
        else:
            body = f"return x * {f + 1} + unit_local_{u};"
        lines += ["int", f"{name}(int x)", "{", f"  {body}", "}"]
    if u == 0:
        lines += ["int shared_state_1, shared_state_2, shared_state_3, shared_state_4;",
                  "int shared_state_5, shared_state_6, shared_state_0;",
                  "void", "_start(void)", "{", "  for (;;)", "    ;", "}"]
    return "\n".join(lines) + "\n"


def compile_unit(outdir, u, functions):
    src = f"u{u:03d}.c"
    with open(os.path.join(outdir, src), "w") as f:
        f.write(unit_source(u, functions))
    obj = f"u{u:03d}.o"
    subprocess.run(["clang", "--target=i386-linux-gnu", "-fno-pic", "-O2", "-gdwarf-5",
                    "-fno-asynchronous-unwind-tables", "-fno-ident",
                    "-fdebug-compilation-dir=/bench/dwarf", "-c", src, "-o", obj],
                   cwd=outdir, check=True)
    os.remove(os.path.join(outdir, src))
    return obj


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--units", type=int, default=200)
    parser.add_argument("--functions", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        objects = list(pool.map(lambda u: compile_unit(args.outdir, u, args.functions),
                                range(args.units)))
    ld = ["ld.lld", "-m", "elf_i386", "--build-id=none"]
    subprocess.run(ld + ["-r"] + objects + ["-o", "all.o"], cwd=args.outdir, check=True)
    subprocess.run(ld + ["-e", "_start"] + objects + ["-o", "program"], cwd=args.outdir,
                   check=True)
    for obj in objects:
        os.remove(os.path.join(args.outdir, obj))
    for name in ("all.o", "program"):
        size = os.path.getsize(os.path.join(args.outdir, name))
        print(f"{name}: {args.units} units, {args.units * args.functions} functions, "
              f"{size} bytes")


if __name__ == "__main__":
    sys.exit(main())
