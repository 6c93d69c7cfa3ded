#!/usr/bin/env python3
"""Prints the Debian Depends of a program: the lowest version of each package that the program's
shared libraries come from, derived the way dpkg-shlibdeps derives it.

    dist/package-depends.py --readelf llvm-readelf build/tools/symscan

For every library the program needs (its DT_NEEDED entries), the package that holds the library
(dpkg -S) has a symbols file or a shlibs file under /var/lib/dpkg/info/:

- With a symbols file (deb-symbols(5)), the dependency is the library's template with #MINVER#
  replaced by the highest minimal version among the symbols the program takes from the library
  (name@VERSION, or name@Base for an unversioned symbol), and at least the smallest minimal
  version the file lists. For the C library this is the version of the newest symbol used.
- Otherwise the shlibs file (deb-shlibs(5)) names the dependency for the library's name and
  version.

Dependencies on one package are merged into the highest version. --info-dir, --arch and
--owner SONAME=PACKAGE replace what dpkg says, for tests.
"""
import argparse
import functools
import pathlib
import re
import subprocess
import sys

# ---------------------------------------------------------------------------------------------
# Debian version order (deb-version(7)).


def _order(c):
    if c == "~":
        return -1
    if c.isdigit():
        return 0
    if c.isalpha():
        return ord(c)
    return ord(c) + 256


def _compare_part(a, b):
    while a or b:
        a_text = re.match(r"[^\d]*", a).group()
        b_text = re.match(r"[^\d]*", b).group()
        for i in range(max(len(a_text), len(b_text))):
            x = _order(a_text[i]) if i < len(a_text) else 0
            y = _order(b_text[i]) if i < len(b_text) else 0
            if x != y:
                return -1 if x < y else 1
        a, b = a[len(a_text):], b[len(b_text):]
        a_digits = re.match(r"\d*", a).group()
        b_digits = re.match(r"\d*", b).group()
        x, y = int(a_digits or 0), int(b_digits or 0)
        if x != y:
            return -1 if x < y else 1
        a, b = a[len(a_digits):], b[len(b_digits):]
    return 0


def _split_version(v):
    epoch, _, rest = v.partition(":") if ":" in v else ("0", "", v)
    upstream, _, revision = rest.rpartition("-") if "-" in rest else (rest, "", "")
    return int(epoch or 0), upstream, revision


def compare_versions(a, b):
    """-1, 0 or 1 as Debian orders the versions a and b."""
    ea, ua, ra = _split_version(a)
    eb, ub, rb = _split_version(b)
    if ea != eb:
        return -1 if ea < eb else 1
    return _compare_part(ua, ub) or _compare_part(ra, rb)


def highest(versions):
    return max(versions, key=functools.cmp_to_key(compare_versions), default="")


# ---------------------------------------------------------------------------------------------
# What the program needs.


def read_program(readelf, program):
    """The program's DT_NEEDED entries in order, and its undefined dynamic symbols as name@VERSION
    (name@Base when unversioned)."""
    dynamic = subprocess.run([readelf, "--dynamic-table", program], check=True,
                             capture_output=True, text=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    table = subprocess.run([readelf, "--dyn-syms", program], check=True, capture_output=True,
                           text=True).stdout
    symbols = []
    for line in table.splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) == 8 and fields[0].endswith(":") and fields[6] == "UND":
            name, _, version = fields[7].partition("@")
            symbols.append(f"{name}@{version.lstrip('@') or 'Base'}")
    return needed, symbols


# ---------------------------------------------------------------------------------------------
# What the packages say.


class SymbolsFile:
    """The libraries of a deb-symbols(5) file: for each soname its dependency template, and its
    symbols with their minimal versions (patterns tagged (symver) or (regex) included)."""

    def __init__(self, path):
        self.libraries = {}
        library = None
        for line in path.read_text(errors="replace").splitlines():
            if not line or line.startswith(("#", "|", "*")):
                continue
            if not line[0].isspace():
                soname, _, template = line.partition(" ")
                library = self.libraries.setdefault(
                    soname, {"template": template.strip(), "symbols": {}, "patterns": []})
                continue
            if library is None:
                continue
            entry = line.strip()
            tags = ""
            if entry.startswith("("):
                tags, _, entry = entry[1:].partition(")")
            fields = entry.rsplit(None, 2) if entry.startswith('"') else entry.split()
            if len(fields) < 2:
                continue
            name, minver = fields[0].strip('"'), fields[1]
            kinds = tags.split("|")
            if "symver" in kinds:
                library["patterns"].append((lambda s, v=name: s.partition("@")[2] == v, minver))
            elif "regex" in kinds:
                library["patterns"].append((lambda s, r=re.compile(name): r.search(s), minver))
            elif "c++" not in kinds:
                library["symbols"][name] = minver

    def minimal_version(self, soname, symbol):
        library = self.libraries[soname]
        if symbol in library["symbols"]:
            return library["symbols"][symbol]
        for matches, minver in library["patterns"]:
            if matches(symbol):
                return minver
        return None

    def smallest_version(self, soname):
        library = self.libraries[soname]
        return min(list(library["symbols"].values()) + [v for _, v in library["patterns"]],
                   key=functools.cmp_to_key(compare_versions), default="")


