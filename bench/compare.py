#!/usr/bin/env python3
"""Times ovrmap against the peer awk script on one analysis, in turns.

usage: compare.py OVRMAP PEER_AWK NAMES WORKDIR PAIRS

WORKDIR holds analyze.txt. Each pair runs ovrmap, then the peer (their
order swapped every other pair, so neither always finds the cache warm),
both with standard input empty. Prints one line: the median wall time of
each, the median of the pairwise ratios ovrmap/peer, and ovrmap's peak
resident memory (the most of three runs under GNU time).
"""
import os
import shutil
import statistics
import subprocess
import sys
import time


def run(command, cwd, stdout):
    """Wall seconds of one run, and what it said on standard error."""
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{command[0]} exited with {done.returncode}: "
                 f"{done.stderr.decode(errors='replace')}")
    return elapsed, done.stderr


def peak_kib(command, cwd):
    """Peak resident memory of one run, as GNU time sees it. (The rusage a
    parent gets also counts the parent's own memory from before the exec.)"""
    _, said = run(["/usr/bin/time", "-f", "%M"] + command, cwd, subprocess.DEVNULL)
    return int(said.decode().split()[-1])


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    ovrmap, peer, names, work, pairs = sys.argv[1:5] + [int(sys.argv[5])]
    awk = shutil.which("mawk") or shutil.which("awk")
    peer_command = [awk, "-v", f"NAMES={names}", "-f", peer, "analyze.txt"]
    ours, theirs, ratios = [], [], []
    with open(os.path.join(work, "peer.vec"), "wb") as peer_out:
        for i in range(pairs + 1):
            runs = [("ovrmap", [ovrmap], subprocess.DEVNULL), ("peer", peer_command, peer_out)]
            if i % 2:
                runs.reverse()
            times = {}
            for name, command, out in runs:
                peer_out.seek(0)
                peer_out.truncate()
                times[name], _ = run(command, work, out)
            if i == 0:
                continue  # a warm-up pair: files made, caches filled
            ours.append(times["ovrmap"])
            theirs.append(times["peer"])
            ratios.append(times["ovrmap"] / times["peer"])
    peak = max(peak_kib([ovrmap], work) for _ in range(3))
    print(f"{statistics.median(ours):10.4f} {statistics.median(theirs):10.4f} "
          f"{statistics.median(ratios):7.2f} {peak:10d}")


if __name__ == "__main__":
    main()
