#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_line_fallbacks: a stabs table with a directory, a file, two
functions, lines and an include (executable, relocatable with R_386_32 relocations, and COFF with
dir32 relocations), and a DWARF 1 unit with a subroutine and its .line table.

usage: line-fallback-seeds.py CORPUS_DIR
"""
import os
import struct
import sys

N_UNDF, N_FUN, N_SLINE, N_SO, N_SOL = 0x00, 0x24, 0x44, 0x64, 0x84


def stabs(base):
    strings = bytearray(b"\0")
    entries = []

    def add(kind, name, desc, value):
        strx = 0
        if name:
            strx = len(strings)
            strings.extend(name.encode() + b"\0")
        entries.append((strx, kind, desc, value))
        return len(entries) * 12 + 8  # value offset, after the header

    value_offsets = [add(N_SO, "/src/", 0, base), add(N_SO, "main.c", 0, base),
                     add(N_FUN, "main:F1", 0, base)]
    add(N_SLINE, "", 3, 0)
    add(N_SLINE, "", 4, 8)
    add(N_FUN, "", 0, 0x20)
    value_offsets.append(add(N_FUN, "helper:f1", 0, base + 0x20))
    add(N_SLINE, "", 10, 0)
    value_offsets.append(add(N_SOL, "inc.h", 0, base + 0x28))
    add(N_SLINE, "", 2, 8)
    add(N_FUN, "", 0, 0x18)
    value_offsets.append(add(N_SO, "", 0, base + 0x40))
    table = struct.pack("<IBBHI", 0, N_UNDF, 0, len(entries), len(strings))
    for strx, kind, desc, value in entries:
        table += struct.pack("<IBBHI", strx, kind, 0, desc, value)
    return table, bytes(strings), value_offsets


def dwarf1(base):
    def entry(tag, attributes):
        return struct.pack("<IH", 6 + len(attributes), tag) + attributes

    def name(text):
        return struct.pack("<H", 0x0038) + text.encode() + b"\0"

    def pc(low, high):
        return struct.pack("<HIHI", 0x0111, low, 0x0121, high)

    unit = entry(0x11, name("one.c") + pc(base, base + 0x40) + struct.pack("<HI", 0x0106, 0))
    function = entry(0x06, name("main") + pc(base, base + 0x20))
    rows = b"".join(struct.pack("<IHI", line, 0xffff, offset)
                    for line, offset in ((5, 0), (6, 8), (20, 0x20)))
    return unit + function, struct.pack("<II", 8 + len(rows), base) + rows


def seed(flags, stab=b"", stabstr=b"", debug=b"", line=b"", relocs=b""):
    parts = (stab, stabstr, debug, line, relocs)
    return bytes([flags]) + b"".join(struct.pack("<H", len(p)) for p in parts) + b"".join(parts)


def main():
    corpus = sys.argv[1]
    os.makedirs(corpus, exist_ok=True)
    seeds = {}
    table, strings, _ = stabs(0x1000)
    seeds["stabs-exec"] = seed(0, table, strings)
    table, strings, offsets = stabs(0)
    relocs = b"".join(struct.pack("<II", off, (1 << 8) | 1) for off in offsets)
    seeds["stabs-rel"] = seed(1, table, strings, relocs=relocs)
    coff_relocs = b"".join(struct.pack("<HHHH", off, 0, 6, 0) for off in offsets)
    seeds["stabs-coff"] = seed(5, table, strings, relocs=coff_relocs)
    debug, line = dwarf1(0x1000)
    seeds["dwarf1-exec"] = seed(0, debug=debug, line=line)
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
