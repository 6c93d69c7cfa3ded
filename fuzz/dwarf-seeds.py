#!/usr/bin/env python3
"""Writes a seed corpus for fuzz_dwarf: the debugging sections of small i386 executables that
clang and ld.lld build from the C sources below at DWARF versions 2 to 5, with and without
optimisation, in the target's input form (a flags byte, then each section as a 16-bit length and
its bytes); each once for the ELF and once for the COFF object.

usage: dwarf-seeds.py CORPUS_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile

SECTIONS = [".debug_abbrev", ".debug_info", ".debug_line", ".debug_str", ".debug_line_str",
            ".debug_str_offsets", ".debug_addr", ".debug_ranges", ".debug_rnglists"]

SOURCE = r"""
int counter = 3;
static inline int square(int x) { return x * x; }
struct point { int x, y; };
static int helper(struct point *p) {
  return square(p->x) + p->y;
}
int main(void) {
  struct point p = {counter, 2};
#line 100 "other.c"
  return helper(&p);
}
"""


def sections_of(path):
    """The named sections of a 32-bit little-endian ELF file."""
    data = open(path, "rb").read()
    shoff, = struct.unpack_from("<I", data, 32)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 46)
    headers = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    names_at = headers[shstrndx][4]
    out = {}
    for h in headers:
        end = data.index(b"\0", names_at + h[0])
        name = data[names_at + h[0]:end].decode()
        out[name] = data[h[4]:h[4] + h[5]]
    return out


def main():
    corpus = sys.argv[1]
    os.makedirs(corpus, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "seed.c")
        open(src, "w").write(SOURCE)
        for version in (2, 3, 4, 5):
            for opt in ("-O0", "-O2"):
                exe = os.path.join(tmp, "seed")
                subprocess.run(["clang", "--target=i386-linux-gnu", f"-gdwarf-{version}", opt,
                                "-fuse-ld=lld", "-nostdlib", "-static", "-Wl,-e,main", "-Wl,-Ttext=0x1000", src,
                                "-o", exe], check=True)
                found = sections_of(exe)
                seed = bytearray([0])
                for name in SECTIONS:
                    body = found.get(name, b"")[:0xffff]
                    seed += struct.pack("<H", len(body)) + body
                with open(os.path.join(corpus, f"v{version}{opt}"), "wb") as f:
                    f.write(seed)
                # The same sections in a COFF object (flags bit 1).
                seed[0] = 2
                with open(os.path.join(corpus, f"coff-v{version}{opt}"), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
