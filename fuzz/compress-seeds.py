#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_compress: every ELF object and executable of the compressed
fixtures (first byte 0: full search; 2: the generic vector) and the COFF objects (first byte 1).

usage: compress-seeds.py BUILT_FIXTURES_COMPRESS_DIR CORPUS_DIR
"""
import os
import sys


def main():
    fixtures, corpus = sys.argv[1], sys.argv[2]
    os.makedirs(corpus, exist_ok=True)
    for name in sorted(os.listdir(fixtures)):
        data = open(os.path.join(fixtures, name), "rb").read()
        if data[:4] == b"\x7fELF":
            selectors = (0, 2)
        elif data[:2] == b"\x4c\x01":
            selectors = (1,)
        else:
            continue
        for sel in selectors:
            with open(os.path.join(corpus, "%s-%d" % (name, sel)), "wb") as out:
                out.write(bytes([sel]) + data)


if __name__ == "__main__":
    main()
