#!/usr/bin/env python3
"""Run fuzz targets one after another for a time budget each and keep a ledger of the runs.

    scripts/fuzz-campaign.py --fuzz-dir build-fuzz/fuzz --work /tmp/fuzzwork fuzz_elf=1800 ...

Each target fuzzes a working corpus (seeded once from fuzz/corpus/<target>/) with a 10-second
per-input timeout, so hangs count as findings. Every run appends one line to <work>/ledger.tsv:
target, seconds, executions, exit status. Findings land in <work>/artifacts/. `--report` prints
each target's totals from the ledger.

    scripts/fuzz-campaign.py --work /tmp/fuzzwork --merge fuzz_elf ...

merges a target's working corpus back into fuzz/corpus/<target>/ (libFuzzer's -merge=1: only
inputs that add coverage) and then drops the added inputs that take longer than --slow-ms in the
plain build's replay program (--replay-dir): inputs that run a demangler into its work ceiling take
tenths of a second each and would make the suite's replays slow, while the ceilings have their
own unit tests.
"""
import argparse
import collections
import pathlib
import re
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def run(fuzz_dir, work, target, seconds):
    corpus = work / target
    if not corpus.exists():
        shutil.copytree(ROOT / "fuzz" / "corpus" / target, corpus)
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
    corpus = ROOT / "fuzz" / "corpus" / target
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
    print(f"{target}: {len(added) - len(slow)} inputs added, {len(slow)} slower than {slow_ms} ms "
          f"left out; {len(files)} inputs, {size / 1e6:.1f} MB", flush=True)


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
