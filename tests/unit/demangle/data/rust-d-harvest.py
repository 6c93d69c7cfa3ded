#!/usr/bin/env python3
"""Regenerates the real-name lists rust-legacy-names.txt, rust-v0-names.txt and d-names.txt.

Compiles rust-names-src.rs with rustc (legacy and v0 manglings) and d-names-src.d with ldc2,
then reads the names straight out of the ELF symbol tables of the objects (and of the Rust
standard library's archive and the D runtime/library archives, sampled) with the small ELF
and ar readers below. Run from anywhere: python3 rust-d-harvest.py
"""
import os
import random
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def elf_symbol_names(data):
    """Names of all symbols (defined and undefined) in the .symtab of a 64-bit LE ELF object."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        return []
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", data, 0x3A)
    sections = []
    for i in range(shnum):
        base = shoff + i * shentsize
        _, sh_type, _, _, off, size, link, _, _, entsize = struct.unpack_from("<IIQQQQIIQQ", data, base)
        sections.append((sh_type, off, size, link, entsize))
    names = []
    for sh_type, off, size, link, entsize in sections:
        if sh_type != 2 or entsize != 24:  # SHT_SYMTAB
            continue
        _, str_off, str_size, _, _ = sections[link]
        strtab = data[str_off:str_off + str_size]
        for j in range(1, size // entsize):
            st_name, = struct.unpack_from("<I", data, off + j * entsize)
            end = strtab.index(b"\0", st_name)
            name = strtab[st_name:end].decode("latin-1")
            if name:
                names.append(name)
    return names


def ar_members(data):
    """(name, bytes) of every member of a System V / GNU archive."""
    if data[:8] != b"!<arch>\n":
        return
    pos = 8
    while pos + 60 <= len(data):
        header = data[pos:pos + 60]
        name = header[:16].decode("latin-1").strip()
        size = int(header[48:58].decode("latin-1").strip())
        body = data[pos + 60:pos + 60 + size]
        yield name, body
        pos += 60 + size + (size & 1)


def names_in_file(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] == b"!<arch>\n":
        out = []
        for _, body in ar_members(data):
            out.extend(elf_symbol_names(body))
        return out
    return elf_symbol_names(data)


def write_list(path, names, header):
    with open(path, "w", encoding="latin-1") as f:
        for line in header:
            f.write("# " + line + "\n")
        for n in names:
            f.write(n + "\n")


def sample(names, count, seed):
    names = sorted(set(names))
    if len(names) <= count:
        return names
    rng = random.Random(seed)
    return sorted(rng.sample(names, count))


def harvest_rust(work):
    src = os.path.join(HERE, "rust-names-src.rs")
    legacy_obj = os.path.join(work, "legacy.o")
    v0_obj = os.path.join(work, "v0.o")
    env = dict(os.environ, RUSTC_BOOTSTRAP="1")  # the legacy scheme is named only with -Z unstable-options
    common = ["rustc", "--edition=2021", "--crate-type=bin", "--crate-name=names", "-C", "codegen-units=1",
              "-C", "opt-level=0", "--emit", "obj"]
    subprocess.run(common + ["-Z", "unstable-options", "-C", "symbol-mangling-version=legacy",
                             "-o", legacy_obj, src], check=True, env=env)
    subprocess.run(common + ["-C", "symbol-mangling-version=v0", "-o", v0_obj, src], check=True, env=env)
    legacy = sorted({n for n in names_in_file(legacy_obj) if n.startswith("_ZN")})
    own_v0 = {n for n in names_in_file(v0_obj) if n.startswith("_R")}
    sysroot = subprocess.run(["rustc", "--print", "sysroot"], capture_output=True, text=True,
                             check=True).stdout.strip()
    libdir = os.path.join(sysroot, "lib", "rustlib", "x86_64-unknown-linux-gnu", "lib")
    std_v0 = []
    for f in sorted(os.listdir(libdir)):
        if f.startswith("libstd-") and f.endswith(".rlib"):
            std_v0 += [n for n in names_in_file(os.path.join(libdir, f)) if n.startswith("_R")]
    v0 = sorted(own_v0) + [n for n in sample(std_v0, 3000, 1) if n not in own_v0]
    version = subprocess.run(["rustc", "--version"], capture_output=True, text=True).stdout.strip()
    write_list(os.path.join(HERE, "rust-legacy-names.txt"), legacy,
               ["Legacy-mangled names of rust-names-src.rs (" + version + "), made by rust-d-harvest.py."])
    write_list(os.path.join(HERE, "rust-v0-names.txt"), v0,
               ["v0-mangled names of rust-names-src.rs and a sample of the standard library's archive",
                "(" + version + "), made by rust-d-harvest.py."])


def harvest_d(work):
    src = os.path.join(HERE, "d-names-src.d")
    obj = os.path.join(work, "dnames.o")
    subprocess.run(["ldc2", "-c", "-O0", "-of=" + obj, src], check=True)
    own = sorted({n for n in names_in_file(obj) if n.startswith("_D")})
    lib = []
    for path in ("/usr/lib/x86_64-linux-gnu/libphobos2-ldc.a", "/usr/lib/x86_64-linux-gnu/libdruntime-ldc.a"):
        if os.path.exists(path):
            lib += [n for n in names_in_file(path) if n.startswith("_D")]
    own_set = set(own)
    names = own + [n for n in sample(lib, 3000, 2) if n not in own_set]
    version = subprocess.run(["ldc2", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    write_list(os.path.join(HERE, "d-names.txt"), names,
               ["D names of d-names-src.d and a sample of the D runtime and standard library archives",
                "(" + version.strip().rstrip(":") + "), made by rust-d-harvest.py."])


def main():
    with tempfile.TemporaryDirectory() as work:
        which = sys.argv[1:] or ["rust", "d"]
        if "rust" in which:
            harvest_rust(work)
        if "d" in which:
            harvest_d(work)


if __name__ == "__main__":
    main()
