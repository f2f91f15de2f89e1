#!/usr/bin/env python3
"""Fails every write and every cut of a run in turn and checks what the run
leaves: every table in the directory opens (its header makes sense and it
counts no record its file lacks), and a plain rerun in the same directory
ends with exit code 0 and the same files as a clean run.

Two kinds of fault, each answered with abort, with go on once or twice and
then abort, and with go on to the end:
- a system call refused: the Nth pwrite64, write or ftruncate of the run
  fails with EIO (and the writes also with ENOSPC), injected by strace;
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
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK_FILES = ["temp.txt", "temp.dbf", "lines.dbf", "sc.dbf"]
KEEP = ["ovmp.vec", "ovmp.dbf", "sc.idx"]
# The pause's key, then the answers to the error display; an input at its
# end aborts.
ANSWERS = {"abort": b"x", "go on once": b"xc", "go on twice": b"xcc", "go on": b"x" + b"c" * 4096}


def table_fault(data):
    """Why a reader would refuse this table file, or None."""
    if len(data) < 32:
        return f"{len(data)} bytes, no header"
    if data[0] & 0x07 != 3:
        return "unknown version"
    count, header_length, record_length = struct.unpack_from("<IHH", data, 4)
    if header_length < 65 or header_length > len(data):
        return f"header length {header_length} of a file of {len(data)} bytes"
    fields = (header_length - 33) // 32
    if (header_length - 33) % 32 or data[32 + 32 * fields] != 0x0D:
        return "no end of header"
    lengths = 1
    for i in range(fields):
        descriptor = data[32 + 32 * i: 64 + 32 * i]
        if descriptor[11:12] == b"C":
            lengths += descriptor[16] | descriptor[17] << 8
        else:
            lengths += descriptor[16]
    if lengths != record_length:
        return "record length does not add up"
    if header_length + count * record_length > len(data):
        held = (len(data) - header_length) // record_length
        return f"header counts {count} records, the file holds {held}"
    return None


def tables_left(directory):
    faults = []
    for path in sorted(directory.glob("*.dbf")):
        why = table_fault(path.read_bytes())
        if why:
            faults.append(f"{path.name}: {why}")
    return faults


def run(binary, directory, answer, wrapper=()):
    done = subprocess.run([*wrapper, binary], cwd=directory, input=ANSWERS[answer],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stderr.decode(errors="replace")


def file_size_limit(limit):
    """Every file stops growing at `limit` bytes; ignored, SIGXFSZ stays
    ignored across exec, so the write that reaches it returns short."""
    return ["sh", "-c", 'trap "" XFSZ; exec prlimit --fsize="$0" -- "$@"', str(limit)]


def snapshot(directory):
    files = {}
    for name in KEEP:
        path = directory / name
        data = path.read_bytes() if path.exists() else None
        if data is not None and name.endswith(".dbf"):
            data = data[:1] + b"\0\0\0" + data[4:]  # the date of the run
        files[name] = data
    return files


def clean_run(binary, directory, analysis):
    """The files of a run without faults, and the calls it makes."""
    shutil.copy(analysis, directory / "analyze.txt")
    log = directory.parent / (directory.name + ".strace")
    code, err = run(binary, directory, "abort",
                    ["strace", "-f", "-qq", "-o", str(log), "-e", "trace=pwrite64,write,ftruncate"])
    if code != 0:
        sys.exit(f"the clean run ended with {code}: {err}")
    calls = {"pwrite64": 0, "write": 0, "ftruncate": 0}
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
        errors = ["EIO"] if call == "ftruncate" else ["EIO", "ENOSPC"]
        for error in errors:
            for n in range(1, count + 1):
                inject = f"inject={call}:error={error}:when={n}"
                yield (f"{call} {error}", f"{call} #{n} {error}",
                       ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={call}", "-e", inject])
    for limit in limits:
        yield "full disk", f"files stop at {limit} bytes", file_size_limit(limit)


def one_run(binary, analysis, base, expected, wrapper, answer):
    """A run that meets the fault, then a plain one: its exit code and what was wrong."""
    directory = Path(tempfile.mkdtemp(dir=base))
    shutil.copy(analysis, directory / "analyze.txt")
    code, _ = run(binary, directory, answer, wrapper)
    found = [f"left {fault}" for fault in tables_left(directory)]
    rerun, err = run(binary, directory, "abort")
    if rerun != 0:
        found.append(f"rerun ended with {rerun}: {err.strip().splitlines()[:2]}")
    else:
        found += [f"rerun left {fault}" for fault in tables_left(directory)]
        left = [f for f in WORK_FILES if (directory / f).exists()]
        if left:
            found.append(f"rerun left work files {left}")
        for file, data in snapshot(directory).items():
            if data != expected[file]:
                found.append(f"rerun made another {file}")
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


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    binary = str(Path(sys.argv[1]).resolve())
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    with tempfile.TemporaryDirectory() as work:
        base = Path(work)
        generated = base / "generated.txt"
        subprocess.run([sys.executable, str(ROOT / "bench" / "generate_input.py"), str(lines),
                        str(generated)], check=True)
        failures = sweep(binary, "sample", ROOT / "example" / "analyze.txt", base)
        failures += sweep(binary, f"{lines}", generated, base)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
