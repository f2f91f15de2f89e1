#!/usr/bin/env python3
"""Fails every write, cut and rename of a run in turn and checks what the run
leaves: every table in the directory opens (its header makes sense and it
counts no record its file lacks), and a plain rerun in the same directory
ends with exit code 0 and the same files as a clean run. Every run starts
with an earlier ovmp.vec carrying a user extended attribute, which its
replacement takes over.

Two kinds of fault, each answered with abort, with go on once or twice and
then abort, and with go on to the end:
- a system call refused: the Nth pwrite64, write, ftruncate or rename (a
  new file taking its name) of the run fails with EIO (and the writes also
  with ENOSPC), injected by strace;
- a full disk: every file stops growing at L bytes (RLIMIT_FSIZE), so the
  write that reaches L stops short there; L runs over the start, the second
  byte and the last byte of every write of a clean run.
And one with nothing to answer: the Nth fchown, flistxattr, fgetxattr,
fsetxattr or fchmod, which give the new ovmp.vec the earlier one's group,
extended attributes and mode, fails with EPERM or EIO, or the openat that
makes ovmp.vec.part with EACCES or EIO. The run must then write the earlier
file in place: it ends with exit code 0, leaves no .part, and the earlier
ovmp.vec's inode holds the whole new vector.

usage: fault_sweep.py BINARY [LINES]   (LINES: the generated input, default 3000)
Needs strace and prlimit (util-linux). Prints one line per kind of fault and
every failure found; exits with 1 when there is one.
"""
import errno
import functools
import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor

from sweep_support import (ANSWERS, NOTE, fresh_directory, lay_earlier, rerun_faults, run,
                           snapshot, sweep_both, tables_left)

# The calls whose failure makes the run write the earlier ovmp.vec in place:
# the one that makes its replacement beside it, and those that give that
# the earlier file's group, extended attributes and mode (the two per
# attribute only for one it has).
IN_PLACE = ["openat", "fchown", "flistxattr", "fgetxattr", "fsetxattr", "fchmod"]
PER_ATTRIBUTE = {"fgetxattr", "fsetxattr"}
ON_PATH = {"openat": "ovmp.vec.part"}  # counted and failed only there
# How each call is refused; the writes also as on a full disk. Not ENOTSUP
# for the attribute calls: there it means a file without any.
ERRORS = {"pwrite64": ["EIO", "ENOSPC"], "write": ["EIO", "ENOSPC"], "ftruncate": ["EIO"],
          "rename": ["EIO"], "openat": ["EACCES", "EIO"],
          **dict.fromkeys(IN_PLACE[1:], ["EPERM", "EIO"])}


def file_size_limit(limit):
    """Every file stops growing at `limit` bytes: the write that reaches it
    returns short (the run itself ignores SIGXFSZ)."""
    return ["prlimit", f"--fsize={limit}", "--"]


@functools.cache
def notes_taken(base):
    """Whether files under `base` take the user's NOTE; says so once when not."""
    probe = base / "note-probe"
    probe.touch()
    try:
        os.setxattr(probe, *NOTE)
        return True
    except OSError as error:
        if error.errno != errno.ENOTSUP:
            raise
        print("user extended attributes refused here: the earlier ovmp.vec goes without one")
        return False
    finally:
        probe.unlink()


def clean_run(binary, directory, analysis, note):
    """The files of a run without faults, and the calls it makes."""
    shutil.copy(analysis, directory / "analyze.txt")
    earlier = lay_earlier(directory, note=note)
    log = directory.parent / (directory.name + ".strace")
    code, err = run(binary, directory, "abort",
                    ["strace", "-f", "-qq", "-o", str(log), "-e", "trace=" + ",".join(ERRORS)])
    if code != 0:
        sys.exit(f"the clean run ended with {code}: {err}")
    calls = dict.fromkeys(ERRORS, 0)
    limits = set()
    for line in log.read_text().splitlines():
        match = re.match(r"\d+\s+(\w+)\(", line)
        if not match or match.group(1) not in calls or (
                match.group(1) in ON_PATH and f'"{ON_PATH[match.group(1)]}"' not in line):
            continue
        calls[match.group(1)] += 1
        written = re.search(r", (\d+), (\d+)\) = \d+$", line)
        if match.group(1) == "pwrite64" and written:
            size, offset = int(written.group(1)), int(written.group(2))
            limits.update({offset, offset + 1, offset + size - 1})
    # Else faults in those calls would test nothing.
    missing = [call for call in IN_PLACE
               if not calls[call] and (note or call not in PER_ATTRIBUTE)]
    if missing:
        sys.exit(f"the clean run made no {', '.join(missing)}: faults there would test nothing")
    # Else the in-place check could not tell the earlier file from a new one.
    vector = directory / "ovmp.vec"
    if vector.stat().st_ino == earlier:
        sys.exit("the clean run wrote the earlier ovmp.vec in place")
    if note and (NOTE[0] not in os.listxattr(vector) or os.getxattr(vector, NOTE[0]) != NOTE[1]):
        sys.exit(f"the clean run's ovmp.vec lost {NOTE[0]}")
    return snapshot(directory), calls, sorted(limits)


