#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_debuglink: a debug link with its CRC, an alternate link with a
build identifier and a build-identifier note, in the ELF object (as SHT_NOTE and as plain data,
with 4- and 8-byte note alignment) and in the COFF object; and the same with each piece alone.

usage: debuglink-seeds.py CORPUS_DIR
"""
import os
import struct
import sys

ID = bytes(range(0x10, 0x24))  # a 20-byte identifier


def link(name, crc):
    data = name + b"\0"
    data += b"\0" * (-len(data) % 4)
    return data + struct.pack("<I", crc)


def note(owner, kind, desc):
    data = struct.pack("<III", len(owner), len(desc), kind) + owner
    data += b"\0" * (-len(data) % 4)
    return data + desc + b"\0" * (-len(desc) % 4)


def seed(flags, pieces):
    out = bytearray([flags])
    for p in pieces:
        out += struct.pack("<H", len(p)) + p
    return bytes(out)


def main():
    corpus = sys.argv[1]
    os.makedirs(corpus, exist_ok=True)
    debuglink = link(b"prog.debug", 0x1234abcd)
    altlink = b"shared.debug\0" + ID
    build_id = note(b"GNU\0", 1, b"\1\2\3\4") + note(b"QRV\0", 3, ID)
    seeds = {
        "all": [debuglink, altlink, build_id],
        "link": [debuglink, b"", b""],
        "altlink": [b"", altlink, b""],
        "note": [b"", b"", build_id],
        "odd-name": [link(b"a", 0), b"x\0\xff", note(b"QRV\0", 3, b"\x42")],
    }
    for name, pieces in seeds.items():
        for flags in (0, 1, 2, 6):
            with open(os.path.join(corpus, "%s-%d" % (name, flags)), "wb") as f:
                f.write(seed(flags, pieces))


if __name__ == "__main__":
    main()
