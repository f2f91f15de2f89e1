"""What the sweeps share: how a run is started and fed, what a table must be
for a reader to take it, and what a clean run leaves."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
KEEP = ["ovmp.vec", "ovmp.dbf", "sc.idx"]
# The pause's key, then the answers to the error display; an input at its
# end aborts.
ANSWERS = {"abort": b"x", "go on once": b"xc", "go on twice": b"xcc", "go on": b"x" + b"c" * 4096}
# An earlier run's vector, told apart from any an analysis gives, and
# longer, so that its bytes left after a new vector written in place show.
EARLIER_VECTOR = b"\n*Vertices 222" + b"\n7777777777" * 222
# What a user set on the earlier ovmp.vec, for its replacement to keep.
NOTE = ("user.note", b"keep")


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
    """Exit code (negative: the signal that ended it) and standard error."""
    done = subprocess.run([*wrapper, binary], cwd=directory, input=ANSWERS[answer],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    return done.returncode, done.stderr.decode(errors="replace")


def snapshot(directory):
    """The files a run keeps, the dates in table headers masked."""
    files = {}
    for name in KEEP:
        path = directory / name
        data = path.read_bytes() if path.exists() else None
        if data is not None and name.endswith(".dbf"):
            data = data[:1] + b"\0\0\0" + data[4:]  # the date of the run
        files[name] = data
    return files


def link_faults(directory, links):
    """What parted ovmp.vec from `links`, further names the user gave it:
    a write must go to the one file that all of them name."""
    vector = directory / "ovmp.vec"
    found = [f"{name} is no longer ovmp.vec" for name in links
             if not (vector.exists() and (directory / name).exists()
                     and os.path.samefile(vector, directory / name))]
    if links and vector.exists() and vector.stat().st_nlink != 1 + len(links):
        found.append(f"ovmp.vec has {vector.stat().st_nlink} names, not {1 + len(links)}")
    return found


def rerun_faults(binary, directory, expected, links=()):
    """A plain run in a directory that an earlier run left: what is wrong
    with how it ends and what it leaves, compared with a clean run. `links`
    are further names of ovmp.vec, which the user keeps."""
    code, err = run(binary, directory, "abort")
    if code != 0:
        return [f"rerun ended with {code}: {err.strip().splitlines()[:2]}"]
    found = [f"rerun left {fault}" for fault in tables_left(directory)]
    left = sorted(p.name for p in directory.iterdir()
                  if p.name != "analyze.txt" and p.name not in KEEP and p.name not in links)
    if left:
        found.append(f"rerun left {left}")
    for file, data in snapshot(directory).items():
        if data != expected[file]:
            found.append(f"rerun made another {file}")
    found += [f"rerun: {fault}" for fault in link_faults(directory, links)]
    for name in links:
        path = directory / name
        if not path.exists() or path.read_bytes() != expected["ovmp.vec"]:
            found.append(f"rerun left {name} without the new vector")
    return found


def lay_earlier(directory, links=(), note=False):
    """An earlier ovmp.vec, with further names `links` and, if `note`, the
    NOTE; gives its inode."""
    vector = directory / "ovmp.vec"
    vector.write_bytes(EARLIER_VECTOR)
    for name in links:
        os.link(vector, directory / name)
    if note:
        os.setxattr(vector, *NOTE)
    return vector.stat().st_ino


def generated_analysis(lines, path):
    subprocess.run([sys.executable, str(ROOT / "bench" / "generate_input.py"), str(lines),
                    str(path)], check=True)


def fresh_directory(base, analysis):
    """A directory of its own under `base`, holding the analysis."""
    directory = Path(tempfile.mkdtemp(dir=base))
    shutil.copy(analysis, directory / "analyze.txt")
    return directory


def sweep_both(usage, sweep, what):
    """The command line of a sweep: BINARY [LINES]. Runs `sweep` on the
    sample and on a generated analysis of LINES lines (3000), prints what
    it found and gives the exit code: 1 when it found anything."""
    if len(sys.argv) < 2:
        sys.exit(usage)
    binary = str(Path(sys.argv[1]).resolve())
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    with tempfile.TemporaryDirectory() as work:
        base = Path(work)
        generated = base / "generated.txt"
        generated_analysis(lines, generated)
        failures = sweep(binary, "sample", ROOT / "example" / "analyze.txt", base)
        failures += sweep(binary, f"{lines}", generated, base)
    for failure in failures:
        print(failure)
    print(f"{len(failures)} {what}")
    return 1 if failures else 0
