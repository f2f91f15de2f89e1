#!/usr/bin/env python3
"""Interrupts a run at every system call in turn and checks what it leaves.

A signal is injected by strace at the Nth call of each kind, for every call
a clean run makes, with an earlier ovmp.vec there:
- SIGKILL, which nothing can catch: every table left opens and counts no
  record its file lacks, ovmp.vec is the earlier one byte for byte or the
  complete new one, and a plain rerun in the same directory ends with exit
  code 0 and leaves exactly the files of a clean run, nothing else;
- SIGTERM, SIGHUP and SIGINT: the same, and the run ends by that signal
  (SIGINT: with exit code 2). Before the process catches the signal, its
  default action ends it. Once the process has settled how it ends (its
  last rt_sigpending, with the signals blocked), a signal finds the run
  done: a real one would wait, blocked, and go with the process (exit code
  0), but strace delivers its signal through the block, so either end is
  taken there, with the files of a whole run.
The execve that starts the run is left out: strace sees it only once done.

Each analysis is swept twice: once as above, and once with the earlier
ovmp.vec given a second name, other.vec (a hard link), which makes the run
write it in place. There, after SIGTERM, SIGHUP or SIGINT both names hold
the earlier vector or the complete new one; after SIGKILL, which may come
while the new bytes are being written, the vector may be short, so its
bytes are not checked. After any signal both names are still one file, and
after the rerun both hold the new vector.

usage: interrupt_sweep.py BINARY [LINES]   (LINES: the generated input, default 3000)
Needs strace. Prints one line per signal, analysis and way of writing the
vector, and every bad run found; exits with 1 when there is one.
"""
import os
import re
import shutil
import signal
import sys
from concurrent.futures import ThreadPoolExecutor

from sweep_support import (EARLIER_VECTOR, fresh_directory, lay_earlier, link_faults, rerun_faults,
                           run, snapshot, sweep_both, tables_left)

SIGNALS = ["KILL", "TERM", "HUP", "INT"]
EXIT_ABORTED = 2
# The user's second name of the earlier ovmp.vec: with it, a rename would
# part the names, so the run must write that file in place.
IN_PLACE = ("other.vec",)


def read(path):
    return path.read_bytes() if path.exists() else None


def clean_run(binary, directory, links):
    """The files of a run without interruption, and every call it makes, in order."""
    lay_earlier(directory, links)
    log = directory.parent / (directory.name + ".strace")
    code, err = run(binary, directory, "abort", ["strace", "-f", "-qq", "-o", str(log)])
    if code != 0:
        sys.exit(f"the clean run ended with {code}: {err}")
    new = read(directory / "ovmp.vec")
    # The sweep compares with this run, so it must have written the new vector.
    if new in (None, EARLIER_VECTOR) or link_faults(directory, links) or any(
            read(directory / name) != new for name in links):
        sys.exit(f"the clean run did not write ovmp.vec{' in place' if links else ''}")
    calls = []
    for line in log.read_text().splitlines():
        match = re.match(r"\d+\s+(\w+)\((.*)", line)
        if match:
            calls.append((match.group(1), match.group(2)))
    return snapshot(directory), calls


def first_catch(calls, name):
    """Where the process starts to catch SIG<name>: before this call, its
    default action applies."""
    for at, (call, arguments) in enumerate(calls):
        if call == "rt_sigaction" and arguments.startswith(f"SIG{name}, {{sa_handler=0x"):
            return at
    return len(calls)


def settled(calls):
    """The last call by which the process settles how it ends, or None."""
    found = [at for at, (call, _) in enumerate(calls) if call == "rt_sigpending"]
    return found[-1] if found else None


def expected_ends(name, at, calls):
    """The exit codes a run interrupted by SIG<name> at call `at` may give
    (negative: ended by that signal)."""
    number = -getattr(signal, f"SIG{name}")
    if name == "KILL" or at < first_catch(calls, name):
        return {number}
    last = settled(calls)
    if last is not None and at > last:
        return {0, number}
    return {EXIT_ABORTED if name == "INT" else number}


def one_run(binary, analysis, base, expected, links, case):
    name, call, nth, ends, settled_already = case
    directory = fresh_directory(base, analysis)
    lay_earlier(directory, links)
    inject = f"inject={call}:signal={name}:when={nth}"
    code, err = run(binary, directory, "abort",
                    ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e", inject])
    found = []
    if code not in ends:
        found.append(f"ended with {code}, not {sorted(ends)}: {err.strip().splitlines()[-1:]}")
    found += [f"left {fault}" for fault in tables_left(directory)]
    # A file written in place is short while its new bytes go to it, and
    # only a signal that can be caught waits for them.
    for file in () if links and name == "KILL" else ("ovmp.vec", *links):
        vector = read(directory / file)
        if vector not in (EARLIER_VECTOR, expected["ovmp.vec"]):
            found.append(f"left an {file} of {None if vector is None else len(vector)} bytes,"
                         " neither the earlier nor the new one")
        if (code == 0 or settled_already) and vector != expected["ovmp.vec"]:
            found.append(f"ended as a whole run without the new {file}")
    found += link_faults(directory, links)
    found += rerun_faults(binary, directory, expected, links)
    shutil.rmtree(directory)
    return found


def sweep(binary, label, analysis, base):
    """Both ways a run replaces the earlier vector: by a rename, and in place."""
    return (sweep_variant(binary, label, analysis, base, ())
            + sweep_variant(binary, f"{label} in place", analysis, base, IN_PLACE))


def sweep_variant(binary, label, analysis, base, links):
    clean_dir = fresh_directory(base, analysis)
    expected, calls = clean_run(binary, clean_dir, links)
    cases = []
    seen = {}
    last = settled(calls)
    for at, (call, _) in enumerate(calls):
        seen[call] = seen.get(call, 0) + 1
        if call == "execve":
            continue
        for name in SIGNALS:
            cases.append((name, call, seen[call], expected_ends(name, at, calls),
                          last is not None and at > last))
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        results = list(pool.map(lambda case: one_run(binary, analysis, base, expected, links, case),
                                cases))
    failures = []
    for name in SIGNALS:
        mine = [(case, found) for case, found in zip(cases, results) if case[0] == name]
        bad = [(case, found) for case, found in mine if found]
        print(f"{label:>15}  SIG{name:<5} {len(mine):5} runs  {len(bad):5} bad")
        failures += [f"{label}, SIG{name} at {call} #{nth}: " + "; ".join(found)
                     for (_, call, nth, _, _), found in bad]
    return failures


if __name__ == "__main__":
    sys.exit(sweep_both(__doc__, sweep, "bad runs"))
