#!/usr/bin/env bash
# Times qz against peer programs on the generated workloads, alternating the
# programs within each repetition (each repetition starting with the next
# program, every other one going backwards), and writes a markdown table of
# medians.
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
  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    { apt-get update -q && apt-get install -y -q "${missing[@]}"; } >/dev/null 2>&1 ||
      echo "warning: could not install ${missing[*]}; those peers are skipped"
  fi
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

# "name|input file|check|command" rows; {} stands for the input file.  The
# check says when a program's figure counts: "exact" (status 0 and the
# expected output byte for byte), "blanks" (the same modulo blanks: the C
# preprocessors lay out the text differently) or "status" (a yardstick whose
# output is not the text, such as a word count: status 0 only).
programs_for() {
  local w=$1
  case $w in
    passthrough)
      echo "qz|passthrough.qz|exact|$qz {}"
      echo "qz, piped|passthrough.qz|exact|cat {} | $qz"
      echo "cat|passthrough.qz|exact|cat {}"
      echo "wc -w|passthrough.qz|status|wc -w {}"
      echo "mcpp -P|passthrough.qz|blanks|mcpp -P {}"
      echo "cpp -P|passthrough.qz|blanks|cpp -P {}"
      echo "gpp|passthrough.qz|blanks|gpp {}" ;;
    substitution|calls|tree)
      echo "qz|$w.qz|exact|$qz {}"
      echo "gpp|$w.cpp|blanks|gpp {}"
      echo "cpp -P|$w.cpp|blanks|cpp -P {}"
      echo "mcpp -P|$w.cpp|blanks|mcpp -P {}" ;;
    definitions)
      echo "qz|definitions.qz|exact|$qz {}"
      echo "qz -H 1000003|definitions.qz|exact|$qz -H 1000003 {}"
      echo "cpp -P|definitions.cpp|blanks|cpp -P {}" ;;
    regex-*-small)
      echo "qz|$w.qz|exact|$qz {}"
      echo "sed|regex-small.txt|exact|sed -E -f $work/$w.sed {}" ;;
    regex-*)
      echo "qz|$w.qz|exact|$qz {}"
      echo "sed|regex.txt|exact|sed -E -f $work/$w.sed {}" ;;
    regexp-*)
      # grep -c counts the matching lines; status 1 only says there were none.
      local pattern=zzlatezz
      [ "$w" = regexp-late ] || pattern=qqqqq
      echo "qz|$w.qz|exact|$qz {}"
      echo "grep -c|regex.txt|status|grep -c $pattern {}; test \$? -le 1" ;;
    *)
      echo "qz|$w.qz|exact|$qz {}" ;;
  esac
}

# Runs a row once, untimed; prints "ok" when its figure may count, else why not.
check_row() {
  local check=$1 cmd=$2 want=$3 want_squeezed=$4 out status got
  out=$(mktemp -p "$work")
  status=0
  sh -c "{ $cmd; } </dev/null >$out 2>/dev/null" || status=$?
  case $check in
    exact) got=$("$gen" --hash "$out") ;;
    blanks) got=$("$gen" --hash-squeezed "$out"); want=$want_squeezed ;;
    *) got=$want ;;
  esac
  rm -f "$out"
  if [ "$status" -ne 0 ]; then
    echo "failed (status $status)"
  elif [ "$got" != "$want" ]; then
    echo "wrong output"
  else
    echo ok
  fi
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
  # What the peers must match modulo blanks: qz's output, just checked.
  want_squeezed=$("$qz" "$w.qz" 2>/dev/null </dev/null | "$gen" --hash-squeezed -)
  rows=()
  declare -A verdict=()
  while IFS= read -r row; do
    IFS='|' read -r name input check cmd <<<"$row"
    command -v "${cmd%% *}" >/dev/null || continue
    rows+=("$row")
    verdict[$name]=$(check_row "$check" "${cmd//\{\}/$input}" "$want" "$want_squeezed")
  done < <(programs_for "$w")
  declare -A times=() rss=()
  for ((r = 0; r < reps; r++)); do
    # Each repetition starts one row later, and every other one runs the rows
    # backwards, so that each program follows each of the others about as
    # often: a run right after a peer that used much memory is slower,
    # whoever it is.  (A rotation alone keeps the order around the circle.)
    n=${#rows[@]}
    for ((k = 0; k < n; k++)); do
      if ((r % 2 == 0)); then i=$(((r + k) % n)); else i=$((((r - k) % n + n) % n)); fi
      row=${rows[i]}
      IFS='|' read -r name input _ cmd <<<"$row"
      [ "${verdict[$name]}" = ok ] || continue
      cmd=${cmd//\{\}/$input}
      out=$("$gen" --time "{ $cmd; } </dev/null >/dev/null 2>/dev/null" || true)
      times[$name]+="${out%% *} "
      rss[$name]+="${out##* } "
    done
  done
  base=""
  [ "$reps" -gt 0 ] || rows=()
  for row in "${rows[@]}"; do
    IFS='|' read -r name input _ <<<"$row"
    if [ "${verdict[$name]}" != ok ]; then
      # A failing peer gets no figure: its time would measure something else.
      printf '| %s | %s | %s | - | - | - |\n' "$w" "$name" "${verdict[$name]}" >>"$table"
      continue
    fi
    t=$(printf '%s\n' ${times[$name]} | median)
    m=$(printf '%s\n' ${rss[$name]} | sort -n | tail -n 1)
    size=$(stat -L -c %s "$input")
    mbs=$(awk -v s="$size" -v t="$t" 'BEGIN { if (t > 0) printf "%.1f", s / 1e6 / t; else print "-" }')
    [ -z "$base" ] && base=$t
    ratio=$(awk -v q="$base" -v t="$t" 'BEGIN { if (t > 0) printf "%.2f", q / t; else print "-" }')
    printf '| %s | %s | %.3f | %s | %.1f | %s |\n' "$w" "$name" "$t" "$mbs" "$(awk -v k="$m" 'BEGIN{print k/1024}')" "$ratio" >>"$table"
  done
  unset times rss verdict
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
  echo "divided by the program's (below 1: qz is faster).  A program's figure counts only when"
  echo "it exited with status 0 and wrote the expected output (the C preprocessors: modulo"
  echo "blanks; wc -w and grep -c: status only); otherwise the row says why it has none."
  echo
  echo "| workload | program | median s | MB/s of input | peak RSS MiB | ratio qz / program |"
  echo "|---|---|---|---|---|---|"
  cat "$table"
} >"$results"
rm -f "$table"
cat "$results"
[ "$failures" -eq 0 ]
