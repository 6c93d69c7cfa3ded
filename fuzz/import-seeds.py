#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_import: every short import member of the import-library fixtures
(first byte 0: read by "pei-i386" as a plain descriptor; 4: as an archive member; 2 and 6: the
same with the member's 6-byte signature left out, the fuzzer puts it back), and the PE image
fixtures (first byte 0).

usage: import-seeds.py BUILT_FIXTURES_IMPORT_DIR CORPUS_DIR
"""
import os
import sys


def members(path):
    data = open(path, "rb").read()
    if data[:8] != b"!<arch>\n":
        return
    p = 8
    while p + 60 <= len(data):
        size = int(data[p + 48:p + 58].strip() or b"0")
        yield data[p + 60:p + 60 + size]
        p += 60 + size + (size & 1)


def main():
    fixtures, corpus = sys.argv[1], sys.argv[2]
    os.makedirs(corpus, exist_ok=True)
    n = 0
    for lib in ("dlltool.lib", "implib.lib"):
        for body in members(os.path.join(fixtures, lib)):
            if body[:6] != b"\0\0\xff\xff\0\0":
                continue
            for mode, payload in ((0, body), (4, body), (2, body[6:]), (6, body[6:])):
                with open(os.path.join(corpus, f"member-{n:03d}-{mode}"), "wb") as f:
                    f.write(bytes([mode]) + payload)
            n += 1
    for image in ("dll.dll", "app.exe", "app-debug.exe"):
        with open(os.path.join(corpus, f"image-{image}"), "wb") as f:
            f.write(b"\0" + open(os.path.join(fixtures, image), "rb").read())


if __name__ == "__main__":
    main()
