#!/usr/bin/env python3
"""Hostile-input sweep: lists damaged copies of every input the tests build or ship with a
(sanitizer-built) symscan and fails on any run that ends on a signal, prints a sanitizer report,
takes more than 10 seconds, or peaks above 256 MiB + 12 times the input's size in memory.
Every other run adds --json, and then also fails unless standard output is valid JSON Lines (each
line UTF-8 and one JSON object; with --schema, each validated against the schema by
python3-jsonschema) and the diagnostic records are the messages on standard error.

Every input gets truncated copies (every truncation point, with a step that keeps them to about
--points per file) and --flips copies with one to four bytes changed (seeded, so a run can be
repeated). Inputs are visited in turn, one variant each, so that a run cut short by --budget still
covers every input. Each variant is listed with one option set of a rotation, followed by a
sound file whose own listing must still appear (the other operands of a run still list) unless
the option set names a target. A variant symscan counts as failed must have a diagnostic.

usage: sweep.py --symscan PATH [--inputs DIR]... [--budget SECONDS] [--max-variants N]
                [--seed N] [--points N] [--flips N] [--sentinel FILE] [--keep DIR] [--schema FILE]
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "cli"))
import check_json  # noqa: E402

TIME_LIMIT = 10.0
MEMORY_BASE = 256 * 1024 * 1024
MEMORY_PER_BYTE = 12

OPTION_SETS = [["-a", "-S", "-n"], ["-D", "--synthetic"], ["-C", "-s", "-A"], ["-l"],
               ["-f", "sysv"], ["--target=*"], ["-p", "--special-syms"]]

# Text sources and build files among the inputs; everything else is listed.
SKIP_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".s", ".S", ".asm", ".yaml", ".yml", ".py", ".cmake",
                 ".d", ".rs", ".map", ".md", ".ninja", ".case", ".json", ".log"}
SKIP_NAMES = {"CMakeLists.txt", "CMakeCache.txt", "Makefile"}
SKIP_DIRS = {"CMakeFiles", ".git"}
MAX_INPUT = 8 * 1024 * 1024

SANITIZER_REPORT = re.compile(
    rb"ERROR: (Address|Leak|Memory|Thread|UndefinedBehavior)Sanitizer|runtime error:|"
    rb"SUMMARY: \w+Sanitizer")


def target_for(data):
    """The target a --target run names: the one the original input's format suggests."""
    if data[:4] == b"\x7fELF":
        return "elf32-big" if data[5:6] == b"\x02" else "elf32-i386"
    if data[:2] == b"MZ":
        return "pei-i386"
    if data[:8] in (b"!<arch>\n", b"!<thin>\n"):
        return "pe-i386"
    if data[:24] == b"Microsoft C/C++ MSF 7.00":
        return "pdb"
    if data[:4] == b"\0\0\xff\xff":
        return "pe-bigobj-i386" if data[4:6] == b"\x02\x00" else "pei-i386"
    if data[:2] == b"\x4c\x01":
        return "pe-i386"
    if data[:1] == b"S":
        return "srec"
    if data[:1] == b":":
        return "ihex"
    if data[:1] == b"%":
        return "tekhex"
    return "binary"


