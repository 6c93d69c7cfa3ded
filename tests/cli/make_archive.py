#!/usr/bin/env python3
"""Builds small static archives from text fixtures for the command-line cases.

    make_archive.py OUT [--map SYMBOL=MEMBER]... [--bad-header-after N] [--empty] MEMBER...

Members are stored under their base names (GNU style, "name/" padded to 16 bytes). --map adds a
32-bit big-endian symbol map ("/" member) whose entry for SYMBOL gives the header position of
MEMBER (a member base name), or the raw position N for SYMBOL=@N. --bad-header-after N writes a header with a broken terminator after
the first N members. --empty writes only the archive magic.
"""

import argparse
import os
import struct
import sys


def header(name_field, size):
    h = name_field.ljust(16)[:16]
    h += b"0".ljust(12)          # date
    h += b"0".ljust(6)           # uid
    h += b"0".ljust(6)           # gid
    h += b"644".ljust(8)         # mode
    h += str(size).encode().ljust(10)
    h += b"`\n"
    assert len(h) == 60
    return h


def padded(data):
    return data + (b"\n" if len(data) % 2 else b"")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--map", action="append", default=[])
    p.add_argument("--bad-header-after", type=int)
    p.add_argument("--empty", action="store_true")
    p.add_argument("members", nargs="*")
    o = p.parse_intermixed_args()

    magic = b"!<arch>\n"
    if o.empty:
        with open(o.out, "wb") as f:
            f.write(magic)
        return 0

    members = []
    for path in o.members:
        with open(path, "rb") as f:
            members.append((os.path.basename(path).encode(), f.read()))

    entries = [m.split("=", 1) for m in o.map]
    map_size = 0
    if entries:
        names = b"".join(sym.encode() + b"\0" for sym, _ in entries)
        map_size = 4 + 4 * len(entries) + len(names)

    # Header positions of the members.
    position = len(magic)
    if entries:
        position += 60 + len(padded(b"\0" * map_size))
    positions = {}
    for name, data in members:
        positions[name.decode()] = position
        position += 60 + len(padded(data))

    out = bytearray(magic)
    if entries:
        body = struct.pack(">I", len(entries))
        for _, member in entries:
            where = int(member[1:]) if member.startswith("@") else positions[member]
            body += struct.pack(">I", where)
        body += names
        out += header(b"/", len(body)) + padded(body)
    for i, (name, data) in enumerate(members):
        if o.bad_header_after is not None and i == o.bad_header_after:
            out += header(b"broken/", 2)[:58] + b"XX" + b"ok"
            break
        out += header(name + b"/", len(data)) + padded(data)
    with open(o.out, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
