#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_coff: the small COFF fixtures of the build (first byte 0 selects
the plain-object vector), the same objects rewritten with the big-object header and 20-byte
symbol records (first byte 1), and one object with line numbers, .bf records, a section symbol
without its section and a COMDAT section.

usage: coff-seeds.py BUILT_FIXTURES_COFF_DIR CORPUS_DIR
"""
import os
import struct
import sys

BIGOBJ_ID = bytes([0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                   0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8])


def to_bigobj(data):
    """The object with a 56-byte header and 20-byte symbol records (36 bytes more of header)."""
    machine, nsec, stamp, symtab, nsym, optsize, _ = struct.unpack_from("<HHIIIHH", data, 0)
    shift = 36
    out = bytearray(struct.pack("<HHHHI", 0, 0xffff, 2, machine, stamp) + BIGOBJ_ID +
                    struct.pack("<IIIIIII", 0, 0, 0, 0, nsec, symtab + shift, nsym))
    for i in range(nsec):
        h = bytearray(data[20 + optsize + 40 * i:20 + optsize + 40 * (i + 1)])
        for off in (20, 24, 28):
            (v,) = struct.unpack_from("<I", h, off)
            if v:
                struct.pack_into("<I", h, off, v + shift)
        out += h
    out += data[20 + optsize + 40 * nsec:symtab]
    i = 0
    while i < nsym:
        rec = data[symtab + 18 * i:symtab + 18 * (i + 1)]
        name, value, scn, typ, cls, naux = struct.unpack("<8sIhHBB", rec)
        out += struct.pack("<8sIiHBB", name, value, scn, typ, cls, naux)
        for a in range(naux):
            out += data[symtab + 18 * (i + 1 + a):symtab + 18 * (i + 2 + a)] + b"\0\0"
        i += 1 + naux
    out += data[symtab + 18 * nsym:]
    return bytes(out)


def lines_object():
    """.text with two functions and their line numbers, a class-104 symbol without a section and
    a COMDAT section whose symbol names it."""
    strings = b"a_long_function_name\0"
    text = b"\x90" * 0x40
    lines = struct.pack("<IH", 2, 0) + struct.pack("<IH", 3, 2) + struct.pack("<IH", 8, 0) + \
        struct.pack("<IH", 0x23, 2)
    comdat = b"\xc3"
    nsec = 2
    data_at = 20 + 40 * nsec
    lines_at = data_at + len(text)
    comdat_at = lines_at + len(lines)
    symtab = comdat_at + len(comdat)

    def sym(name, value, scn, typ, cls, aux=()):
        if len(name) <= 8:
            head = name.ljust(8, b"\0")
        else:
            head = struct.pack("<II", 0, 4)
        rec = head + struct.pack("<IhHBB", value, scn, typ, cls, len(aux))
        return rec + b"".join(a.ljust(18, b"\0") for a in aux)

    syms = [
        sym(b".file", 0, -2, 0, 103, [b"lines.c"]),
        sym(b"_f", 0, 1, 0x20, 2, [struct.pack("<IIII", 0, 0x20, 0, 6)]),
        sym(b".bf", 0, 1, 0, 101, [struct.pack("<II", 0, 10)]),
        sym(b"long", 0x20, 1, 0x20, 2, [struct.pack("<IIII", 0, 0x20, 0, 0)]),
        sym(b".idata$4", 0, 0, 0, 104),
        sym(b".text$c", 0, 2, 0, 3, [struct.pack("<IHHIHB", 1, 0, 0, 0, 0, 2)]),
        sym(b"_c", 0, 2, 0x20, 2),
    ]
    nsym = sum(1 + s_len for s_len in [1, 1, 1, 1, 0, 1, 0])
    head = struct.pack("<HHIIIHH", 0x14c, nsec, 0, symtab, nsym, 0, 0)
    sec1 = b".text\0\0\0" + struct.pack("<IIIIIIHHI", 0, 0, len(text), data_at, 0, lines_at, 0, 4,
                                         0x60500020)
    sec2 = b".text$c\0" + struct.pack("<IIIIIIHHI", 0, 0, 1, comdat_at, 0, 0, 0, 0, 0x60501020)
    return head + sec1 + sec2 + text + lines + comdat + b"".join(syms) + \
        struct.pack("<I", 4 + len(strings)) + strings


def main():
    src, corpus = sys.argv[1], sys.argv[2]
    os.makedirs(corpus, exist_ok=True)
    for name in sorted(os.listdir(src)):
        if not name.endswith(".obj") or name.startswith("bigobj"):
            continue
        with open(os.path.join(src, name), "rb") as f:
            data = f.read()
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(b"\0" + data)
        with open(os.path.join(corpus, "big-" + name), "wb") as f:
            f.write(b"\1" + to_bigobj(data))
    with open(os.path.join(corpus, "lines.obj"), "wb") as f:
        f.write(b"\0" + lines_object())


if __name__ == "__main__":
    main()
