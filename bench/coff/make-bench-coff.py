#!/usr/bin/env python3
"""Writes the inputs of the COFF benchmark.

  make-bench-coff.py symbols N OUT   an i386 COFF object with N symbols (externals, statics and
                                     undefined references with long names) in three sections
  make-bench-coff.py sections N OUT  a big object with N COMDAT code sections, each with its
                                     section symbol, section-definition aux record and function
"""
import struct
import sys

BIGOBJ_ID = bytes([0xc7, 0xa1, 0xba, 0xd1, 0xee, 0xba, 0xa9, 0x4b,
                   0xaf, 0x20, 0xfa, 0xf6, 0x6a, 0xa4, 0xdc, 0xb8])


def scrambled(i):
    # A name order unlike the table order, so that sorting has work to do.
    return (i * 2654435761) & 0xffffffff


def symbols_object(n, out):
    strings = bytearray()
    records = bytearray()
    text = b"\xc3" * 16
    sections = [(b".text\0\0\0", 0x60500020, text), (b".data\0\0\0", 0xc0300040, b"\0" * 16),
                (b".bss\0\0\0\0", 0xc0300080, b"")]
    for i in range(n):
        name = b"_bench_symbol_%08x_%d" % (scrambled(i), i % 7)
        offset = 4 + len(strings)
        strings += name + b"\0"
        kind = i % 5
        if kind < 2:
            rec = (1, 0x20, 2, i % 16)    # function in .text
        elif kind == 2:
            rec = (2, 0, 2, i % 16)       # data
        elif kind == 3:
            rec = (3, 0, 3, i % 16)       # static in .bss
        else:
            rec = (0, 0, 2, 0)            # undefined
        section, typ, cls, value = rec
        records += struct.pack("<IIIhHBB", 0, offset, value, section, typ, cls, 0)
    header_size = 20 + 40 * len(sections)
    body = bytearray()
    heads = bytearray()
    at = header_size
    for name, ch, data in sections:
        heads += name + struct.pack("<IIIIIIHHI", 0, 0, len(data) if data else 8,
                                    at if data else 0, 0, 0, 0, 0, ch)
        body += data
        at += len(data)
    symtab = at
    with open(out, "wb") as f:
        f.write(struct.pack("<HHIIIHH", 0x14c, len(sections), 0, symtab, n, 0, 0))
        f.write(heads + body + records + struct.pack("<I", 4 + len(strings)) + strings)


def sections_object(n, out):
    strings = bytearray()
    heads = bytearray()
    body = bytearray()
    records = bytearray()
    header_size = 56 + 40 * n
    at = header_size
    raw = 0
    for i in range(n):
        sname = b".text$bench_function_%d" % i
        soff = 4 + len(strings)
        strings += sname + b"\0"
        fname = b"_bench_function_%d" % i
        foff = 4 + len(strings)
        strings += fname + b"\0"
        heads += (b"/%d" % soff).ljust(8, b"\0") + struct.pack(
            "<IIIIIIHHI", 0, 0, 1, at, 0, 0, 0, 0, 0x60501020)
        body += b"\xc3"
        at += 1
        number = i + 1
        records += struct.pack("<IIIiHBB", 0, soff, 0, number, 0, 3, 1)
        records += struct.pack("<IHHIHBxxxxx", 1, 0, 0, 0, 0, 2)
        records += struct.pack("<IIIiHBB", 0, foff, 0, number, 0x20, 2, 0)
        raw += 3
    symtab = at
    with open(out, "wb") as f:
        f.write(struct.pack("<HHHHI", 0, 0xffff, 2, 0x14c, 0) + BIGOBJ_ID +
                struct.pack("<IIIIIII", 0, 0, 0, 0, n, symtab, raw))
        f.write(heads + body + records + struct.pack("<I", 4 + len(strings)) + strings)


if __name__ == "__main__":
    kind, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    (symbols_object if kind == "symbols" else sections_object)(count, path)
