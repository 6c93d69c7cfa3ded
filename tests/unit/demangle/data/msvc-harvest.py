#!/usr/bin/env python3
"""Regenerates msvc-names.txt, the Microsoft C++ names used by the demangler tests and benchmark.

The names are those of the '?'-symbols clang++ emits for msvc-names-src.cpp and for the msvc
command-line fixture, compiled for i686 and x86_64 Windows (MSVC environment), read straight
from the COFF symbol tables without any symbol lister. Hashed over-long names are left out.

Usage: msvc-harvest.py
"""
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, '..', '..', '..', 'fixtures', 'msvc', 'names.cpp')


def coff_names(path):
    data = open(path, 'rb').read()
    symtab, count = struct.unpack_from('<II', data, 8)
    strtab = symtab + 18 * count
    names = []
    i = 0
    while i < count:
        entry = symtab + 18 * i
        raw = data[entry:entry + 8]
        if raw[:4] == b'\0\0\0\0':
            offset, = struct.unpack_from('<I', raw, 4)
            start = strtab + offset
            name = data[start:data.index(b'\0', start)]
        else:
            name = raw.rstrip(b'\0')
        names.append(name.decode('latin-1'))
        i += 1 + data[entry + 17]
    return names


def main():
    names = set()
    with tempfile.TemporaryDirectory() as tmp:
        for source, defines in ((os.path.join(HERE, 'msvc-names-src.cpp'), []),
                                (FIXTURE, ['-DLONG_NAME=long_name'])):
            for arch in ('i686', 'x86_64'):
                obj = os.path.join(tmp, 'names.obj')
                subprocess.run(['clang++', '-c', f'--target={arch}-pc-windows-msvc', '-std=c++17',
                                '-O0', '-w', *defines, '-o', obj, source], check=True)
                names.update(n for n in coff_names(obj)
                             if n.startswith('?') and not n.startswith('??@'))
    with open(os.path.join(HERE, 'msvc-names.txt'), 'w') as f:
        for name in sorted(names):
            f.write(name + '\n')


if __name__ == '__main__':
    main()
