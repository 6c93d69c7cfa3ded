#!/usr/bin/env python3
"""Lists more files than the process may hold open at once.

Makes 200 one-symbol ELF objects (one assembled template, its symbol name patched in each copy)
and a thin archive of them, then lists the objects as operands and the archive, plain and with -s
(which keeps every member open), under `ulimit -n 24`. Each run must print what the object
sources say, exactly as the same run without the limit does, with status 0.
"""

import argparse
import os
import subprocess
import sys
import tempfile

COUNT = 200
TEMPLATE = ".text\n.globl sym_000\nsym_000:\n  ret\n"


def make_inputs(work, llvm_mc, llvm_ar):
    source = os.path.join(work, "template.s")
    with open(source, "w") as f:
        f.write(TEMPLATE)
    template = os.path.join(work, "template.o")
    subprocess.run([llvm_mc, "-triple=i386-pc-linux", "-filetype=obj", source, "-o", template],
                   check=True)
    with open(template, "rb") as f:
        data = f.read()
    assert data.count(b"sym_000") == 1, "the template names its symbol once"
    names = []
    for i in range(COUNT):
        name = f"o_{i:03}.o"
        with open(os.path.join(work, name), "wb") as f:
            f.write(data.replace(b"sym_000", f"sym_{i:03}".encode()))
        names.append(name)
    subprocess.run([llvm_ar, "rcT", "thin.a"] + names, cwd=work, check=True)
    return names


def expected(names, in_archive, with_index):
    """Operands and thin-archive members both get a header naming the file."""
    out = []
    if in_archive and with_index:
        out.append("\nArchive index:\n")
        out += [f"sym_{i:03} in {n}\n" for i, n in enumerate(names)]
    for i, n in enumerate(names):
        out.append(f"\n{n}:\n00000000 T sym_{i:03}\n")
    return "".join(out)


def run(symscan, args, work, limit):
    command = " ".join([f"ulimit -n {limit};"] if limit else []) + " exec \"$0\" \"$@\""
    return subprocess.run(["sh", "-c", command, symscan] + args, cwd=work, capture_output=True,
                          text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--symscan", required=True)
    parser.add_argument("--llvm-mc", required=True)
    parser.add_argument("--llvm-ar", required=True)
    options = parser.parse_args()
    options.symscan = os.path.abspath(options.symscan)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        names = make_inputs(work, options.llvm_mc, options.llvm_ar)
        runs = [(names, (False, False)), (["-s"] + names, (False, True)),
                (["thin.a"], (True, False)), (["-s", "thin.a"], (True, True))]
        for args, archive in runs:
            want = expected(names, *archive)
            free = run(options.symscan, args, work, None)
            limited = run(options.symscan, args, work, 24)
            label = " ".join(args[:2]) + (" ..." if len(args) > 2 else "")
            for what, result in (("unlimited", free), ("ulimit -n 24", limited)):
                if result.returncode != 0 or result.stderr or result.stdout != want:
                    failures += 1
                    print(f"FAIL {label} ({what}): status {result.returncode}")
                    print(result.stderr[:2000])
                    got = result.stdout.splitlines()
                    exp = want.splitlines()
                    for k, (g, e) in enumerate(zip(got, exp)):
                        if g != e:
                            print(f"  line {k + 1}: got {g!r}, expected {e!r}")
                            break
                    else:
                        print(f"  {len(got)} lines, expected {len(exp)}")
            print(f"{'ok' if failures == 0 else '..'}   {label}")
    print(f"{'passed' if failures == 0 else 'failed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