def collect_inputs(roots, per_folder):
    """The distinct inputs under `roots`; of a folder with more than `per_folder` of them (the
    members extracted from a system library), an evenly spread sample."""
    seen = set()
    found = []
    for root in roots:
        for folder, dirs, names in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS)
            names = sorted(n for n in names
                           if n not in SKIP_NAMES and os.path.splitext(n)[1] not in SKIP_SUFFIXES)
            if per_folder and len(names) > per_folder:
                names = [names[i * len(names) // per_folder] for i in range(per_folder)]
            for name in names:
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                size = os.path.getsize(path)
                if size == 0 or size > MAX_INPUT:
                    continue
                data = open(path, "rb").read()
                digest = hashlib.sha1(data).digest()
                if digest in seen:
                    continue
                seen.add(digest)
                found.append((path, data))
    return found


def variants_of(index, path, data, seed, points, flips):
    """Yields (label, bytes) for one input: truncations and byte flips, interleaved."""
    rng = random.Random("%d:%s" % (seed, hashlib.sha1(data).hexdigest()))
    size = len(data)
    step = max(1, -(-size // points))
    cuts = list(range(0, size, step))
    rng.shuffle(cuts)
    specials = (0x00, 0xff, 0x7f, 0x80, 0x01)
    def flipped(n):
        out = bytearray(data)
        changes = []
        for _ in range(rng.randint(1, 4)):
            # Half the changes hit the first 512 bytes, where headers and tables start.
            pos = rng.randrange(min(size, 512)) if rng.random() < 0.5 else rng.randrange(size)
            value = rng.choice(specials) if rng.random() < 0.4 else rng.randrange(256)
            out[pos] = value
            changes.append("%x=%02x" % (pos, value))
        return "flip%d[%s]" % (n, ",".join(changes)), bytes(out)
    n_flip = 0
    for i in range(max(len(cuts), flips)):
        if i < len(cuts):
            yield "cut%d" % cuts[i], data[:cuts[i]]
        if n_flip < flips:
            yield flipped(n_flip)
            n_flip += 1


class Run:
    def __init__(self, status, signal_number, seconds, peak, stdout, stderr, timed_out):
        self.status = status
        self.signal = signal_number
        self.seconds = seconds
        self.peak = peak
        self.stdout = stdout
        self.stderr = stderr
        self.timed_out = timed_out


RECORD_KINDS = {"symbol", "archive_index", "no_symbols", "diagnostic", "plugin_message"}


def json_lines_problems(stdout, stderr, program, validator):
    """What is wrong with the standard output of a --json run: lines that are no UTF-8, no JSON
    object of a known record kind, or (with a validator) do not validate; and diagnostic records
    that are not the messages on standard error (the library's internal error, which ends the
    process at once, has none)."""
    if stdout and not stdout.endswith(b"\n"):
        return ["--json output does not end with a newline"]
    recorded = []
    for number, line in enumerate(stdout.split(b"\n")[:-1], 1):
        try:
            record = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            return ["--json line %d is no JSON (%s): %r" % (number, e, line[:120])]
        if not isinstance(record, dict) or record.get("record") not in RECORD_KINDS:
            return ["--json line %d is no record: %r" % (number, line[:120])]
        if validator is not None:
            for error in validator.iter_errors(record):
                return ["--json line %d does not validate (%s): %r" % (number, error.message,
                                                                        line[:120])]
        if record["record"] == "diagnostic":
            text = record.get("message_bytes")
            recorded.append(bytes.fromhex(text) if text else record["message"].encode())
    messages = [m for m in check_json.stderr_messages(stderr, program)
                if b" internal error, aborting at " not in m]
    if recorded != messages:
        return ["--json diagnostic records differ from standard error (%r, %r)" %
                (recorded[:3], messages[:3])]
    return []


def run_symscan(symscan, args, cwd, env):
    out_path = os.path.join(cwd, ".stdout")
    err_path = os.path.join(cwd, ".stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        start = time.monotonic()
        proc = subprocess.Popen([symscan] + args, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err, start_new_session=True)
        timed_out = threading.Event()

        def kill():
            timed_out.set()
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        timer = threading.Timer(TIME_LIMIT, kill)
        timer.start()
        _, wait_status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(wait_status)
    status = proc.returncode if proc.returncode >= 0 else None
    signal_number = -proc.returncode if proc.returncode < 0 else None
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    return Run(status, signal_number, seconds, usage.ru_maxrss * 1024, stdout, stderr,
               timed_out.is_set())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.dirname(here)
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--symscan", required=True)
    p.add_argument("--inputs", action="append", default=[],
                   help="folder of inputs (repeatable); default: tests/fixtures")
    p.add_argument("--budget", type=float, default=0, help="seconds; 0 runs every variant")
    p.add_argument("--max-variants", type=int, default=0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--points", type=int, default=200, help="truncation points per input, at most")
    p.add_argument("--flips", type=int, default=60, help="byte-flip variants per input")
    p.add_argument("--per-folder", type=int, default=32, help="inputs per folder, at most")
    p.add_argument("--sentinel", default=os.path.join(source, "tests/fixtures/cli/basic.sym"))
    p.add_argument("--keep", help="folder that receives every failing variant")
    p.add_argument("--schema", help="validate every --json line against this JSON Schema "
                                    "(needs python3-jsonschema)")
    a = p.parse_args()

    validator = None
    if a.schema:
        try:
            import jsonschema
        except ImportError:
            sys.exit("sweep: --schema needs the jsonschema module (Debian package "
                     "python3-jsonschema) for " + sys.executable)
        with open(a.schema, encoding="utf-8") as f:
            schema = json.load(f)
        validator = jsonschema.validators.validator_for(schema)(schema)

    symscan = os.path.abspath(a.symscan)
    roots = a.inputs or [os.path.join(source, "tests/fixtures")]
    inputs = collect_inputs(roots, a.per_folder)
    if not inputs:
        sys.exit("sweep: no inputs under " + ", ".join(roots))

    env = dict(os.environ)
    env["LC_ALL"] = "C"
    # A small quarantine, so that the peak memory reflects what the run holds; leaks are reports.
    env["ASAN_OPTIONS"] = "detect_leaks=1:quarantine_size_mb=16:handle_abort=1:" + \
        env.get("ASAN_OPTIONS", "")
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:" + env.get("UBSAN_OPTIONS", "")

    work = tempfile.mkdtemp(prefix="symscan-sweep-")
    sentinel = "sentinel-" + os.path.basename(a.sentinel)
    shutil.copyfile(a.sentinel, os.path.join(work, sentinel))
    references = {}

    def reference(options):
        key = tuple(options)
        if key not in references:
            r = run_symscan(symscan, options + [sentinel], work, env)
            references[key] = [l for l in r.stdout.splitlines() if l.strip()]
        return references[key]

    streams = [variants_of(i, path, data, a.seed, a.points, a.flips)
               for i, (path, data) in enumerate(inputs)]
    counters = [0] * len(inputs)
    live = list(range(len(inputs)))
    started = time.monotonic()
    total = 0
    failures = []
    per_option = {}
    slowest = (0.0, "", "")
    peak_ratio = (0.0, "", 0, 0)      # (peak - idle) / size
    headroom = (0.0, "", 0, 0)        # peak / allowance
    largest = (0, "", 0)
    idle_peak = run_symscan(symscan, ["--version"], work, env).peak
    variant_path = os.path.join(work, "variant")

    while live:
        for i in list(live):
            if (a.budget and time.monotonic() - started >= a.budget) or \
               (a.max_variants and total >= a.max_variants):
                live = []
                break
            try:
                label, data = next(streams[i])
            except StopIteration:
                live.remove(i)
                continue
            path, original = inputs[i]
            options = OPTION_SETS[(counters[i] + i) % len(OPTION_SETS)]
            # Every other variant adds --json; the rotation of 7 option sets meets both kinds.
            with_json = (counters[i] + i) % 2 == 1
            counters[i] += 1
            if options == ["--target=*"]:
                options = ["--target=" + target_for(original)]
            if with_json:
                options = options + ["--json"]
            with open(variant_path, "wb") as f:
                f.write(data)
            named_target = any(o.startswith("--target") for o in options)
            args = options + ["variant"] + ([] if named_target else [sentinel])
            r = run_symscan(symscan, args, work, env)
            total += 1
            if total % 1000 == 0:
                print("sweep: %d variants, %d failures, %.0f s" %
                      (total, len(failures), time.monotonic() - started), flush=True)
            name = " ".join(options)
            per_option[name] = per_option.get(name, 0) + 1
            where = "%s %s" % (os.path.relpath(path, source) if path.startswith(source) else path, label)
            allowance = MEMORY_BASE + MEMORY_PER_BYTE * len(data)

            problems = []
            if r.timed_out:
                problems.append("ran longer than %g seconds" % TIME_LIMIT)
            elif r.signal is not None:
                problems.append("ended on signal %d" % r.signal)
            if SANITIZER_REPORT.search(r.stderr):
                problems.append("sanitizer report")
            if r.peak > allowance:
                problems.append("peak memory %d bytes above %d" % (r.peak, allowance))
            if r.status is not None and not r.timed_out:
                operands = 1 if named_target else 2
                if r.status > operands:
                    problems.append("exit status %d for %d operands" % (r.status, operands))
                # An empty file is counted as failed without a message.
                if r.status > 0 and data and not r.stderr.strip():
                    problems.append("failed without a diagnostic")
                if with_json:
                    problems += json_lines_problems(r.stdout, r.stderr, symscan, validator)
                if not named_target and not problems:
                    lines = set(l for l in r.stdout.splitlines())
                    missing = [l for l in reference(options) if l not in lines]
                    if missing:
                        problems.append("the sound operand after it did not list (%r)" % missing[0])
            if problems:
                failures.append((where, name, problems))
                print("FAIL %s [%s]: %s" % (where, name, "; ".join(problems)), flush=True)
                sys.stdout.write(r.stderr.decode("utf-8", "replace")[-3000:])
                if a.keep:
                    os.makedirs(a.keep, exist_ok=True)
                    keep = os.path.join(a.keep, "%s-%s" % (os.path.basename(path), label))
                    keep = re.sub(r"[^\w.,=\[\]-]", "_", keep)
                    shutil.copyfile(variant_path, os.path.join(a.keep, os.path.basename(keep)))
            if r.seconds > slowest[0]:
                slowest = (r.seconds, where, name)
            if r.peak > largest[0]:
                largest = (r.peak, where, len(data))
            if len(data) >= 4096:
                ratio = max(0, r.peak - idle_peak) / len(data)
                if ratio > peak_ratio[0]:
                    peak_ratio = (ratio, where, len(data), r.peak)
            if r.peak / allowance > headroom[0]:
                headroom = (r.peak / allowance, where, len(data), r.peak)

    shutil.rmtree(work, ignore_errors=True)
    elapsed = time.monotonic() - started
    print("sweep: %d inputs, %d variants in %.0f s, %d failures" %
          (len(inputs), total, elapsed, len(failures)))
    print("  --json runs checked as JSON Lines%s" %
          (" and against " + os.path.basename(a.schema) if validator else ""))
    for name, n in sorted(per_option.items()):
        print("  %-22s %d" % (name, n))
    print("slowest run: %.2f s (%s with %s)" % slowest)
    print("largest peak: %d KiB (%s, %d bytes)" % (largest[0] // 1024, largest[1], largest[2]))
    print("idle peak: %d KiB; largest growth per input byte (inputs of 4 KiB or more): %.1f (%s, %d bytes, peak %d KiB)" %
          (idle_peak // 1024, peak_ratio[0], peak_ratio[1], peak_ratio[2], peak_ratio[3] // 1024))
    print("closest to the memory limit: %.1f%% of it (%s, %d bytes, peak %d KiB)" %
          (100 * headroom[0], headroom[1], headroom[2], headroom[3] // 1024))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
