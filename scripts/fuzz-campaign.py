#!/usr/bin/env python3
"""Run fuzz targets one after another for a time budget each and keep a ledger of the runs.

    scripts/fuzz-campaign.py --fuzz-dir build-fuzz/fuzz --work /tmp/fuzzwork fuzz_elf=1800 ...

Each target fuzzes a working corpus (seeded once from the committed corpus: the archive
fuzz/corpus/<target>.tar.gz and the readable regression inputs of fuzz/corpus/<target>/) with a
10-second per-input timeout, so hangs count as findings. Every run appends one line to
<work>/ledger.tsv: target, seconds, executions, exit status. Findings land in <work>/artifacts/.
`--report` prints each target's totals from the ledger.

    scripts/fuzz-campaign.py --work /tmp/fuzzwork --merge fuzz_elf ...

merges a target's working corpus into its committed corpus (libFuzzer's -merge=1: only inputs
that add coverage), drops the added inputs that take longer than --slow-ms in the plain build's
replay program (--replay-dir): inputs that run a demangler into its work ceiling take tenths of a
second each and would make the suite's replays slow, while the ceilings have their own unit
tests. It then writes the target's archive anew: every input but the readable ones, in name
order, with fixed owners, modes and times, so that the same inputs make the same bytes.
"""
import argparse
import collections
import gzip
import io
import pathlib
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


CORPUS = ROOT / "fuzz" / "corpus"


def unpack_corpus(target, folder):
    """Puts the committed corpus of `target` into `folder`: the inputs of its archive and its
    readable regression inputs."""
    folder.mkdir(parents=True, exist_ok=True)
    archive = CORPUS / f"{target}.tar.gz"
    if archive.exists():
        with tarfile.open(archive) as tar:
            for member in tar:
                if member.isfile() and "/" not in member.name:
                    (folder / member.name).write_bytes(tar.extractfile(member).read())
    readable = CORPUS / target
    if readable.is_dir():
        for path in readable.iterdir():
            shutil.copyfile(path, folder / path.name)


def pack_corpus(target, folder):
    """Writes the inputs of `folder`, but for the readable regression inputs, into the archive
    of `target`, reproducibly."""
    readable = CORPUS / target
    kept = {p.name for p in readable.iterdir()} if readable.is_dir() else set()
    data = io.BytesIO()
    with gzip.GzipFile(fileobj=data, mode="wb", mtime=0, compresslevel=9) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as tar:
            for path in sorted(folder.iterdir()):
                if path.name in kept or not path.is_file():
                    continue
                content = path.read_bytes()
                info = tarfile.TarInfo(path.name)
                info.size = len(content)
                info.mode = 0o644
                tar.addfile(info, io.BytesIO(content))
    (CORPUS / f"{target}.tar.gz").write_bytes(data.getvalue())


def run(fuzz_dir, work, target, seconds):
    corpus = work / target
    if not corpus.exists():
        unpack_corpus(target, corpus)
    artifacts = work / "artifacts"
    artifacts.mkdir(parents=True, exist_ok=True)
    log = work / f"{target}.log"
    start = time.monotonic()
    with open(log, "w") as out:
        status = subprocess.call(
            [str(fuzz_dir / target), f"-max_total_time={seconds}", "-timeout=10",
             "-print_final_stats=1", f"-artifact_prefix={artifacts}/{target}-", str(corpus)],
            stdout=out, stderr=subprocess.STDOUT)
    elapsed = round(time.monotonic() - start)
    execs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", log.read_text(errors="replace"))
    execs = int(execs[-1]) if execs else 0
    with open(work / "ledger.tsv", "a") as ledger:
        ledger.write(f"{target}\t{elapsed}\t{execs}\t{status}\n")
    print(f"{target}: {elapsed} s, {execs} executions, status {status}", flush=True)
    return status


def merge(fuzz_dir, replay_dir, work, target, slow_ms):
    with tempfile.TemporaryDirectory() as scratch:
        corpus = pathlib.Path(scratch)
        unpack_corpus(target, corpus)
        before = {p.name for p in corpus.iterdir()}
        subprocess.run([str(fuzz_dir / target), "-merge=1", "-timeout=10", str(corpus),
                        str(work / target)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        added = sorted(p for p in corpus.iterdir() if p.name not in before)
        slow = []
        if added:
            timed = subprocess.run([str(replay_dir / f"{target}_replay"), "--times"] +
                                   [str(p) for p in added], check=True, capture_output=True,
                                   text=True).stdout
            for line in timed.splitlines():
                micros, _, path = line.partition(" ")
                if micros.isdigit() and int(micros) > slow_ms * 1000:
                    slow.append(pathlib.Path(path))
        for path in slow:
            path.unlink()
        files = list(corpus.iterdir())
        size = sum(p.stat().st_size for p in files)
        pack_corpus(target, corpus)
    print(f"{target}: {len(added) - len(slow)} inputs added, {len(slow)} slower than {slow_ms} ms "
          f"left out; {len(files)} inputs, {size / 1e6:.1f} MB, archive "
          f"{(CORPUS / f'{target}.tar.gz').stat().st_size / 1e6:.1f} MB", flush=True)


def report(work):
    totals = collections.defaultdict(lambda: [0, 0, 0])
    for line in (work / "ledger.tsv").read_text().splitlines():
        target, seconds, execs, status = line.split("\t")
        totals[target][0] += int(seconds)
        totals[target][1] += int(execs)
        totals[target][2] += int(status) != 0
    for target, (seconds, execs, failed) in sorted(totals.items()):
        print(f"{target:24} {seconds:6} s {execs:10} executions {failed} failed runs")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fuzz-dir", type=pathlib.Path, default=ROOT / "build-fuzz" / "fuzz")
    parser.add_argument("--work", type=pathlib.Path, required=True)
    parser.add_argument("--report", action="store_true")
    parser.add_argument("--merge", nargs="+", metavar="TARGET")
    parser.add_argument("--replay-dir", type=pathlib.Path, default=ROOT / "build" / "fuzz")
    parser.add_argument("--slow-ms", type=int, default=20)
    parser.add_argument("runs", nargs="*", metavar="TARGET=SECONDS")
    args = parser.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    if args.report:
        report(args.work)
        return 0
    if args.merge:
        for target in args.merge:
            merge(args.fuzz_dir, args.replay_dir, args.work, target, args.slow_ms)
        return 0
    failed = 0
    for item in args.runs:
        target, _, seconds = item.partition("=")
        failed += run(args.fuzz_dir, args.work, target, int(seconds)) != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
