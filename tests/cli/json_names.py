#!/usr/bin/env python3
"""Round trips of hostile names through symscan --json: a table of names (invalid UTF-8, control
characters, quotes, backslashes, very long demangled names) is written into a small i386 ELF
object, the object is listed with --json (and with -C), and every name read back from the records
by the documented rule (KEY_bytes from hex when present, else KEY in UTF-8) must be the table's
bytes exactly; so must a file name and a diagnostic that are not UTF-8. Every line must validate
against dist/symscan-json.schema.json.

usage: json_names.py --symscan PATH [--schema FILE]
The last line printed is "N passed, M failed".
"""
import argparse
import json
import os
import struct
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    sys.exit("json_names.py: the jsonschema module is missing; scripts/setup.sh installs it "
             "(Debian package python3-jsonschema) for " + sys.executable)


def nested_name(count):
    """A mangled nested name of `count` components and its demangled text."""
    parts = ["component_%04d" % i for i in range(count)]
    mangled = "_ZN" + "".join("%d%s" % (len(p), p) for p in parts) + "Ev"
    return mangled.encode(), ("::".join(parts) + "()").encode()


BUILTIN_TYPES = [("y", "unsigned long long"), ("e", "long double"), ("m", "unsigned long"),
                 ("t", "unsigned short"), ("x", "long long")]


def template_name(count):
    """A function template with `count` arguments of builtin types (which are no substitution
    candidates, so the demangler's limits leave the name alone) and its demangled text."""
    types = [BUILTIN_TYPES[i % len(BUILTIN_TYPES)] for i in range(count)]
    mangled = "_Z1fI" + "".join(code for code, _ in types) + "Evv"
    return mangled.encode(), ("void f<" + ", ".join(text for _, text in types) + ">()").encode()


# (label, name bytes, demangled bytes with -C or None when -C leaves the name alone)
NAMES = [
    ("plain", b"plain", None),
    ("quote", b'say"hi"', None),
    ("backslash", b"back\\slash", None),
    ("quotes and backslashes", b'q"\\\\"\\', None),
    ("json-looking", b'x","raw_name":"y', None),
    ("tab", b"tab\tx", None),
    ("newline", b"nl\nx", None),
    ("carriage return", b"cr\rx", None),
    ("escape sequence", b"esc\x1b[31mred", None),
    ("control A", b"ctl\x01x", None),
    ("unit separator", b"us\x1f", None),
    ("delete", b"del\x7f", None),
    ("C1 control", b"c1\xc2\x85", None),
    ("two-byte UTF-8", b"caf\xc3\xa9", None),
    ("four-byte UTF-8", b"smile\xf0\x9f\x98\x80", None),
    ("replacement character", b"fffd\xef\xbf\xbd", None),
    ("lone lead byte", b"lone\xc3A", None),
    ("byte FF", b"ff\xff", None),
    ("lone continuation", b"cont\x80", None),
    ("overlong", b"overlong\xc0\xaf", None),
    ("surrogate", b"surrogate\xed\xa0\x80", None),
    ("above U+10FFFF", b"toobig\xf4\x90\x80\x80", None),
    ("truncated sequence", b"trunc\xe2\x82", None),
    ("everything", b"mix\t\xff\"\\\xc3\xa9\x01\xf0\x9f", None),
    ("long invalid", b"\xfe" * 4096, None),
    ("nested name", *nested_name(60)),
    ("long template", *template_name(1000)),
]


