#!/usr/bin/env python3
"""Writes seed corpora made from the test inputs for the fuzz targets that take files or names
as they stand:

  file-seeds.py elf BUILD_DIR CORPUS_DIR            the ELF files the build's fixtures hold
  file-seeds.py text_images SOURCE_DIR CORPUS_DIR   the text images of tests/fixtures/formats,
                                                    each behind the byte that selects its reader
  file-seeds.py pdb BUILD_DIR CORPUS_DIR            the program-database files of the build
  file-seeds.py demangle SOURCE_DIR CORPUS_DIR      a sample of the names of the demangler tests
  file-seeds.py d_demangle SOURCE_DIR CORPUS_DIR    (each target's input form)
  file-seeds.py rust_demangle SOURCE_DIR CORPUS_DIR
  file-seeds.py msvc_demangle SOURCE_DIR CORPUS_DIR
"""
import hashlib
import os
import sys

TEXT_READERS = {".srec": 0, ".sym": 1, ".hex": 2, ".tek": 3}  # the target's reader order


def files_under(root):
    for folder, _, names in sorted(os.walk(root)):
        for name in sorted(names):
            yield os.path.join(folder, name)


def write(corpus, data):
    with open(os.path.join(corpus, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def names(path, every=1):
    lines = [l.strip() for l in open(path, encoding="utf-8") if l.strip() and not l.startswith("#")]
    return lines[::every]


def main():
    kind, root, corpus = sys.argv[1:4]
    os.makedirs(corpus, exist_ok=True)
    data_dir = os.path.join(root, "tests/unit/demangle/data")
    if kind == "elf":
        for path in files_under(os.path.join(root, "fixtures")):
            data = open(path, "rb").read()
            if data[:4] == b"\x7fELF" and len(data) < 64 * 1024:
                write(corpus, data)
    elif kind == "pdb":
        for path in files_under(root):
            with open(path, "rb") as f:
                if f.read(24) != b"Microsoft C/C++ MSF 7.00" or os.path.getsize(path) > 256 * 1024:
                    continue
            write(corpus, open(path, "rb").read())
    elif kind == "text_images":
        for path in files_under(os.path.join(root, "tests/fixtures/formats")):
            reader = TEXT_READERS.get(os.path.splitext(path)[1])
            if reader is not None:
                write(corpus, bytes([reader]) + open(path, "rb").read())
    elif kind == "demangle":
        for name in names(os.path.join(data_dir, "itanium-compiler-names.txt")):
            write(corpus, name.encode())
        for name in names(os.path.join(data_dir, "itanium-libstdcxx-names.txt"), 12):
            write(corpus, name.encode())
        for f in ("d-names.txt", "rust-v0-names.txt", "rust-legacy-names.txt"):
            for name in names(os.path.join(data_dir, f), 40):
                write(corpus, name.encode())
    elif kind == "d_demangle":
        for name in names(os.path.join(data_dir, "d-names.txt"), 8):
            if name.startswith("_D"):
                write(corpus, name[2:].encode())
    elif kind == "rust_demangle":
        for name in names(os.path.join(data_dir, "rust-v0-names.txt"), 6):
            if name.startswith("_R"):
                write(corpus, b"\0" + name[2:].encode())
        for name in names(os.path.join(data_dir, "rust-legacy-names.txt"), 2):
            if name.startswith("_ZN"):
                write(corpus, b"\4" + name[3:].encode())
    elif kind == "msvc_demangle":
        for name in names(os.path.join(data_dir, "msvc-names.txt")):
            if name.startswith("?"):
                write(corpus, name[1:].encode())
    else:
        sys.exit("file-seeds.py: unknown kind " + kind)


if __name__ == "__main__":
    main()
