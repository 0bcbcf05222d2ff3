#!/bin/sh
# Counts heap allocations of macro calls: runs qz under heaptrack on inputs
# of N and 10*N lines and prints the allocation count of each run.  The
# expander must not allocate per call, so the two counts should be (nearly)
# equal; the script fails when the larger run makes more than SLACK extra
# allocations.  Two workloads:
#   flat    f(a,b)            one call per line at top level
#   nested  g(x f(a,b))       a call that starts inside a partly collected
#                             argument (it needs a text arena of its own)
#
# usage: bench/count_allocations.sh QZ_BINARY [N]   (N defaults to 100000)
set -eu
qz=${1:?usage: $0 QZ_BINARY [N]}
n=${2:-100000}
slack=${SLACK:-64}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# count LABEL LINES INPUT_LINE EXPECTED_OUTPUT_LINE
count() {
  # Fixed text, no randomness: every run sees the same input.
  awk -v n="$2" -v line="$3" 'BEGIN { for (i = 0; i < n; i++) print line }' >"$work/in"
  heaptrack -o "$work/trace" "$qz" '-Df=[$2 $1]' '-Dg=<$1>' "$work/in" >"$work/out" 2>"$work/err"
  # heaptrack writes its own notes to standard output too: count our lines only.
  got=$(grep -cxF "$4" "$work/out" || true)
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1: $got of $2 output lines are right" >&2
    status=1
  fi
  heaptrack_print "$work"/trace.* 2>/dev/null |
    sed -n 's/^calls to allocation functions: \([0-9]*\).*/\1/p'
  rm -f "$work"/trace.*
}

check() {
  small=$(count "$1" "$n" "$2" "$3")
  large=$(count "$1" $((n * 10)) "$2" "$3")
  echo "$1: $n lines -> $small allocations; $((n * 10)) lines -> $large allocations"
  if [ $((large - small)) -gt "$slack" ]; then
    echo "FAIL: $1: allocations grow with the number of calls" >&2
    status=1
  fi
}

check flat 'f(a,b)' '[b a]'
check nested 'g(x f(a,b))' '<x [b a]>'
[ "$status" = 0 ] && echo "ok: no allocation per call"
exit "$status"