def faults(calls, limits):
    """Every fault of the sweep: (kind, label, wrapper, answers, whether the
    run must write the earlier ovmp.vec in place)."""
    for call, count in calls.items():
        # Nothing may be asked there: a question is answered with abort, and shows.
        in_place = call in IN_PLACE
        name = f"{call} {ON_PATH[call]}" if call in ON_PATH else call
        path = ["-P", ON_PATH[call]] if call in ON_PATH else []
        for error in ERRORS[call]:
            for n in range(1, count + 1):
                inject = f"inject={call}:error={error}:when={n}"
                yield (f"{name} {error}", f"{name} #{n} {error}",
                       ["strace", "-f", "-qq", "-o", "/dev/null", *path, "-e", f"trace={call}",
                        "-e", inject],
                       ["abort"] if in_place else ANSWERS, in_place)
    for limit in limits:
        yield "full disk", f"files stop at {limit} bytes", file_size_limit(limit), ANSWERS, False


def in_place_faults(directory, earlier, expected, code, err):
    """What is wrong after a run whose new ovmp.vec could not be made beside
    the earlier one or take over its attributes. Every such call comes
    before the choice of how to write (stage), so the earlier file must
    always be written in place."""
    vector = directory / "ovmp.vec"
    found = [] if code == 0 else [f"ended with {code}: {err.strip().splitlines()[:2]}"]
    if not vector.exists() or vector.read_bytes() != expected["ovmp.vec"]:
        found.append("ovmp.vec is not the new vector")
    if vector.exists() and vector.stat().st_ino != earlier:
        found.append("ovmp.vec is a new file, not the earlier one written in place")
    found += [f"left {part.name}" for part in directory.glob("*.part")]
    return found


def one_run(binary, analysis, base, expected, note, case):
    """A run that meets the fault, then a plain one: its exit code and what was wrong."""
    _, _, wrapper, answer, in_place = case
    directory = fresh_directory(base, analysis)
    earlier = lay_earlier(directory, note=note)
    code, err = run(binary, directory, answer, wrapper)
    found = [f"left {fault}" for fault in tables_left(directory)]
    if in_place:
        found += in_place_faults(directory, earlier, expected, code, err)
    found += rerun_faults(binary, directory, expected)
    shutil.rmtree(directory)
    return code, found


def sweep(binary, name, analysis, base):
    clean_dir = base / f"{name}-clean"
    clean_dir.mkdir()
    note = notes_taken(base)
    expected, calls, limits = clean_run(binary, clean_dir, analysis, note)
    cases = [(kind, label, wrapper, answer, in_place)
             for kind, label, wrapper, answers, in_place in faults(calls, limits)
             for answer in answers]
    with ThreadPoolExecutor(os.cpu_count()) as pool:
        results = pool.map(lambda case: one_run(binary, analysis, base, expected, note, case),
                           cases)
        outcomes = list(zip(cases, results))
    tally = {}
    failures = []
    for (kind, label, _, answer, _), (code, found) in outcomes:
        runs, failed, codes = tally.get(kind, (0, 0, set()))
        tally[kind] = (runs + 1, failed + bool(found), codes | {code})
        if found:
            failures.append(f"{name}, {label}, {answer} (exit {code}): " + "; ".join(found))
    width = max(map(len, tally))
    for kind, (runs, failed, codes) in tally.items():
        print(f"{name:>8}  {kind:<{width}} {runs:5} runs  {failed:5} failed"
              f"  exit codes {sorted(codes)}")
    return failures


if __name__ == "__main__":
    sys.exit(sweep_both(__doc__, sweep, "failures"))
