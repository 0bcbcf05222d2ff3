#!/usr/bin/env bash
# Diversion throughput and memory: sends MIB mebibytes through diversions 1-9
# (most of it ends up in temporary files), undiverts it at the end, and checks
# the output against the generator's size and SHA-256.  Reports wall time,
# peak RSS and whether the private temporary directory was removed.
#
#   bench/diversions.sh [MIB]        default 64; 1024 for the 1 GiB record run
#
# Environment: BENCH_DIR (workload directory; default /tmp/qz-bench),
# QZ (binary to use; default: a release build in out/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-64}
work=${BENCH_DIR:-/tmp/qz-bench}/diversions-$mib
if [ -z "${QZ:-}" ]; then
  cmake -S . -B out/bench -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
  cmake --build out/bench -j "$(nproc)" --target qz >/dev/null
  QZ=$(pwd)/out/bench/qz
fi
if [ ! -f "$work/diversions.expect" ]; then
  echo "generating $mib MiB in $work"
  python3 bench/diversions.py "$work" "$mib"
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/tmpdir"
want=$(cat "$work/diversions.expect")
TMPDIR=$tmp/tmpdir /usr/bin/time -v "$QZ" "$work/diversions.qz" 2>"$tmp/time" |
  sha256sum >"$tmp/sum"
size=$(awk '/Maximum resident/ {print $NF}' "$tmp/time")
wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$tmp/time")
status=$(awk -F': ' '/Exit status/ {print $2}' "$tmp/time")
got_hash=$(cut -d' ' -f1 "$tmp/sum")
left=$(find "$tmp/tmpdir" -mindepth 1 | wc -l)

printf 'input: %s MiB, exit status %s, wall %s, peak RSS %.1f MiB, files left in TMPDIR: %s\n' \
  "$mib" "$status" "$wall" "$(awk -v k="$size" 'BEGIN{print k/1024}')" "$left"
if [ "${want#* }" = "$got_hash" ] && [ "$status" = 0 ] && [ "$left" = 0 ]; then
  echo "output matches: $want"
else
  echo "FAIL: expected $want, got sha256 $got_hash"
  exit 1
fi
