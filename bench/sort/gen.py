#!/usr/bin/env python3
"""Writes an assembly source with COUNT symbols (default 200,000) for the sort benchmark.

The symbols mix every kind the sort orders tell apart: local, global and weak definitions in
several code and data sections (many sections share one name, so their section symbols share
one name too), runs of labels at one address, absolute symbols with repeated values, undefined
and common symbols, repeated file symbols, names that differ only in case or in a non-ASCII
letter, and names that carry the compiler marker or look like file names. Deterministic for a
given count and flavour.

Usage: gen.py PATH elf|coff [COUNT]
"""

import random
import sys

PREFIXES = ["", "_", "__", "_ZN3foo", "_ZN3bar", "Sym", "sym", "a", "A", "x.", "na\u00efve_",
            "Na\u00efve_", "\u00e9t\u00e9_", "ete_", "zz_qrv_compiled_", "lib"]
SUFFIXES = ["", "", "", ".o", ".a", "_impl", "$x", "@plt"]


def main():
    if len(sys.argv) < 3 or sys.argv[2] not in ("elf", "coff"):
        sys.exit("usage: gen.py PATH elf|coff [COUNT]")
    path, flavour = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
    rng = random.Random(20261213)
    elf = flavour == "elf"
    lines = []
    out = lines.append
    used = set()

    def fresh_name():
        while True:
            name = (rng.choice(PREFIXES) + "%x" % rng.randrange(0, max(count // 4, 16)) +
                    rng.choice(SUFFIXES))
            if name not in used:
                used.add(name)
                return name

    def label(name):
        return '"%s"' % name

    made = 0
    section_index = 0
    while made < count:
        section_index += 1
        kind = rng.randrange(4)
        comdat = "sec_%d" % section_index
        if kind == 0:
            if elf:
                out('\t.section .text,"ax",@progbits,unique,%d' % section_index)
            else:
                out('\t.section .text,"xr",discard,%s' % comdat)
        elif kind == 1:
            if elf:
                out('\t.section .data,"aw",@progbits,unique,%d' % section_index)
            else:
                out('\t.section .data,"dw",discard,%s' % comdat)
        elif kind == 2:
            out("\t.bss" if elf else '\t.section .bss,"bw",discard,%s' % comdat)
        else:
            out("\t.section .rodata,\"a\"" if elf else '\t.section .rdata,"dr",discard,%s' % comdat)
        if not elf:
            out("%s:" % comdat)
            made += 1
        if elf and rng.randrange(4) == 0:
            out('\t.file "unit%d.c"' % rng.randrange(8))
            made += 1
        # In ELF a reference to a local label gives the section a section symbol.
        out(".Lsec_%d:" % section_index)
        for _ in range(rng.randrange(50, 400)):
            name = fresh_name()
            binding = rng.randrange(6)
            if binding == 0:
                out("\t.globl %s" % label(name))
            elif binding == 1:
                out("\t.weak %s" % label(name))
            out("%s:" % label(name))
            gap = rng.choice([0, 0, 0, 1, 4, 16])
            if gap:
                out("\t.zero %d" % gap if kind == 2 else "\t.byte " + ",".join(["0"] * gap))
            made += 1
        if kind != 2:
            out("\t.long .Lsec_%d" % section_index)
    out("\t.data")
    for _ in range(count // 50):
        name = fresh_name()
        out("\t.long %s" % label(name))  # undefined
    for _ in range(count // 100):
        out("\t.comm %s,%d,4" % (label(fresh_name()), rng.choice([1, 4, 8, 64])))
    for _ in range(count // 100):
        name = fresh_name()
        out("\t.globl %s" % label(name))
        out("%s = %d" % (label(name), rng.choice([0, 1, 0x100, 0x1000, 0xFFFF0000])))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
