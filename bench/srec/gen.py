#!/usr/bin/env python3
"""Writes a symbol S-record file with COUNT symbols (default 1,000,000) to PATH: the "$$" symbol
block in shuffled name order, then a small S-record body. Deterministic for a given count."""

import random
import sys


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: gen.py PATH [COUNT]")
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    rng = random.Random(20261213)
    order = list(range(count))
    rng.shuffle(order)
    with open(path, "w", newline="") as out:
        out.write("$$ bench\r\n")
        lines = []
        for i in order:
            value = rng.randrange(0, 1 << 32)
            lines.append("  sym_%07d_%s $%X\r\n" % (i, "abcdefgh"[i % 8] * (1 + i % 5), value))
            if len(lines) == 65536:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))
        out.write("$$ \r\n")
        body = bytes(range(16))
        for address in range(0, 0x400, 16):
            record = bytes([len(body) + 3, address >> 8, address & 0xFF]) + body
            checksum = 255 - (sum(record) & 0xFF)
            out.write("S1%s%02X\r\n" % (record.hex().upper(), checksum))
        out.write("S9030000FC\r\n")


if __name__ == "__main__":
    main()
