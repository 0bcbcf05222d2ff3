#!/usr/bin/env bash
# Times qz against peer programs on the generated workloads, alternating the
# programs within each repetition, and writes a markdown table of medians.
#
#   bench/run.sh [SCALE [REPS]]      defaults: scale 1, 5 repetitions
#
# Environment: BENCH_DIR (where workloads go; default /tmp/qz-bench),
# QZ_BENCH_RESULTS (result file; default bench/results/DATE-scale-SCALE.md),
# QZ_BENCH_NO_INSTALL=1 (do not install missing peers), QZ_BENCH_BUILD (build
# directory; default out/bench).
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
reps=${2:-5}
root=$(pwd)
work=${BENCH_DIR:-/tmp/qz-bench}/scale-$scale
build=${QZ_BENCH_BUILD:-$root/out/bench}

if [ -z "${QZ_BENCH_NO_INSTALL:-}" ]; then
  missing=()
  command -v gpp >/dev/null || missing+=(gpp)
  command -v mcpp >/dev/null || missing+=(mcpp)
  command -v cpp >/dev/null || missing+=(cpp)
  [ -x /usr/bin/time ] || missing+=(time)
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -q && apt-get install -y -q "${missing[@]}"; } >/dev/null 2>&1 ||
      echo "warning: could not install ${missing[*]}; those peers are skipped"
  fi
fi

if [ ! -x /usr/bin/time ]; then
  echo "warning: /usr/bin/time is missing; checking outputs only"
  reps=0
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qz qz_bench_gen >/dev/null
qz=$build/qz
gen=$build/qz_bench_gen
mkdir -p "$work"
if [ ! -f "$work/manifest" ]; then
  echo "generating workloads at scale $scale in $work"
  "$gen" "$work" "$scale"
fi

# "name|input file|command" rows; {} stands for the input file.
programs_for() {
  local w=$1
  case $w in
    passthrough)
      echo "qz|passthrough.qz|$qz {}"
      echo "cat|passthrough.qz|cat {}"
      echo "wc -w|passthrough.qz|wc -w {}"
      echo "mcpp -P|passthrough.qz|mcpp -P {}"
      echo "cpp -P|passthrough.qz|cpp -P {}"
      echo "gpp|passthrough.qz|gpp {}" ;;
    substitution|calls|tree)
      echo "qz|$w.qz|$qz {}"
      echo "gpp|$w.cpp|gpp {}"
      echo "cpp -P|$w.cpp|cpp -P {}"
      echo "mcpp -P|$w.cpp|mcpp -P {}" ;;
    definitions)
      echo "qz|definitions.qz|$qz {}"
      echo "qz -H 1000003|definitions.qz|$qz -H 1000003 {}"
      echo "cpp -P|definitions.cpp|cpp -P {}" ;;
    regex-*-small)
      echo "qz|$w.qz|$qz {}"
      echo "sed|regex-small.txt|sed -E -f $work/$w.sed {}" ;;
    regex-*)
      echo "qz|$w.qz|$qz {}"
      echo "sed|regex.txt|sed -E -f $work/$w.sed {}" ;;
    *)
      echo "qz|$w.qz|$qz {}" ;;
  esac
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

failures=0
table=$(mktemp)
cd "$work"
while read -r w; do
  # Correctness first: qz's output must match the expected size and checksum.
  want=$(cat "$w.expect")
  got=$("$qz" "$w.qz" 2>/dev/null </dev/null | "$gen" --hash -)
  if [ "$want" != "$got" ]; then
    echo "FAIL $w: output $got, expected $want"
    failures=$((failures + 1))
    continue
  fi
  rows=()
  while IFS= read -r row; do
    cmd=${row##*|}
    command -v "${cmd%% *}" >/dev/null && rows+=("$row")
  done < <(programs_for "$w")
  declare -A times=() rss=()
  for ((r = 0; r < reps; r++)); do
    for row in "${rows[@]}"; do
      IFS='|' read -r name input cmd <<<"$row"
      cmd=${cmd//\{\}/$input}
      out=$( { /usr/bin/time -f "%e %M" sh -c "$cmd </dev/null >/dev/null 2>/dev/null"; } 2>&1 | tail -n 1 || true)
      times[$name]+="${out%% *} "
      rss[$name]+="${out##* } "
    done
  done
  base=""
  [ "$reps" -gt 0 ] || rows=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name input _ <<<"$row"
    t=$(printf '%s\n' ${times[$name]} | median)
    m=$(printf '%s\n' ${rss[$name]} | sort -n | tail -n 1)
    size=$(stat -L -c %s "$input")
    mbs=$(awk -v s="$size" -v t="$t" 'BEGIN { if (t > 0) printf "%.1f", s / 1e6 / t; else print "-" }')
    [ -z "$base" ] && base=$t
    ratio=$(awk -v q="$base" -v t="$t" 'BEGIN { if (t > 0) printf "%.2f", q / t; else print "-" }')
    printf '| %s | %s | %s | %s | %.1f | %s |\n' "$w" "$name" "$t" "$mbs" "$(awk -v k="$m" 'BEGIN{print k/1024}')" "$ratio" >>"$table"
  done
  unset times rss
done <manifest
cd "$root"

results=${QZ_BENCH_RESULTS:-bench/results/$(date +%F)-scale-$scale.md}
mkdir -p "$(dirname "$results")"
{
  echo "# qz benchmark, $(date +%F), scale $scale, $reps repetitions"
  echo
  echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo
  echo "Times are medians of wall seconds; RSS is the largest peak seen; ratio is qz's time"
  echo "divided by the program's (below 1: qz is faster)."
  echo
  echo "| workload | program | median s | MB/s of input | peak RSS MiB | ratio qz / program |"
  echo "|---|---|---|---|---|---|"
  cat "$table"
} >"$results"
rm -f "$table"
cat "$results"
[ "$failures" -eq 0 ]
