#!/usr/bin/env bash
# Small stacks and address-space limits.  Deep nesting, deep nesting without
# a limit, a nesting within every stack, a deeply parenthesised eval and a
# 5 MiB quoted string (from a file and from a pipe) run
#  - on the main thread (the fallback when no thread can be had, forced here
#    by a process limit) under `ulimit -s` from 64 KiB to 8 MiB, and
#  - on the run thread under `ulimit -v` from the least that starts qz at all
#    to 320 MB.
# Each run ends with its result or its documented message (the recursion
# limit, the nesting that exhausts the stack, eval's nesting, "memory
# exhausted"), never by a signal, and leaves its TMPDIR empty (the nesting
# inputs first move a diversion to a file).  More room never does worse:
# a case that works at one size works at every larger one, and nesting stops
# no shallower.
#
#   tests/limits/stack_and_address_space.sh QZ_BINARY [sanitizer]
#
# "sanitizer" skips the `ulimit -v` sweep (a sanitizer build reserves
# terabytes of shadow memory and cannot start under one) and turns off the
# leak check for the main-thread runs (it needs a thread of its own, and
# fails the run silently without one).
set -uo pipefail
qz=$(readlink -f "$1")
address_sweep=yes
if [ "${2:-}" = sanitizer ]; then
  address_sweep=
  export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The main-thread runs may be made as another user: everything they read
# must be readable, and TMPDIR writable.
chmod 755 "$work"
mkdir "$work/tmp"
chmod 1777 "$work/tmp"

