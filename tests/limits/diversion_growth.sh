#!/usr/bin/env bash
# Tens of thousands of diversions: past the memory budget each new one sends
# another to a temporary file, and the whole run must stay linear in their
# number.  N and 4N diversions, each one line "divert(k)dk" with k a
# permutation of 1..N, are run three ways: as text with a final undivert,
# written to a frozen file with -F, and read back from a frozen file of N D
# records with -R.  Each output is compared with one built here by awk, and
# each time ratio of 4N to N must stay below 3 times the size ratio; the 4N
# runs must each end within a fixed cap.  A last run at N with few file
# descriptors shows that moved diversions do not stay open.
#
#   tests/limits/diversion_growth.sh QZ_BINARY [N [CAP_SECONDS]]
#
# Defaults: N 25000 (so 4N is 100 000), cap 20 s.
set -uo pipefail
qz=$1
small=${2:-25000}
cap=${3:-20}
big=$((4 * small))
stride=7919 # a prime: i * stride mod n, i = 0..n-1, is a permutation
if ((small % stride == 0 || big % stride == 0)); then
  echo "N must not be a multiple of $stride" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The diversion numbers of a run of size n, in the order they are diverted.
order() { awk -v n="$1" -v s="$stride" 'BEGIN { for (i = 0; i < n; i++) print (i * s) % n + 1 }'; }

make_inputs() {
  local n=$1
  order "$n" | awk '{ print "divert(" $1 ")d" $1 }' >"$work/text$n"
  { cat "$work/text$n"; echo 'divert(0)undivert'; } >"$work/undivert$n"
  { echo V1; order "$n" | awk '{ printf "D%d,%d\nd%d\n\n", $1, length($1) + 2, $1 }'; } \
    >"$work/frozen$n"
  # Every diversion in ascending order; the final line feed of the input
  # follows the undivert.
  seq "$n" | sed 's/^/d/' >"$work/want_R$n"
  { cat "$work/want_R$n"; echo; } >"$work/want_text$n"
  # What -F writes after the definitions: the D records in ascending order,
  # then the current diversion (the last one diverted) unless it is N.
  local last
  last=$(order "$n" | tail -n 1)
  {
    seq "$n" | awk '{ printf "D%d,%d\nd%d\n\n", $1, length($1) + 2, $1 }'
    ((last != n)) && printf 'D%d,0\n\n' "$last"
    echo '# End of frozen state file'
  } >"$work/want_F$n"
}

# run NAME N COMMAND...: runs the command with stdout to $work/out, sets
# elapsed (seconds, 3 decimals) and checks the status.
run() {
  local name=$1 n=$2
  shift 2
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  end=$(date +%s%N)
  elapsed=$(awk -v d=$((end - start)) 'BEGIN { printf "%.3f", d / 1e9 }')
  echo "$name, $n diversions: $elapsed s"
  if ((status != 0)); then
    fail "$name, $n diversions: status $status: $(head -c 500 "$work/err")"
    return 1
  fi
}

# same WANT GOT LABEL: exact comparison, with the first difference shown.
same() {
  if ! cmp -s "$1" "$2"; then
    fail "$3: output differs from the expected one ($(wc -l <"$2") lines for $(wc -l <"$1")):"
    diff "$1" "$2" | head -n 6
  fi
}

# check_ratio NAME SMALL_TIME BIG_TIME
check_ratio() {
  local verdict
  verdict=$(awk -v a="$2" -v b="$3" -v cap="$cap" -v r=$((big / small)) 'BEGIN {
    base = a < 0.05 ? 0.05 : a   # below that, start-up noise rules
    if (b / base > 3 * r) printf "time ratio %.1f for a size ratio of %d (limit %d)", b / base, r, 3 * r
    else if (b > cap) printf "%s s, above the cap of %s s", b, cap
  }')
  [ -n "$verdict" ] && fail "$1: $verdict ($small: $2 s, $big: $3 s)"
}

make_inputs "$small"
make_inputs "$big"
declare -A took
for n in "$small" "$big"; do
  if run text "$n" "$qz" "$work/undivert$n"; then
    same "$work/want_text$n" "$work/out" "text, $n"
  fi
  took[text$n]=$elapsed

  if run "-F" "$n" "$qz" -F "$work/saved$n" "$work/text$n"; then
    [ -s "$work/out" ] && fail "-F, $n: text on standard output"
    tail -c "$(wc -c <"$work/want_F$n")" "$work/saved$n" >"$work/tail"
    same "$work/want_F$n" "$work/tail" "-F, $n: the D records"
  fi
  took[F$n]=$elapsed

  if run "-R" "$n" "$qz" -R "$work/frozen$n" </dev/null; then
    same "$work/want_R$n" "$work/out" "-R, $n"
  fi
  took[R$n]=$elapsed
  rm -f "$work/saved$n"
done
check_ratio text "${took[text$small]}" "${took[text$big]}"
check_ratio "-F" "${took[F$small]}" "${took[F$big]}"
check_ratio "-R" "${took[R$small]}" "${took[R$big]}"

# Standard streams, the input file, the current diversion's file and the one
# being copied out need 6 descriptors; 16 is ample when moved diversions
# are closed, and far too few for one each.
if (ulimit -n 16 && run "text under ulimit -n 16" "$small" "$qz" "$work/undivert$small"); then
  same "$work/want_text$small" "$work/out" "text under ulimit -n 16"
else
  fail "text under ulimit -n 16 failed"
fi
leftover=$(find "$work" -maxdepth 1 -name 'qz-*' | head -n 3)
[ -n "$leftover" ] && fail "temporary directories left behind: $leftover"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all diversion growth checks passed"
