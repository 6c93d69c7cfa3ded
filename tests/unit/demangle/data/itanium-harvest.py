#!/usr/bin/env python3
"""Regenerates the Itanium name lists used by the demangler tests and benchmark.

itanium-libstdcxx-names.txt: about half of the mangled dynamic symbols of the 32-bit system C++
library (chosen by a CRC of the name, plus the 64 longest), read straight from its ELF
.dynsym/.dynstr without any symbol lister; the whole list is over the size kept in the tree.
itanium-compiler-names.txt: the mangled labels clang++ and g++ emit for itanium-names-src.cc.

Usage: itanium-harvest.py [path-to-libstdc++.so.6]
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def elf_dynamic_names(path):
    data = open(path, 'rb').read()
    if data[:4] != b'\x7fELF':
        raise SystemExit(f'{path}: not ELF')
    is64 = data[4] == 2
    end = '<' if data[5] == 1 else '>'
    if is64:
        shoff, = struct.unpack_from(end + 'Q', data, 0x28)
        shentsize, shnum = struct.unpack_from(end + 'HH', data, 0x3A)
    else:
        shoff, = struct.unpack_from(end + 'I', data, 0x20)
        shentsize, shnum = struct.unpack_from(end + 'HH', data, 0x2E)
    sections = []
    for i in range(shnum):
        off = shoff + i * shentsize
        if is64:
            name, stype, flags, addr, offset, size, link, info, align, entsize = struct.unpack_from(
                end + 'IIQQQQIIQQ', data, off)
        else:
            name, stype, flags, addr, offset, size, link, info, align, entsize = struct.unpack_from(
                end + 'IIIIIIIIII', data, off)
        sections.append((stype, offset, size, link, entsize))
    names = []
    for stype, offset, size, link, entsize in sections:
        if stype != 11:  # SHT_DYNSYM
            continue
        str_offset = sections[link][1]
        for i in range(1, size // entsize):
            name_index, = struct.unpack_from(end + 'I', data, offset + i * entsize)
            start = str_offset + name_index
            stop = data.index(b'\0', start)
            names.append(data[start:stop].decode('latin-1'))
    return names


def compiler_names(compiler, source):
    with tempfile.TemporaryDirectory() as tmp:
        asm = os.path.join(tmp, 'out.s')
        subprocess.run([compiler, '-std=c++20', '-O0', '-w', '-S', '-o', asm, source], check=True)
        text = open(asm).read()
    labels = set()
    for m in re.finditer(r'^"?(_Z[A-Za-z0-9_$.]+)"?:', text, re.M):
        labels.add(m.group(1))
    for m in re.finditer(r'\b(_Z[A-Za-z0-9_$]+)\b', text):
        labels.add(m.group(1))
    return sorted(labels)


def main():
    lib = sys.argv[1] if len(sys.argv) > 1 else '/usr/lib32/libstdc++.so.6'
    names = sorted({n for n in elf_dynamic_names(lib) if n.startswith('_Z')})
    longest = set(sorted(names, key=lambda n: (-len(n), n))[:64])
    kept = [n for n in names if n in longest or zlib.crc32(n.encode('latin-1')) % 2 == 0]
    with open(os.path.join(HERE, 'itanium-libstdcxx-names.txt'), 'w') as f:
        f.write(''.join(n + '\n' for n in kept))
    source = os.path.join(HERE, 'itanium-names-src.cc')
    names = sorted(set(compiler_names('clang++', source)) | set(compiler_names('g++', source)))
    with open(os.path.join(HERE, 'itanium-compiler-names.txt'), 'w') as f:
        f.write(''.join(n + '\n' for n in names))


if __name__ == '__main__':
    main()
