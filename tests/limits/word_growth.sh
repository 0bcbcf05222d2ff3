#!/usr/bin/env bash
# Growth with size: a word of N bytes and one of 4N under a user word syntax
# (a plain class, and a pattern whose name is a group), each with the exact
# output, where the time of the larger may be at most about 4 times that of
# the smaller.  A reader costing the square of the word's length takes 16
# times as long, and for these sizes minutes.
#
#   tests/limits/word_growth.sh QZ_BINARY [CAP_SECONDS]
#
# CAP_SECONDS (default 10) bounds every run; the sanitizer build, many times
# slower, is given more.
set -uo pipefail
qz=$1
cap=${2:-10}
n=250000
max_ratio=6
# Runs this short are mostly start-up and noise: the ratio is taken against
# at least this many seconds for the smaller word.
floor=0.05
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

# Input with a word of the given size whose name is a macro, and the same
# word with one byte more, which is not.  prefix is what the pattern wants
# before the name.
make_input() {
  local size=$1 prefix=$2 name
  name=$(head -c "$size" /dev/zero | tr '\0' a)
  printf "define(\`%s', \`hit')%s%s\n%s%sb\n" "$name" "$prefix" "$name" "$prefix" "$name" >"$dir/in.$size"
  printf 'hit\n%s%sb\n' "$prefix" "$name" >"$dir/want.$size"
}

# Best of three runs, in seconds; empty when a run failed or hit the cap.
time_run() {
  local pattern=$1 size=$2 best= start end t
  for _ in 1 2 3; do
    start=$(date +%s%N)
    if ! timeout "$cap" "$qz" -W "$pattern" "$dir/in.$size" >"$dir/out" 2>"$dir/err"; then
      echo "word_growth: -W '$pattern', word of $size bytes: failed or took more than $cap s" >&2
      head -c 2000 "$dir/err" >&2
      return
    fi
    end=$(date +%s%N)
    if ! cmp -s "$dir/out" "$dir/want.$size"; then
      echo "word_growth: -W '$pattern', word of $size bytes: wrong output" >&2
      return
    fi
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

check() {
  local pattern=$1 prefix=$2 small large ratio
  make_input "$n" "$prefix"
  make_input $((4 * n)) "$prefix"
  small=$(time_run "$pattern" "$n")
  large=$(time_run "$pattern" $((4 * n)))
  if [[ -z $small || -z $large ]]; then
    failures=$((failures + 1))
    return
  fi
  ratio=$(awk -v s="$small" -v l="$large" -v f="$floor" 'BEGIN { printf "%.2f", l / (s > f ? s : f) }')
  echo "-W '$pattern': $n bytes ${small} s, $((4 * n)) bytes ${large} s, ratio $ratio (at most $max_ratio)"
  if awk -v r="$ratio" -v m="$max_ratio" 'BEGIN { exit !(r > m) }'; then
    echo "word_growth: -W '$pattern': the word 4 times as long took $ratio times as long" \
      "(${small} s, ${large} s): more than linear" >&2
    failures=$((failures + 1))
  fi
}

check '[a-z]+' ''
check '%\([a-z]*\)\|[a-z]+' '%'

if ((failures)); then
  echo "word_growth: $failures of 2 patterns failed"
  exit 1
fi
echo "word_growth: 2 patterns, time linear in the word's length"
