#!/usr/bin/env bash
# Times the two list idioms at growing lengths, to show whether they stay
# linear: a walk by shift($@) recursion and a foreach that passes the rest
# of the list on with $@, over N arguments each (median of REPS runs).
#
#   bench/list_scaling.sh QZ [REPS [N...]]     default N: 25000 50000 100000 200000 1000000
#
# Checks every output against what the idiom must give; prints one row per
# N with the time ratio to the row before (linear: about 2 when N doubles).
set -euo pipefail
qz=$1
reps=${2:-3}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(25000 50000 100000 200000 1000000)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

items() { awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++) printf "i%d%s", i, (i < n ? (i % 10 ? ", " : ",\n") : "") }'; }

printf '| N | walk s | ratio | walk peak RSS MiB | foreach s | ratio | foreach peak RSS MiB |\n'
printf '|---|---|---|---|---|---|---|\n'
prev_walk="" prev_each=""
for n in "${sizes[@]}"; do
  { printf "define(\`walk', \`ifelse(\`\$#', \`1', \`\$1', \`walk(shift(\$@))')')dnl\nwalk("
    items "$n"; printf ')\n'; } >"$work/walk.qz"
  { printf "define(\`foreach', \`pushdef(\`\$1', \`\$3')\$2\`'popdef(\`\$1')ifelse(\`\$#', \`3', \`',\n"
    printf "  \`\$0(\`\$1', \`\$2', shift(shift(shift(\$@))))')')dnl\nforeach(\`x', \`<x>', "
    items "$n"; printf ')\n'; } >"$work/each.qz"
  want_walk="i$n"
  want_each=$(awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf "<i%d>", i }')
  [ "$("$qz" "$work/walk.qz")" = "$want_walk" ] || { echo "walk $n: wrong output"; exit 1; }
  [ "$("$qz" "$work/each.qz")" = "$want_each" ] || { echo "foreach $n: wrong output"; exit 1; }
  row="| $n"
  for w in walk each; do
    ts=() rss=0
    for ((r = 0; r < reps; r++)); do
      out=$( { /usr/bin/time -f "%e %M" "$qz" "$work/$w.qz" >/dev/null; } 2>&1 | tail -n 1)
      ts+=("${out%% *}")
      m=${out##* }
      [ "$m" -gt "$rss" ] && rss=$m
    done
    t=$(printf '%s\n' "${ts[@]}" | median)
    prev_var=prev_$w
    ratio=$(awk -v p="${!prev_var}" -v t="$t" 'BEGIN { if (p > 0) printf "%.2f", t / p; else print "-" }')
    printf -v "$prev_var" '%s' "$t"
    row+=" | $t | $ratio | $(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')"
  done
  echo "$row |"
done
