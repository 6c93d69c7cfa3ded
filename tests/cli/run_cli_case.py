#!/usr/bin/env python3
"""Runs command-line cases of symscan and compares stdout, stderr and the exit status.

A case is one file tests/cli/<area>/NAME.case:

    # what this case shows              (comment lines, anywhere in the header)
    args: file1.sym -A                  (shell words; may be absent for no arguments)
    status: 0                           (expected exit status; a negative number is a signal)
    cwd: cli/sub                        (optional; fixture folder relative to tests/fixtures)
    env: LC_ALL=C.UTF-8 FOO=bar         (optional; shell words NAME=VALUE added to the environment)
    argv0: ./bin/symscan                (optional; the exact argv[0], default "symscan")
    stdout-to: /dev/full                (optional; stdout goes there and is not compared)
    --- stdout
    <exact lines>
    --- stderr
    <exact lines>

Both sections are compared byte for byte (the file is read as bytes, so names with any byte
values can be expected). A missing section means the stream must be empty.

The working directory is a fresh copy of the case's fixture folder, merged with the files the
build generated under the same folder name in each --generated root. The fixture folder is the
one named by cwd:, else tests/fixtures/<area>/ when it exists, else tests/fixtures/cli/ (shared
by the areas that have no folder of their own). The program is run as "symscan" found through
PATH, so argv[0] is exactly "symscan" and diagnostics read "symscan: ...". The environment is
the caller's with the locale variables, QRVTARGET and POSIXLY_CORRECT removed and LC_ALL=C,
plus the case's env: words. The last line printed is "N passed, M failed".
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile


class CaseError(Exception):
    pass


def parse_case(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    header = {}
    sections = {}
    current = None
    body = []
    for i, line in enumerate(lines):
        if line.startswith(b"--- "):
            if current is not None:
                sections[current] = body
            current = line[4:].strip().decode()
            if current not in ("stdout", "stderr"):
                raise CaseError(f"{path}:{i + 1}: unknown section {current!r}")
            body = []
            continue
        if current is not None:
            body.append(line)
            continue
        text = line.decode("utf-8", "replace").strip()
        if not text or text.startswith("#"):
            continue
        key, sep, value = text.partition(":")
        if not sep:
            raise CaseError(f"{path}:{i + 1}: expected 'key: value', got {text!r}")
        key = key.strip()
        if key not in ("args", "status", "cwd", "env", "argv0", "stdout-to"):
            raise CaseError(f"{path}:{i + 1}: unknown key {key!r}")
        header[key] = value.strip()
    if current is not None:
        # The file's final newline ends the last line; it does not add an empty one.
        if body and body[-1] == b"":
            body = body[:-1]
        sections[current] = body
    if "status" not in header:
        raise CaseError(f"{path}: no 'status:' line")

    def joined(name):
        body = sections.get(name)
        if body is None:
            return b""
        return b"".join(line + b"\n" for line in body)

    return header, joined("stdout"), joined("stderr")


def copy_tree_into(source, target):
    if not os.path.isdir(source):
        return
    for entry in os.listdir(source):
        s = os.path.join(source, entry)
        t = os.path.join(target, entry)
        if os.path.isdir(s):
            os.makedirs(t, exist_ok=True)
            copy_tree_into(s, t)
        else:
            shutil.copy2(s, t)


def show(label, data):
    text = data.decode("utf-8", "backslashreplace")
    return f"--- {label} ({len(data)} bytes)\n{text}"


def case_folder(case_path, header, fixtures):
    """The fixture folder of a case: cwd:, else its area's folder, else tests/fixtures/cli."""
    area = os.path.basename(os.path.dirname(os.path.abspath(case_path)))
    folder = header.get("cwd")
    if folder is None:
        folder = area if os.path.isdir(os.path.join(fixtures, area)) else "cli"
    return folder


def prepare_case(scratch, case_path, header, program, fixtures, generated):
    """Lays out a case's run under `scratch`: bin/symscan linking to the program and work/ with
    the fixtures. Returns (work folder, program path, environment, argv0, args)."""
    bindir = os.path.join(scratch, "bin")
    os.makedirs(bindir)
    os.symlink(os.path.abspath(program), os.path.join(bindir, "symscan"))
    work = os.path.join(scratch, "work")
    os.makedirs(work)
    folder = case_folder(case_path, header, fixtures)
    copy_tree_into(os.path.join(fixtures, folder), work)
    for root in generated:
        copy_tree_into(os.path.join(root, folder), work)

    env = {k: v for k, v in os.environ.items()
           if not (k.startswith("LC_") or k in ("LANG", "LANGUAGE", "QRVTARGET",
                                                 "POSIXLY_CORRECT"))}
    env["LC_ALL"] = "C"
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    for word in shlex.split(header.get("env", "")):
        name, _, value = word.partition("=")
        env[name] = value
    args = shlex.split(header.get("args", ""))
    argv0 = header.get("argv0", "symscan")
    return work, os.path.join(bindir, "symscan"), env, argv0, args


def run_case(case_path, program, fixtures, generated):
    header, want_out, want_err = parse_case(case_path)

    with tempfile.TemporaryDirectory(prefix="symscan-cli-") as scratch:
        work, executable, env, argv0, args = prepare_case(scratch, case_path, header, program,
                                                          fixtures, generated)
        stdout_to = header.get("stdout-to")
        out_handle = open(stdout_to, "wb") if stdout_to else subprocess.PIPE
        try:
            proc = subprocess.run([argv0] + args, executable=executable,
                                  cwd=work, env=env, stdin=subprocess.DEVNULL,
                                  stdout=out_handle, stderr=subprocess.PIPE, timeout=120)
        finally:
            if stdout_to:
                out_handle.close()
        got_out = proc.stdout if not stdout_to else b""
        got_err = proc.stderr
        want_status = int(header["status"])

    problems = []
    if proc.returncode != want_status:
        problems.append(f"exit status {proc.returncode}, expected {want_status}")
    if not stdout_to and got_out != want_out:
        problems.append("stdout differs\n" + show("expected stdout", want_out) +
                        show("actual stdout", got_out))
    if got_err != want_err:
        problems.append("stderr differs\n" + show("expected stderr", want_err) +
                        show("actual stderr", got_err))
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--symscan", required=True, help="the program to test")
    parser.add_argument("--fixtures", required=True, help="the tests/fixtures folder")
    parser.add_argument("--generated", action="append", default=[],
                        help="a folder of fixtures made by the build, laid out like tests/fixtures "
                             "(may be repeated)")
    parser.add_argument("cases", nargs="+", help="case files, or folders of case files")
    opts = parser.parse_args()

    paths = []
    for c in opts.cases:
        if os.path.isdir(c):
            for root, _, files in os.walk(c):
                paths.extend(os.path.join(root, f) for f in sorted(files) if f.endswith(".case"))
        else:
            paths.append(c)

    passed = failed = 0
    for path in sorted(paths):
        try:
            problems = run_case(path, opts.symscan, opts.fixtures, opts.generated)
        except (CaseError, OSError, subprocess.TimeoutExpired) as e:
            problems = [str(e)]
        if problems:
            failed += 1
            print(f"FAIL {path}")
            for p in problems:
                print("  " + p.replace("\n", "\n  "))
        else:
            passed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