failures=0
passes=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Inputs.  nest N: N nested calls of x, after a diversion of a megabyte that
# goes to a file.
yes 'TEXT OF A DIVERSION THAT OUTGROWS MEMORY' | head -n 25000 >"$work/spill.txt"
nest() {
  printf 'define(`x'"'"', `$1'"'"')divert(1)include(`%s'"'"')divert(0)dnl\n' "$work/spill.txt"
  awk -v n="$1" 'BEGIN{for(i=0;i<n;i++)printf "x(";printf "a";for(i=0;i<n;i++)printf ")";print ""}'
}
nest 5000 >"$work/nest.qz"
nest 100000 >"$work/deep.qz"
nest 25 >"$work/shallow.qz"
awk 'BEGIN{printf "eval(";for(i=0;i<999;i++)printf "(";printf "1";for(i=0;i<999;i++)printf ")";print ")"}' >"$work/eval.qz"
{
  printf '`'
  head -c 5242880 /dev/zero | tr '\0' s
  printf "'\n"
} >"$work/string.qz"
chmod 644 "$work"/*.qz "$work/spill.txt"
spill_size=$(wc -c <"$work/spill.txt")

limit_line="qz:nest.qz:2: recursion limit of 1024 exceeded, use -L<N> to change it"
exhausted_pattern='^qz:(nest|deep)\.qz:2: ERROR: nesting of ([0-9]+) macro calls exhausts the stack$'
eval_line_pattern='^qz:eval\.qz:1: bad expression in eval \(nested too deeply\): \(+1\)+$'

# Runs qz as "qz" (so that messages begin with that name) with the limits in
# $limits and the runner in $runner; sets status, out (the first line of
# standard output, at most 40 bytes), out_size and err.
run_case() {
  rm -rf "$work/tmp"/* "$work/out" "$work/err"
  (cd "$work" && $runner bash -c "$limits; exec -a qz \"\$0\" \"\$@\"" "$qz" "$@" \
    < <(cat "${input:-/dev/null}") >"$work/out" 2>"$work/err")
  status=$?
  out=$(head -n 1 "$work/out" | head -c 40)
  out_size=$(wc -c <"$work/out")
  err=$(cat "$work/err")
  local left
  left=$(find "$work/tmp" -mindepth 1 | head -n 3)
  [ -z "$left" ] || fail "$label $*: left behind: $left"
  [ "$status" -lt 128 ] || fail "$label $*: ended by signal $((status - 128))"
}

# Tracks, per case, how far the last (smaller) size got, so that a larger
# size doing worse is caught.  score: 0 failed, 1 partial (nesting stopped
# at a depth, or a refusal), 2 worked; depth: how deep nesting went.
declare -A best_score best_depth best_label
judge() {
  local name=$1 score=$2 depth=${3:-0}
  local before=${best_score[$name]:-0}
  if [ "$score" -lt "$before" ] ||
    { [ "$score" = "$before" ] && [ "$depth" -lt "${best_depth[$name]:-0}" ]; }; then
    fail "$name: $label does worse (score $score, depth $depth) than ${best_label[$name]} (score $before, depth ${best_depth[$name]})"
  else
    passes=$((passes + 1))
  fi
  best_score[$name]=$score
  best_depth[$name]=$depth
  best_label[$name]=$label
}

# Nesting of nest.qz (default limit) or deep.qz (-L 0): the recursion limit
# (or the whole nesting done, for deep.qz), or the stack exhausted at some
# depth, or (under an address limit) memory.
judge_nesting() {
  local name=$1
  if [ "$status" = 1 ] && [ "$err" = "$limit_line" ]; then
    judge "$name" 2
  elif [ "$name" = deep ] && [ "$status" = 0 ] && [ -z "$err" ] && [ "$out" = a ]; then
    judge "$name" 2
  elif [ "$status" = 1 ] && [[ $err =~ $exhausted_pattern ]]; then
    judge "$name" 1 "${BASH_REMATCH[2]}"
  elif [ -n "$address_limited" ] && [ "$status" = 1 ] && [[ $err =~ ^(qz: )?memory\ exhausted$ ]]; then
    judge "$name" 0
  else
    fail "$name: $label: status $status, stderr: $(head -c 300 <<<"$err")"
  fi
}

judge_exact() {
  local name=$1 want_out=$2 want_size=$3
  if [ "$status" = 0 ] && [ -z "$err" ] && [ "$out" = "$want_out" ] && [ "$out_size" = "$want_size" ]; then
    judge "$name" 2
  elif [ -n "$address_limited" ] && [ "$status" = 1 ] && [[ $err =~ ^(qz: )?memory\ exhausted$ ]]; then
    judge "$name" 0
  else
    fail "$name: $label: status $status, $out_size bytes, stderr: $(head -c 300 <<<"$err")"
  fi
}

judge_eval() {
  if [ "$status" = 0 ] && [ -z "$err" ] && [ "$out" = 1 ]; then
    judge eval 2
  elif [ "$status" = 0 ] && [[ $err =~ $eval_line_pattern ]]; then
    judge eval 1
  elif [ -n "$address_limited" ] && [ "$status" = 1 ] && [[ $err =~ ^(qz: )?memory\ exhausted$ ]]; then
    judge eval 0
  else
    fail "eval: $label: status $status, stderr: $(head -c 300 <<<"$err")"
  fi
}

# One line per size: score/depth of each case, as judged.
report() {
  local name line="$label:"
  for name in nest deep shallow eval string stdin; do
    line+=" $name ${best_score[$name]:--}/${best_depth[$name]:--}"
  done
  echo "$line"
}

run_all() {
  run_case nest.qz
  judge_nesting nest
  run_case -L 0 deep.qz
  judge_nesting deep
  run_case shallow.qz
  judge_exact shallow a $((2 + spill_size))
  run_case eval.qz
  judge_eval
  run_case string.qz
  judge_exact string "$(printf '%040d' 0 | tr 0 s)" 5242881
  # A pipe on standard input is read by a thread of its own where one can
  # be had.
  input=$work/string.qz run_case -
  judge_exact stdin "$(printf '%040d' 0 | tr 0 s)" 5242881
}

# ===========================================================================
# The main thread under small stacks.  No thread can be made under a process
# limit of 1: as root, which the limit does not bind, the runs are made as
# the unprivileged user "nobody".
address_limited=
if [ "$(id -u)" = 0 ]; then
  runner="setpriv --reuid=65534 --regid=65534 --clear-groups"
else
  runner=
fi
label=probe limits="ulimit -s 8192; ulimit -u 1"
run_case -L 0 deep.qz
if [[ $err =~ $exhausted_pattern ]] && [ "${BASH_REMATCH[2]}" -lt 50000 ]; then
  for kib in 64 96 128 192 256 384 512 768 1024 2048 4096 8192; do
    label="ulimit -s $kib" limits="ulimit -s $kib; ulimit -u 1"
    run_all
    report
  done
else
  echo "SKIP the main-thread sweep: a process limit does not keep qz off its thread here (status $status: $(head -c 200 <<<"$err"))"
fi

# ===========================================================================
# The run thread under address-space limits, from the least that starts qz.
if [ -n "$address_sweep" ]; then
  address_limited=yes runner=
  best_score=() best_depth=() best_label=()
  least=
  for mb in $(seq 2 2 64); do
    label=probe limits="ulimit -v $((mb * 1024))"
    run_case -L 0 shallow.qz
    if [ "$status" = 0 ]; then
      least=$mb
      break
    fi
  done
  if [ -z "$least" ]; then
    fail "qz does not start under ulimit -v 64 MB"
  else
    echo "qz starts under ulimit -v $least MB"
    for mb in $(seq "$least" 8 320); do
      label="ulimit -v $mb MB" limits="ulimit -v $((mb * 1024))"
      run_all
      report
    done
  fi
else
  echo "SKIP the ulimit -v sweep: a sanitizer build cannot start under an address-space limit"
fi

echo "stack_and_address_space: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
