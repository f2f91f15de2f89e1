#!/usr/bin/env bash
# Times whole runs of a release build against the plain awk script a user
# might write instead (bench/peer.awk), in alternating pairs, standard input
# empty, on an empty analysis and generated ones of the given sizes; with
# ovrmap's peak memory, which must not grow with the input.
#   bench/run.sh [LINES ...]      default: 250 10000 1000000
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRMAP_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The peer's names, in vertex order, from the same list the tool is built with.
sed -n 's/^ *"\([A-Z ]*\)",$/\1/p' "$root/app/categories.cpp" >"$work/names.txt"
[[ $(wc -l <"$work/names.txt") -eq 222 ]] || { echo "expected 222 names" >&2; exit 1; }

# Fewer pairs where one run takes long: the medians settle sooner there.
pairs_for() { if (($1 >= 1000000)); then echo 7; elif (($1 >= 10000)); then echo 21; else echo 51; fi; }

printf '%10s %12s %10s %10s %7s %10s\n' lines input_bytes ovrmap_s peer_s ratio peak_kib
for lines in empty ${@:-250 10000 1000000}; do
  if [[ $lines == empty ]]; then
    : >"$work/analyze.txt"
    pairs=$(pairs_for 0)
  else
    python3 "$root/bench/generate_input.py" "$lines" "$work/analyze.txt"
    pairs=$(pairs_for "$lines")
  fi
  printf '%10s %12s %s\n' "$lines" "$(stat -c %s "$work/analyze.txt")" \
    "$(python3 "$root/bench/compare.py" "$build/ovrmap" "$root/bench/peer.awk" \
        "$work/names.txt" "$work" "$pairs")"
done
