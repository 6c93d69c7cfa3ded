#!/usr/bin/env python3
"""Writes the inputs of the side-by-side listing benchmark into a directory, from text, with the
LLVM toolchain (llvm-mc, ld.lld, llvm-ar):

  elf.o       i386 ELF object with COUNT symbols (default 1,200,000), written by ../sort/gen.py
  coff.obj    i686 COFF object with COUNT symbols, written by ../sort/gen.py
  shared.so   i386 ELF shared object with SHARED dynamic symbols (default 1,000,000) in two
              versions, plus calls through the PLT to 10,000 undefined functions (about 70 MB)
  archive.a   archive of MEMBERS i686 COFF objects (default 10,000) with a "/" symbol map; one
              member in ten has a name longer than 15 characters, so the long-name table is used.
              Assembling costs about 0.1 s of CPU per object, so only DISTINCT objects (default
              250) are assembled and each is stored under MEMBERS/DISTINCT names; the map names
              every copy's symbols

An input that exists already is kept. Deterministic for given sizes.

Usage: gen.py DIR [--count N] [--shared N] [--members N] [--distinct K] [--jobs J]
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd):
    subprocess.run(cmd, check=True)


def assemble(triple, source, target):
    run(["llvm-mc", "-triple=" + triple, "-filetype=obj", source, "-o", target])


def replace_when_done(make, target):
    """Runs make(partial) and moves the partial output into place, so a stopped run leaves none."""
    if os.path.exists(target):
        return
    partial = target + ".part"
    make(partial)
    os.replace(partial, target)


def make_object(work, flavour, triple, count, target):
    def make(partial):
        source = partial + ".s"
        run([sys.executable, os.path.join(HERE, "..", "sort", "gen.py"), source, flavour,
             str(count)])
        assemble(triple, source, partial)
        os.remove(source)
    replace_when_done(make, target)


def make_shared_object(work, count, target):
    def make(partial):
        source = partial + ".s"
        half = count // 2
        with open(source, "w") as f:
            f.write("\t.text\n")
            for i in range(count):
                name = ("a" if i < half else "b") + str(i)
                f.write(f"\t.globl {name}\n\t.type {name},@function\n{name}:\n\tret\n")
                if i % 8 == 0:
                    data = "d" + str(i)
                    f.write(f"\t.data\n\t.globl {data}\n\t.type {data},@object\n"
                            f"\t.size {data},4\n{data}:\n\t.long {i}\n\t.text\n")
            f.write("\t.globl caller\n\t.type caller,@function\ncaller:\n")
            for i in range(10000):
                f.write(f"\tcall ext{i}@PLT\n")
            f.write("\tret\n")
        script = partial + ".map"
        with open(script, "w") as f:
            f.write("V1 { global: a*; d*; caller; local: *; };\nV2 { global: b*; } V1;\n")
        obj = partial + ".o"
        assemble("i386-linux-gnu", source, obj)
        run(["ld.lld", "-m", "elf_i386", "-shared", "--hash-style=both", "--version-script",
             script, obj, "-o", partial])
        for path in (source, script, obj):
            os.remove(path)
    replace_when_done(make, target)


def member_source(i):
    """A small COFF object: a few functions and data, references to other members' symbols."""
    lines = ["\t.text"]
    for k in range(4):
        name = f"_fn{i}_{k}"
        lines += [f"\t.globl {name}", f"{name}:", f"\tcalll _ext{(i * 7 + k) % 1000}", "\tretl"]
    lines += ["\t.data", f"\t.globl _var{i}", f"_var{i}:", f"\t.long {i}",
              f"\t.comm _common{i},16,2", "\t.section .rdata,\"dr\"", f"_local{i}:", "\t.long 0"]
    return "\n".join(lines) + "\n"


def member_name(i):
    return f"an_unusually_long_member_name_{i}.obj" if i % 10 == 0 else f"m{i}.obj"


def make_archive(work, members, distinct, jobs, target):
    def make(partial):
        folder = partial + ".members"
        os.makedirs(folder, exist_ok=True)

        def one(i):
            path = os.path.join(folder, "distinct%d.obj" % i)
            if os.path.exists(path):
                return path
            source = path + ".s"
            with open(source, "w") as f:
                f.write(member_source(i))
            assemble("i686-pc-win32", source, path + ".part")
            os.replace(path + ".part", path)
            os.remove(source)
            return path

        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            objects = list(pool.map(one, range(distinct)))
        paths = []
        for i in range(members):
            path = os.path.join(folder, member_name(i))
            if not os.path.exists(path):
                os.link(objects[i % distinct], path)
            paths.append(path)
        listing = partial + ".list"
        with open(listing, "w") as f:
            f.write("\n".join(os.path.basename(p) for p in paths) + "\n")
        if os.path.exists(partial):
            os.remove(partial)
        # Members are named relative to their folder, so the archive holds bare names.
        subprocess.run(["llvm-ar", "rcs", "--format=gnu", os.path.abspath(partial),
                        "@" + os.path.abspath(listing)], check=True, cwd=folder)
        for p in paths + objects:
            os.remove(p)
        os.rmdir(folder)
        os.remove(listing)
    replace_when_done(make, target)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("dir")
    p.add_argument("--count", type=int, default=1_200_000)
    p.add_argument("--shared", type=int, default=1_000_000)
    p.add_argument("--members", type=int, default=10_000)
    p.add_argument("--distinct", type=int, default=250)
    p.add_argument("--jobs", type=int, default=2)
    args = p.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    d = args.dir
    make_object(d, "elf", "i386-pc-linux", args.count, os.path.join(d, "elf.o"))
    make_object(d, "coff", "i686-pc-win32", args.count, os.path.join(d, "coff.obj"))
    make_shared_object(d, args.shared, os.path.join(d, "shared.so"))
    make_archive(d, args.members, args.distinct, args.jobs, os.path.join(d, "archive.a"))
    for name in ("elf.o", "coff.obj", "shared.so", "archive.a"):
        print(f"{name}: {os.path.getsize(os.path.join(d, name)) / 1e6:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
