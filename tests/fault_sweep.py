#!/usr/bin/env python3
"""Fails every write, cut and rename of a run in turn and checks what the run
leaves: every table in the directory opens (its header makes sense and it
counts no record its file lacks), and a plain rerun in the same directory
ends with exit code 0 and the same files as a clean run.

Two kinds of fault, each answered with abort, with go on once or twice and
then abort, and with go on to the end:
- a system call refused: the Nth pwrite64, write, ftruncate or rename (a
  new file taking its name) of the run fails with EIO (and the writes also
  with ENOSPC), injected by strace;
- a full disk: every file stops growing at L bytes (RLIMIT_FSIZE), so the
  write that reaches L stops short there; L runs over the start, the second
  byte and the last byte of every write of a clean run.

usage: fault_sweep.py BINARY [LINES]   (LINES: the generated input, default 3000)
Needs strace and prlimit (util-linux). Prints one line per kind of fault and
every failure found; exits with 1 when there is one.
"""
import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor

from sweep_support import (ANSWERS, fresh_directory, rerun_faults, run, snapshot, sweep_both,
                           tables_left)


def file_size_limit(limit):
    """Every file stops growing at `limit` bytes: the write that reaches it
    returns short (the run itself ignores SIGXFSZ)."""
    return ["prlimit", f"--fsize={limit}", "--"]


def clean_run(binary, directory, analysis):
    """The files of a run without faults, and the calls it makes."""
    shutil.copy(analysis, directory / "analyze.txt")
    log = directory.parent / (directory.name + ".strace")
    code, err = run(binary, directory, "abort",
                    ["strace", "-f", "-qq", "-o", str(log),
                     "-e", "trace=pwrite64,write,ftruncate,rename"])
    if code != 0:
        sys.exit(f"the clean run ended with {code}: {err}")
    calls = {"pwrite64": 0, "write": 0, "ftruncate": 0, "rename": 0}
    limits = set()
    for line in log.read_text().splitlines():
        match = re.match(r"\d+\s+(\w+)\(", line)
        if not match or match.group(1) not in calls:
            continue
        calls[match.group(1)] += 1
        written = re.search(r", (\d+), (\d+)\) = \d+$", line)
        if match.group(1) == "pwrite64" and written:
            size, offset = int(written.group(1)), int(written.group(2))
            limits.update({offset, offset + 1, offset + size - 1})
    return snapshot(directory), calls, sorted(limits)


def faults(calls, limits):
    """Every fault of the sweep: (kind, label, wrapper)."""
    for call, count in calls.items():
        errors = ["EIO", "ENOSPC"] if "write" in call else ["EIO"]
        for error in errors:
            for n in range(1, count + 1):
                inject = f"inject={call}:error={error}:when={n}"
                yield (f"{call} {error}", f"{call} #{n} {error}",
                       ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e", inject])
    for limit in limits:
        yield "full disk", f"files stop at {limit} bytes", file_size_limit(limit)


def one_run(binary, analysis, base, expected, wrapper, answer):
    """A run that meets the fault, then a plain one: its exit code and what was wrong."""
    directory = fresh_directory(base, analysis)
    code, _ = run(binary, directory, answer, wrapper)
    found = [f"left {fault}" for fault in tables_left(directory)]
    found += rerun_faults(binary, directory, expected)
    shutil.rmtree(directory)
    return code, found


def sweep(binary, name, analysis, base):
    clean_dir = base / f"{name}-clean"
    clean_dir.mkdir()
    expected, calls, limits = clean_run(binary, clean_dir, analysis)
    cases = [(kind, label, wrapper, answer)
             for kind, label, wrapper in faults(calls, limits) for answer in ANSWERS]
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        results = pool.map(lambda case: one_run(binary, analysis, base, expected, case[2], case[3]),
                           cases)
        outcomes = list(zip(cases, results))
    tally = {}
    failures = []
    for (kind, label, _, answer), (code, found) in outcomes:
        runs, failed, codes = tally.get(kind, (0, 0, set()))
        tally[kind] = (runs + 1, failed + bool(found), codes | {code})
        if found:
            failures.append(f"{name}, {label}, {answer} (exit {code}): " + "; ".join(found))
    for kind, (runs, failed, codes) in tally.items():
        print(f"{name:>8}  {kind:<17} {runs:5} runs  {failed:5} failed  exit codes {sorted(codes)}")
    return failures


if __name__ == "__main__":
    sys.exit(sweep_both(__doc__, sweep, "failures"))
