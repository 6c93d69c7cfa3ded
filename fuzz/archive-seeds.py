#!/usr/bin/env python3
"""Writes seed inputs for fuzz_archive into a directory: archives with each symbol-map form,
long-name tables, BSD-4.4 names, odd-sized members and thin archives with nested references.

Usage: archive-seeds.py DIRECTORY
"""
import os
import struct
import sys

SREC = b"S00600004844521B\nS107100001020304DE\nS9031000EC\n"
IHEX = b":0400000001020304F2\n:00000001FF\n"


def field(text, width):
    return text[:width].ljust(width, b" ")


def header(name, size):
    return (field(name, 16) + field(b"0", 12) + field(b"0", 6) + field(b"0", 6) +
            field(b"644", 8) + field(str(size).encode(), 10) + b"`\n")


def member(name, data):
    return header(name, len(data)) + data + (b"\n" if len(data) % 2 else b"")


def coff_map(entries):
    return (struct.pack(">I", len(entries)) + b"".join(struct.pack(">I", p) for _, p in entries) +
            b"".join(n + b"\0" for n, _ in entries))


def map64(entries):
    return (struct.pack(">Q", len(entries)) + b"".join(struct.pack(">Q", p) for _, p in entries) +
            b"".join(n + b"\0" for n, _ in entries))


def bsd_map(entries, order="<"):
    names = b""
    pairs = b""
    for n, p in entries:
        pairs += struct.pack(order + "II", len(names), p)
        names += n + b"\0"
    return struct.pack(order + "I", len(pairs)) + pairs + struct.pack(order + "I", len(names)) + names


def archive(members, map_kind=None):
    """members: list of (name, data, symbols)."""
    long_names = b""
    fields = []
    for name, _, _ in members:
        if len(name) > 15:
            fields.append(b"/" + str(len(long_names)).encode())
            long_names += name + b"/\n"
        else:
            fields.append(name + b"/")

    def map_member(entries):
        if map_kind == "coff":
            return member(b"/", coff_map(entries))
        if map_kind == "sym64":
            return member(b"/SYM64/", map64(entries))
        if map_kind == "bsd":
            return member(b"__.SYMDEF", bsd_map(entries))
        if map_kind == "bsd44":
            data = b"__.SYMDEF SORTED\0\0\0\0" + bsd_map(entries)
            return header(b"#1/20", len(data)) + data + (b"\n" if len(data) % 2 else b"")
        return b""

    placeholder = [(s, 0) for _, _, syms in members for s in syms]
    prefix = b"!<arch>\n" + map_member(placeholder)
    if long_names:
        prefix += member(b"//", long_names)
    entries = []
    position = len(prefix)
    body = b""
    for (name, data, syms), f in zip(members, fields):
        entries += [(s, position) for s in syms]
        m = member(f, data)
        position += len(m)
        body += m
    out = b"!<arch>\n" + map_member(entries)
    if long_names:
        out += member(b"//", long_names)
    return out + body


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    members = [(b"first.srec", SREC, [b"alpha", b"beta"]),
               (b"a_rather_long_member_name.hex", IHEX, [b"gamma"]),
               (b"odd", b"abc", [])]
    seeds = {
        "coff.a": archive(members, "coff"),
        "sym64.a": archive(members, "sym64"),
        "bsd.a": archive(members, "bsd"),
        "bsd44.a": archive(members, "bsd44"),
        "plain.a": archive(members),
        "inline-name.a": b"!<arch>\n" + header(b"#1/12", 20) + b"twelve_bytesDATA1234",
        "thin.a": (b"!<thin>\n" + member(b"//", b"x.srec/\nsub\\y.hex/\n") +
                   header(b"/0", 47) + header(b"/8", 32)),
        "thin-nested.a": (b"!<thin>\n" + member(b"//", b"inner.a/\n") + header(b"/0:8", 47)),
        "empty.a": b"!<arch>\n",
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