def elf_object(names):
    """An i386 ELF relocatable object whose .text holds one 16-byte function per name, the
    function of name i at 16 * i."""
    strtab = b"\0"
    symbols = [b"\0" * 16]
    for i, name in enumerate(names):
        symbols.append(struct.pack("<IIIBBH", len(strtab), 16 * i, 16, 0x12, 0, 1))
        strtab += name + b"\0"
    symtab = b"".join(symbols)
    text = b"\xc3" * (16 * len(names))
    shstrtab = b"\0.text\0.symtab\0.strtab\0.shstrtab\0"
    body = [text, symtab, strtab, shstrtab]
    offsets = []
    offset = 52
    for data in body:
        offsets.append(offset)
        offset += len(data)
    shoff = (offset + 3) & ~3
    headers = [b"\0" * 40,
               struct.pack("<10I", 1, 1, 6, 0, offsets[0], len(text), 0, 0, 16, 0),
               struct.pack("<10I", 7, 2, 0, 0, offsets[1], len(symtab), 3, 1, 4, 16),
               struct.pack("<10I", 15, 3, 0, 0, offsets[2], len(strtab), 0, 0, 1, 0),
               struct.pack("<10I", 23, 3, 0, 0, offsets[3], len(shstrtab), 0, 0, 1, 0)]
    ident = b"\x7fELF\x01\x01\x01" + b"\0" * 9
    header = ident + struct.pack("<HHIIIIIHHHHHH", 1, 3, 1, 0, 0, shoff, 0, 52, 0, 0, 40,
                                 len(headers), 4)
    data = header + b"".join(body)
    return data + b"\0" * (shoff - len(data)) + b"".join(headers)


def text_of(record, key):
    if record.get(key + "_bytes") is not None:
        return bytes.fromhex(record[key + "_bytes"])
    value = record.get(key)
    return None if value is None else value.encode("utf-8")


def is_utf8(data):
    try:
        data.decode("utf-8")
        return True
    except UnicodeDecodeError:
        return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--symscan", required=True)
    p.add_argument("--schema", default=os.path.join(here, "..", "..", "dist",
                                                    "symscan-json.schema.json"))
    a = p.parse_args()
    with open(a.schema, encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.validators.validator_for(schema)(schema)

    failures = []

    def records_of(args, cwd):
        proc = subprocess.run([os.fsencode(os.path.abspath(a.symscan))] + args, cwd=cwd,
                              capture_output=True, env=dict(os.environ, LC_ALL="C"))
        records = []
        for line in proc.stdout.split(b"\n")[:-1]:
            record = json.loads(line.decode("utf-8"))
            for error in validator.iter_errors(record):
                failures.append("%r does not validate: %s" % (line[:200], error.message))
            records.append(record)
        return proc, records

    checks = 0
    with tempfile.TemporaryDirectory(prefix="symscan-json-names-") as work:
        object_name = b"hostile\xff\t.o"
        with open(os.path.join(os.fsencode(work), object_name), "wb") as f:
            f.write(elf_object([name for _, name, _ in NAMES]))

        for demangle in (False, True):
            args = (["-C"] if demangle else []) + ["--json", "-p", object_name]
            proc, records = records_of(args, work)
            symbols = {r["value"]: r for r in records if r["record"] == "symbol"}
            for i, (label, name, demangled) in enumerate(NAMES):
                checks += 1
                r = symbols.get(16 * i)
                where = "%s%s" % (label, " (-C)" if demangle else "")
                if r is None:
                    failures.append("%s: no record" % where)
                    continue
                want = demangled if demangle and demangled is not None else name
                raw = name if want != name else None
                problems = []
                if text_of(r, "name") != want:
                    problems.append("name %r" % text_of(r, "name")[:80])
                if text_of(r, "raw_name") != raw:
                    problems.append("raw_name %r" % (text_of(r, "raw_name") or b"")[:80])
                if ("name_bytes" in r) == is_utf8(want):
                    problems.append("name_bytes %s" % ("present" if "name_bytes" in r else "absent"))
                if text_of(r, "file") != object_name or r["member"] is not None:
                    problems.append("file %r member %r" % (text_of(r, "file"), r["member"]))
                if problems:
                    failures.append("%s: %s" % (where, "; ".join(problems)))

        # A diagnostic naming an operand that is not UTF-8 keeps its bytes too.
        missing = b"missing\xfe\n\"file\""
        proc, records = records_of(["--json", missing], work)
        checks += 1
        want = b"'" + missing + b"': No such file"
        got = [text_of(r, "message") for r in records if r["record"] == "diagnostic"]
        if got != [want] or proc.returncode != 1:
            failures.append("diagnostic: %r, status %d" % (got, proc.returncode))
        elif proc.stderr.split(b": ", 1)[1] != want + b"\n":
            failures.append("diagnostic: standard error %r" % proc.stderr)

    for failure in failures:
        print("FAIL " + failure)
    print("%d passed, %d failed" % (checks - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
