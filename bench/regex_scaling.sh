#!/usr/bin/env bash
# Checks that the text builtins are linear in their subject: times each
# builtin on a 1 MB and a 10 MB subject and prints the medians and the ratio
# (a linear builtin gives a ratio near 10; a quadratic one near 100).
#
#   bench/regex_scaling.sh [REPS]      default: 5 repetitions
#
# Environment: QZ (binary to time; default: a release build in out/bench-regex),
# BENCH_DIR (where the inputs go; default /tmp/qz-bench/regex).
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
work=${BENCH_DIR:-/tmp/qz-bench}/regex
mkdir -p "$work"

if [ -z "${QZ:-}" ]; then
  cmake -S . -B out/bench-regex -DCMAKE_BUILD_TYPE=Release -DQZ_BUILD_TESTS=OFF >/dev/null
  cmake --build out/bench-regex -j "$(nproc)" --target qz >/dev/null
  QZ=$PWD/out/bench-regex/qz
fi

# A subject of about $1 bytes made of one fixed line, so every run and every
# machine sees the same text: no quotes, no macro names that are defined.
make_subject() {
  local line="the quick brown fox jumps over 1234 lazy dogs, again and again"
  awk -v n="$1" -v line="$line" 'BEGIN { while (total < n) { print line; total += length(line) + 1 } }'
}

# "name|call" rows; S stands for the quoted subject.
cases=(
  "len (baseline: reading the argument)|len(S)"
  "index, no match|index(S, \`needle')"
  "translit a-z to A-Z|translit(S, \`a-z', \`A-Z')"
  "regexp, no match|regexp(S, \`zzz')"
  "regexp with registers, no match|regexp(S, \`\\(o\\)\\(z\\)', \`[\\1]')"
  "patsubst, one match per line|patsubst(S, \`fox', \`cat')"
  "patsubst, a match per word|patsubst(S, \`[a-z]+', \`W')"
  "patsubst, empty matches at every byte|patsubst(S, \`x*', \`-')"
)

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for size in 1000000 10000000; do
  make_subject "$size" >"$work/subject-$size"
done

printf '| builtin | 1 MB (s) | 10 MB (s) | ratio |\n|---|---|---|---|\n'
for row in "${cases[@]}"; do
  name=${row%%|*}
  call=${row#*|}
  declare -A med=()
  for size in 1000000 10000000; do
    input=$work/input-$size.qz
    {
      printf '%s' "${call%%S*}\`"
      cat "$work/subject-$size"
      printf "'%s\n" "${call#*S}"
    } >"$input"
    times=()
    for ((r = 0; r < reps; r++)); do
      start=$(date +%s.%N)
      "$QZ" "$input" >/dev/null
      end=$(date +%s.%N)
      times+=("$(echo "$end - $start" | bc -l)")
    done
    med[$size]=$(printf '%s\n' "${times[@]}" | median)
  done
  ratio=$(echo "${med[10000000]} / ${med[1000000]}" | bc -l)
  printf '| %s | %.3f | %.3f | %.1f |\n' "$name" "${med[1000000]}" "${med[10000000]}" "$ratio"
  unset med
done
