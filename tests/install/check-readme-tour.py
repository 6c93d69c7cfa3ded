#!/usr/bin/env python3
"""Runs the listings shown in the README ("$ command" followed by its output in a code block)
with the built program and the built sample inputs, and compares their output, so that the tour
keeps showing what the program prints. A listing whose input is not on this machine (a library
of an uninstalled package) is skipped.

Usage: check-readme-tour.py README SOURCE_DIR SYMSCAN FIXTURES_DIR"""
import os
import re
import shlex
import subprocess
import sys


def main():
    readme, source_dir, symscan, fixtures = sys.argv[1:5]
    # The README's paths are those of the default build; the sample the setup compiles into
    # build/sample is the same object as the fixture build's.
    paths = [("build/tools/symscan", symscan),
             ("build/sample/", os.path.join(fixtures, "sample") + "/"),
             ("build/fixtures/", fixtures + "/")]
    with open(readme, encoding="utf-8") as f:
        blocks = re.findall(r"^```[a-z]*\n(.*?)^```", f.read(), re.S | re.M)
    env = dict(os.environ, LC_ALL="C")
    failures = checked = 0
    for block in blocks:
        if not block.startswith("$ "):
            continue
        for listing in re.split(r"^\$ ", block, flags=re.M)[1:]:
            command, _, expected = listing.partition("\n")
            for old, new in paths:
                command = command.replace(old, new)
            inputs = [w for w in shlex.split(command.split("|")[0])[1:] if w.startswith("/")]
            if not all(os.path.exists(w) for w in inputs):
                print(f"skipped (input missing): {command}")
                continue
            got = subprocess.run(command, shell=True, cwd=source_dir, env=env,
                                 capture_output=True, text=True).stdout
            checked += 1
            if got != expected:
                failures += 1
                print(f"FAIL: {command}\n--- README\n{expected}--- program\n{got}")
    if checked == 0:
        print("FAIL: no listing of the README was checked")
        return 1
    print(f"{checked} README listings checked, {failures} differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
