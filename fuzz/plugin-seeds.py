#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_plugin: inputs for its fake plugin (see fake-plugin.cc) with
every definition kind, symbol type and section kind, each option on its own, an archive of
such members, and the test tree's mixed ELF objects with the fake plugin's magic in place of the
test plugin's.

usage: plugin-seeds.py PLUGIN_FIXTURES_DIR CORPUS_DIR
"""
import os
import sys

MAGIC = b"FUZZPLUG"


def symbol(name, kind, type_=0, section=0):
    if name is None:
        return bytes([kind, type_, section, 255])
    return bytes([kind, type_, section, len(name)]) + name


def described(options=0, more=0, symbols=()):
    return MAGIC + bytes([options, more]) + b"".join(symbols)


def field(text, width):
    return text[:width].ljust(width, b" ")


def archive(members):
    out = b"!<arch>\n"
    for name, data in members:
        out += (field(name + b"/", 16) + field(b"0", 12) + field(b"0", 6) + field(b"0", 6) +
                field(b"644", 8) + field(str(len(data)).encode(), 10) + b"`\n" + data)
        out += b"\n" if len(data) % 2 else b""
    return out


def main():
    fixtures, corpus = sys.argv[1], sys.argv[2]
    os.makedirs(corpus, exist_ok=True)
    every_kind = [symbol(b"defined", 0), symbol(b"weak", 1), symbol(b"undefined", 2),
                  symbol(b"weak_undefined", 3), symbol(b"common", 4),
                  symbol(b"variable", 0, 2, 0), symbol(b"bss", 0, 2, 1)]
    seeds = {
        "kinds": described(0, 0, every_kind),
        "kinds-v2": described(0x01, 0, every_kind),
        "odd-kinds": described(0x01, 0, [symbol(b"five", 5), symbol(b"big", 200, 2, 1)]),
        "null-name": described(0, 0, [symbol(None, 0), symbol(b"", 2)]),
        "null-array": described(0, 0x01, every_kind[:2]),
        "empty": described(),
        "declined": described(0x80, 0, every_kind[:1]),
    }
    for bit, name in [(0x02, "negative"), (0x04, "other-handle"), (0x08, "nothing"),
                      (0x10, "closes-fd"), (0x20, "twice"), (0x40, "message")]:
        seeds[name] = described(bit, 0, every_kind[:3])
    seeds["archive"] = archive([(b"a.ir", seeds["kinds"]), (b"b.ir", seeds["closes-fd"]),
                                (b"c.ir", seeds["twice"]), (b"d.ir", b"not claimed")])
    # The test plugin's magic and the start of its text become this plugin's magic, options and
    # one symbol; the rest of the text reads as further records.
    old = b"SYMSCAN-TEST-IR\n"
    new = described(0, 0, [symbol(b"ir", 0)])
    assert len(new) == len(old)
    for name in ["mixed.o", "mixed-nested.o", "mixed-truncated.o", "mixed-not-object.o",
                 "mixed.a"]:
        with open(os.path.join(fixtures, name), "rb") as f:
            seeds[name.replace(".", "-")] = f.read().replace(old, new)
    for name, data in seeds.items():
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
