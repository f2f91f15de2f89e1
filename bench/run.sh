#!/usr/bin/env bash
# Times full non-interactive runs (standard input closed) of a release build
# on generated inputs, with peak memory: it must not grow with the input.
#   bench/run.sh [LINES ...]      default: 10000 1000000
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOVRMAP_TESTS=OFF >/dev/null
cmake --build "$build" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
printf '%10s %12s %10s %12s\n' lines input_bytes seconds peak_kib
for lines in "${@:-10000 1000000}"; do
  for n in $lines; do
    python3 "$root/bench/generate_input.py" "$n" "$work/analyze.txt"
    stats="$(cd "$work" && /usr/bin/time -f '%e %M' "$build/ovrmap" <&- 2>&1 >/dev/null | tail -1)"
    printf '%10s %12s %10s %12s\n' "$n" "$(stat -c %s "$work/analyze.txt")" $stats
  done
done
