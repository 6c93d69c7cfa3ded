#!/usr/bin/env python3
"""Builds small multi-stream program-database files for the command-line cases.

    make_pdb.py OUT [--block-size N] [--bad-block I] STREAM...

Each STREAM is a file whose bytes form one stream, or "-" for an empty stream (size word
0xffffffff). Layout: block 0 the header, block 1 the free-block map (unused), block 2 the block
map, then the directory blocks, then every stream's blocks in order. --bad-block I makes the
first block number of stream I point past the end of the file.
"""

import argparse
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL = 0xFFFFFFFF


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--block-size", type=int, default=512)
    p.add_argument("--bad-block", type=int)
    p.add_argument("streams", nargs="+")
    a = p.parse_args()
    bs = a.block_size
    assert len(MAGIC) == 32

    contents = []
    for s in a.streams:
        if s == "-":
            contents.append(None)
        else:
            with open(s, "rb") as f:
                contents.append(f.read())
    blocks_of = [0 if c is None else (len(c) + bs - 1) // bs for c in contents]
    words = 1 + len(contents) + sum(blocks_of)
    dir_blocks = (4 * words + bs - 1) // bs
    first_stream_block = 3 + dir_blocks
    block_count = first_stream_block + sum(blocks_of)

    directory = [len(contents)] + [NIL if c is None else len(c) for c in contents]
    data = bytearray(block_count * bs)
    next_block = first_stream_block
    for i, c in enumerate(contents):
        for k in range(blocks_of[i]):
            number = next_block
            next_block += 1
            chunk = c[k * bs:(k + 1) * bs]
            data[number * bs:number * bs + len(chunk)] = chunk
            directory.append(0x00FFFFFF if a.bad_block == i and k == 0 else number)

    data[0:32] = MAGIC
    data[32:56] = struct.pack("<6I", bs, 1, block_count, 4 * len(directory), 0, 2)
    for k in range(dir_blocks):
        struct.pack_into("<I", data, 2 * bs + 4 * k, 3 + k)
    raw = struct.pack("<%dI" % len(directory), *directory)
    data[3 * bs:3 * bs + len(raw)] = raw
    with open(a.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
