#!/usr/bin/env python3
"""Checks the Debian package's Depends (dist/package-depends.py).

    check-package-depends.py SCRIPT READELF PROGRAM

First on hand-written symbols and shlibs files, whose answers follow from what they say; then on
the built program and the files the system's packages installed: one entry for each library
package, and for the C library the version of the newest GLIBC_ symbol the program uses (not
the version installed here).
"""
import importlib.util
import pathlib
import re
import subprocess
import sys
import tempfile

script, readelf, program = sys.argv[1:4]
spec = importlib.util.spec_from_file_location("package_depends", script)
pd = importlib.util.module_from_spec(spec)
spec.loader.exec_module(pd)

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: got {got!r}, expected {expected!r}")


# Debian version order: epochs first, '~' before everything, digits compared as numbers.
check("order 1:1.1.4 > 1.9", pd.compare_versions("1:1.1.4", "1.9"), 1)
check("order 2.34 > 2.4", pd.compare_versions("2.34", "2.4"), 1)
check("order 1.0~rc1 < 1.0", pd.compare_versions("1.0~rc1", "1.0"), -1)
check("order 2.36-9 > 2.36", pd.compare_versions("2.36-9", "2.36"), 1)

with tempfile.TemporaryDirectory() as tmp:
    info = pathlib.Path(tmp)
    (info / "libdemo1:amd64.symbols").write_text(
        "libdemo.so.1 libdemo1 #MINVER#\n"
        "| libdemo1 (>> 3.0), libdemo1 (<< 3.1)\n"
        "* Build-Depends-Package: libdemo-dev\n"
        " DEMO_1.0@DEMO_1.0 1.0\n"
        " old@DEMO_1.0 1.0\n"
        " newer@DEMO_2.5 2.5\n"
        " newest@DEMO_2.10 2.10\n"
        " plain@Base 1:0.9\n"
        " (symver)DEMO_3.0 3.0\n"
        "libdemo-extra.so.2 libdemo1 #MINVER#\n"
        " extra@Base 1.5\n")
    (info / "libdemo1:amd64.shlibs").write_text("libdemo 1 libdemo1 (>= 3.0-1)\n")
    (info / "libonly2.shlibs").write_text(
        "udeb: libonly 2 libonly2-udeb (>= 0.1)\nlibonly 2 libonly2 (>= 0.5)\n")
    owners = {"libdemo.so.1": "libdemo1", "libdemo-extra.so.2": "libdemo1",
              "libonly.so.2": "libonly2"}

    def depends(needed, symbols):
        return pd.depends(needed, symbols, info, "amd64", owners)

    # The newest symbol used decides; 2.10 is newer than 2.5.
    check("newest symbol", depends(["libdemo.so.1"], ["old@DEMO_1.0", "newest@DEMO_2.10",
                                                      "newer@DEMO_2.5"]),
          "libdemo1 (>= 2.10)")
    # Nothing newer used: the smallest version the file lists for the library; a version with
    # an epoch is newer than any without.
    check("smallest version", depends(["libdemo.so.1"], ["old@DEMO_1.0"]), "libdemo1 (>= 1.0)")
    check("epoch", depends(["libdemo.so.1"], ["plain@Base"]), "libdemo1 (>= 1:0.9)")
    # A symbol-version pattern covers every symbol of its version.
    check("symver pattern", depends(["libdemo.so.1"], ["anything@DEMO_3.0"]),
          "libdemo1 (>= 3.0)")
    # Two libraries of one package merge into the higher version; a library without symbols
    # file entries takes its shlibs line (udeb lines are for the installer).
    check("merged", depends(["libdemo.so.1", "libdemo-extra.so.2", "libonly.so.2"],
                            ["old@DEMO_1.0", "extra@Base"]),
          "libdemo1 (>= 1.5), libonly2 (>= 0.5)")

# The built program against this system's packages.
needed, symbols = pd.read_program(readelf, program)
got = subprocess.run([sys.executable, script, "--readelf", readelf, program], check=True,
                     capture_output=True, text=True).stdout.strip()
entries = dict(re.fullmatch(r"(\S+)(?: \(>= (.+)\))?", e).groups() for e in got.split(", "))
if "libc.so.6" in needed:
    glibc = [s.partition("@GLIBC_")[2] for s in symbols if "@GLIBC_" in s]
    newest = pd.highest(v for v in glibc if re.fullmatch(r"[\d.]+", v))
    check("libc6", entries.get("libc6"), newest)
    installed = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libc6"],
                               capture_output=True, text=True).stdout
    if installed != newest and entries.get("libc6") == installed:
        failures.append(f"libc6 is pinned to the installed {installed}")
for soname in needed:
    package = pd.owner_of(soname, subprocess.run(["dpkg", "--print-architecture"], check=True,
                                                 capture_output=True, text=True).stdout.strip())
    if package not in entries:
        failures.append(f"no entry for {package}, which holds {soname}: {got}")

print(f"Depends: {got}")
for failure in failures:
    print(f"FAIL {failure}")
sys.exit(1 if failures else 0)
