#!/usr/bin/env python3
"""Checks symscan --json against every command-line case (tests/cli/<area>/NAME.case), in the
case's own working folder and environment (as run_cli_case.py lays them out):

1. The case's arguments with --json in front: the exit status and standard error are the case's
   own (--json changes only standard output); every line of standard output is UTF-8, parses
   with the json module and validates against dist/symscan-json.schema.json with a real
   validator (python3-jsonschema); and the diagnostic records are exactly the messages standard
   error shows (each "symscan: MESSAGE" one record with that message), unless the command line
   itself is in error (then there are no records).
2. The same listing as text: the case's arguments (less any --json of their own) with -f posix
   added as the last option, once as text and once with --json. The text lines are rebuilt from the records (name with its
   version suffix, type, value and size in the radix of -t, the -A prefix, the -l annotation,
   the -s index lines, the plugins' messages) and must be the text listing's lines, as
   multisets; the headers of the posix layout are left out. So the records and the text listing never drift apart.

Cases whose standard output is the usage or version text (--help, --version) are no listings
and only have their exit status compared.

usage: check_json.py --symscan PATH --fixtures DIR [--generated DIR]... --schema FILE CASE|DIR...
The last line printed is "N passed, M failed".
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_cli_case  # noqa: E402

try:
    import jsonschema
except ImportError:
    sys.exit("check_json.py: the jsonschema module is missing; scripts/setup.sh installs it "
             "(Debian package python3-jsonschema) for " + sys.executable)

# The option table of tools/options.cc: long options with whether they take an argument.
LONG_OPTIONS = {
    "debug-syms": "no", "demangle": "optional", "dynamic": "no", "extern-only": "no",
    "format": "required", "help": "no", "ifunc-chars": "required", "json": "no",
    "just-symbols": "no", "line-numbers": "no", "no-cplus": "no", "no-demangle": "no",
    "no-recurse-limit": "no", "no-recursion-limit": "no", "no-sort": "no", "numeric-sort": "no",
    "plugin": "required", "portability": "no", "print-armap": "no", "print-file-name": "no",
    "print-size": "no", "quiet": "no", "radix": "required", "recurse-limit": "no",
    "recursion-limit": "no", "reverse-sort": "no", "size-sort": "no", "special-syms": "no",
    "synthetic": "no", "target": "required", "defined-only": "no", "undefined-only": "no",
    "unicode": "required", "version": "no", "no-weak": "no", "with-symbol-versions": "no",
    "without-symbol-versions": "no",
}
SHORT_WITH_ARGUMENT = set("ftX")
UNDEFINED_LETTERS = {"U", "v", "w"}


def long_name(word):
    """The long option a word names (exact or unique prefix), or None."""
    if word in LONG_OPTIONS:
        return word
    matches = [n for n in LONG_OPTIONS if n.startswith(word)]
    return matches[0] if len(matches) == 1 else None


def scan_options(args, posixly_correct):
    """Splits the arguments as getopt_long does: returns the options as (name, value) pairs in
    order (short ones by their letter) and the index at which an option added last must go."""
    options = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "--":
            return options, i
        if a.startswith("--"):
            word, eq, value = a[2:].partition("=")
            name = long_name(word)
            if name and LONG_OPTIONS[name] == "required" and not eq:
                value = args[i + 1] if i + 1 < len(args) else ""
                i += 1
            options.append((name or word, value))
            i += 1
            continue
        if a.startswith("-") and a != "-":
            for j in range(1, len(a)):
                if a[j] in SHORT_WITH_ARGUMENT:
                    if j == len(a) - 1:
                        value = args[i + 1] if i + 1 < len(args) else ""
                        i += 1
                    else:
                        value = a[j + 1:]
                    options.append((a[j], value))
                    break
                options.append((a[j], ""))
            i += 1
            continue
        if posixly_correct:
            return options, i
        i += 1
    return options, len(args)


class Listing:
    """What the text rebuilt from the records depends on, from the options."""

    def __init__(self, options):
        self.radix = 16
        self.name_every_line = False
        self.version_suffixes = -1
        for name, value in options:
            if name in ("t", "radix"):
                self.radix = {"x": 16, "d": 10, "o": 8}.get(value[:1], self.radix)
            elif name in ("A", "o", "print-file-name"):
                self.name_every_line = True
            elif name == "with-symbol-versions":
                self.version_suffixes = 1
            elif name == "without-symbol-versions":
                self.version_suffixes = 0

    def number(self, value):
        return {16: "%x", 10: "%d", 8: "%o"}[self.radix] % value


def text_of(record, key):
    """The bytes a text field stands for, by the documented rule."""
    if record.get(key + "_bytes") is not None:
        return bytes.fromhex(record[key + "_bytes"])
    value = record.get(key)
    return None if value is None else value.encode("utf-8")


def posix_line(record, listing):
    name = text_of(record, "name")
    version = text_of(record, "version")
    if version and listing.version_suffixes != 0:
        hidden = record["version_hidden"] or record["undefined"]
        name += (b"@" if hidden else b"@@") + version
    letter = record["type"]
    line = name + b" " + text_of(record, "type") + b" "
    if letter in UNDEFINED_LETTERS:
        line += b" " * 8
    else:
        line += listing.number(record["value"]).encode() + b" "
        if record["size"]:
            line += listing.number(record["size"]).encode()
    if listing.name_every_line:
        file = text_of(record, "file")
        member = text_of(record, "member")
        line = (file + b"[" + member + b"]: " if member is not None else file + b": ") + line
    if record.get("source_file") is not None:
        line += b"\t" + text_of(record, "source_file") + b":" + str(record["source_line"]).encode()
    return line


compared_lines = 0


def compare_with_text(records, text, listing):
    global compared_lines
    expected = collections.Counter()
    headers = {b"Archive index:"}
    for r in records:
        file = text_of(r, "file")
        member = text_of(r, "member")
        if r["record"] == "symbol":
            expected[posix_line(r, listing)] += 1
        elif r["record"] == "archive_index":
            expected[text_of(r, "name") + (b" in " + member if member is not None else b"")] += 1
            continue
        elif r["record"] == "plugin_message":
            expected[b"orx plugin: " + text_of(r, "message")] += 1
        if file is not None:
            headers.add(file + b":")
            if member is not None:
                headers.add(file + b"[" + member + b"]:")
    got = collections.Counter(line for line in text.split(b"\n") if line and line not in headers)
    compared_lines += sum(got.values())
    problems = []
    for line, n in (got - expected).items():
        problems.append("text line without a record: %r (x%d)" % (line, n))
    for line, n in (expected - got).items():
        problems.append("record without a text line: %r (x%d)" % (line, n))
    return problems


def parse_records(stdout, validator):
    """The records of a --json run, with the problems found in its lines."""
    records = []
    problems = []
    if stdout and not stdout.endswith(b"\n"):
        problems.append("standard output does not end with a newline")
    for number, line in enumerate(stdout.split(b"\n")[:-1] if stdout else [], 1):
        try:
            record = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            problems.append("line %d is no JSON: %s: %r" % (number, e, line[:200]))
            continue
        errors = sorted(validator.iter_errors(record), key=lambda e: list(e.path))
        if errors:
            problems.append("line %d does not validate: %s: %r" % (number, errors[0].message,
                                                                     line[:300]))
        records.append(record)
    return records, problems


def stderr_messages(stderr, program):
    """The messages on standard error: each starts with "PROGRAM: " at the start of a line and
    runs up to the next such line, without its final newlines."""
    prefix = program.encode() + b": "
    messages = []
    for line in stderr.split(b"\n"):
        if line.startswith(prefix):
            messages.append(line[len(prefix):])
        elif messages:
            messages[-1] += b"\n" + line
    return [m.rstrip(b"\n") for m in messages]


def diagnostics_match(records, stderr, program):
    """Each message on standard error is one diagnostic record, in order."""
    messages = stderr_messages(stderr, program)
    recorded = [text_of(r, "message") for r in records if r["record"] == "diagnostic"]
    if recorded != messages:
        return ["diagnostic records %r, standard error %r" % (recorded, messages)]
    return []


def run(executable, argv0, args, work, env, stdout_to=None):
    handle = open(stdout_to, "wb") if stdout_to else subprocess.PIPE
    try:
        proc = subprocess.run([argv0] + args, executable=executable, cwd=work, env=env,
                              stdin=subprocess.DEVNULL, stdout=handle, stderr=subprocess.PIPE,
                              timeout=120)
    finally:
        if stdout_to:
            handle.close()
    return proc.returncode, proc.stdout or b"", proc.stderr


def check_case(path, program, fixtures, generated, validator):
    header, want_out, want_err = run_cli_case.parse_case(path)
    want_status = int(header["status"])
    problems = []
    with tempfile.TemporaryDirectory(prefix="symscan-json-") as scratch:
        work, executable, env, argv0, args = run_cli_case.prepare_case(
            scratch, path, header, program, fixtures, generated)
        stdout_to = header.get("stdout-to")
        listing = not (want_out.startswith(b"Usage: ") or want_out.startswith(b"QRV symscan"))

        status, out, err = run(executable, argv0, ["--json"] + args, work, env, stdout_to)
        if status != want_status:
            problems.append("--json: exit status %d, expected %d" % (status, want_status))
        if not listing:
            return problems, False
        if err != want_err:
            problems.append("--json: standard error differs\n" +
                            run_cli_case.show("expected", want_err) +
                            run_cli_case.show("with --json", err))
        if stdout_to:
            return problems, False
        records, found = parse_records(out, validator)
        problems += ["--json: " + p for p in found]
        # Records start once the command line is read; --version added to a command line that
        # can be read ends the run with status 0 before any operand.
        options, at = scan_options(args, "POSIXLY_CORRECT" in env)
        readable = run(executable, argv0, args[:at] + ["--version"] + args[at:], work, env)[0] == 0
        if readable:
            problems += ["--json: " + p for p in diagnostics_match(records, err, argv0)]
        elif records:
            problems.append("--json: records after a command-line error")

        # The text run of the same listing: without any --json the case itself gives.
        text_args = args[:at] + ["-f", "posix"] + args[at:]
        posix_args = [w for i, w in enumerate(text_args)
                      if not (i < at and w.startswith("--") and
                              long_name(w[2:].partition("=")[0]) == "json")]
        t_status, text, t_err = run(executable, argv0, posix_args, work, env)
        j_status, out, j_err = run(executable, argv0, ["--json"] + posix_args, work, env)
        if (t_status, t_err) != (j_status, j_err):
            problems.append("-f posix: status or standard error differ between text and --json")
        records, found = parse_records(out, validator)
        problems += ["-f posix --json: " + p for p in found]
        if not found:
            problems += compare_with_text(records, text, Listing(options))
    return problems, True


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--symscan", required=True)
    p.add_argument("--fixtures", required=True)
    p.add_argument("--generated", action="append", default=[])
    p.add_argument("--schema", default=os.path.join(here, "..", "..", "dist",
                                                    "symscan-json.schema.json"))
    p.add_argument("cases", nargs="+")
    a = p.parse_args()

    with open(a.schema, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)

    paths = []
    for c in a.cases:
        if os.path.isdir(c):
            for root, _, files in os.walk(c):
                paths.extend(os.path.join(root, f) for f in sorted(files) if f.endswith(".case"))
        else:
            paths.append(c)

    passed = failed = listings = 0
    for path in sorted(paths):
        try:
            problems, listed = check_case(path, a.symscan, a.fixtures, a.generated, validator)
            listings += listed
        except (run_cli_case.CaseError, OSError, subprocess.TimeoutExpired) as e:
            problems = [str(e)]
        if problems:
            failed += 1
            print("FAIL %s" % path)
            for problem in problems[:20]:
                print("  " + problem.replace("\n", "\n  "))
        else:
            passed += 1
    print("%d cases were listings checked against the schema (%s of %s), %d text lines against "
          "the records" % (listings, validator_class.__name__, jsonschema.__name__, compared_lines))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