def shlibs_dependency(path, soname):
    """The dependency a deb-shlibs(5) file gives the library, or None."""
    match = re.fullmatch(r"(.+)\.so\.(.+)", soname) or re.fullmatch(r"(.+)-(.+)\.so", soname)
    if not match:
        return None
    for line in path.read_text(errors="replace").splitlines():
        fields = line.split(None, 2)
        if len(fields) == 3 and (fields[0], fields[1]) == match.groups():
            return fields[2].strip()
    return None


def owner_of(soname, arch):
    """The package of the host architecture that holds the library, as dpkg -S says."""
    found = subprocess.run(["dpkg", "-S", f"*/{soname}"], capture_output=True,
                           text=True).stdout
    for qualified_only in (True, False):
        for line in found.splitlines():
            packages, _, path = line.partition(": ")
            if not path.endswith("/" + soname):
                continue
            for package in packages.split(", "):
                name, _, package_arch = package.partition(":")
                if package_arch == arch or (not qualified_only and not package_arch):
                    return name
    return None


def info_file(info_dir, package, arch, kind):
    for name in (f"{package}:{arch}.{kind}", f"{package}.{kind}"):
        if (info_dir / name).is_file():
            return info_dir / name
    return None


# ---------------------------------------------------------------------------------------------
# The dependencies.


def dependency(template, minver):
    if "#MINVER#" in template:
        return template.replace("#MINVER#", f"(>= {minver})" if minver else "").strip()
    return template


def merge(dependencies):
    """One entry a package, at the highest version asked for; sorted by package."""
    versions = {}
    for dep in dependencies:
        match = re.fullmatch(r"(\S+)(?:\s*\(>=\s*([^)]+)\))?", dep)
        if not match:
            versions.setdefault(dep, None)
            continue
        package, version = match.groups()
        known = versions.get(package)
        versions[package] = highest([v for v in (known, version) if v]) or None
    return ", ".join(f"{p} (>= {v})" if v else p for p, v in sorted(versions.items()))


def depends(needed, symbols, info_dir, arch, owners):
    parsed = {}  # symbols file path: its SymbolsFile
    listed = {}  # soname: the SymbolsFile that lists the library
    results = []
    for soname in needed:
        package = owners.get(soname) or owner_of(soname, arch)
        if not package:
            raise SystemExit(f"package-depends: no {arch} package holds {soname}")
        path = info_file(info_dir, package, arch, "symbols")
        if path:
            parsed.setdefault(path, SymbolsFile(path))
            if soname in parsed[path].libraries:
                listed[soname] = parsed[path]
                continue
        path = info_file(info_dir, package, arch, "shlibs")
        dep = shlibs_dependency(path, soname) if path else None
        if not dep:
            raise SystemExit(f"package-depends: {package} says nothing about {soname}")
        results.append(dep)

    # Each symbol counts for the first library, in the program's order, whose file lists it.
    minimal = {soname: [f.smallest_version(soname)] for soname, f in listed.items()}
    for symbol in symbols:
        for soname, f in listed.items():
            minver = f.minimal_version(soname, symbol)
            if minver is not None:
                minimal[soname].append(minver)
                break
    for soname, versions in minimal.items():
        template = listed[soname].libraries[soname]["template"]
        results.append(dependency(template, highest(v for v in versions if v)))
    return merge(results)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readelf", default="llvm-readelf")
    parser.add_argument("--info-dir", type=pathlib.Path, default=pathlib.Path("/var/lib/dpkg/info"))
    parser.add_argument("--arch")
    parser.add_argument("--owner", action="append", default=[], metavar="SONAME=PACKAGE")
    parser.add_argument("program")
    args = parser.parse_args()
    arch = args.arch or subprocess.run(["dpkg", "--print-architecture"], check=True,
                                       capture_output=True, text=True).stdout.strip()
    owners = dict(o.split("=", 1) for o in args.owner)
    needed, symbols = read_program(args.readelf, args.program)
    print(depends(needed, symbols, args.info_dir, arch, owners))
    return 0


if __name__ == "__main__":
    sys.exit(main())
