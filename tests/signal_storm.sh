#!/usr/bin/env bash
# Fatal signals at random moments: runs that keep diversions on disk
# (created, reopened and closed, copied out and deleted over and over) are
# killed after a random delay with INT, TERM, HUP, PIPE, QUIT, ALRM, USR1,
# XCPU or XFSZ, and a few by a reader that closes the pipe.  Each run must
# either have finished normally (status 0, the whole output) or have ended by
# that very signal; either way with no message and nothing left in its
# temporary directory.
#
#   tests/signal_storm.sh QZ_BINARY [RUNS] [SEED]
set -uo pipefail
qz=$(readlink -f "$1")
runs=${2:-100}
RANDOM=${3:-4242}
# Job control: background jobs keep the default SIGINT disposition.
set -m

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/in.qz" <<'IN'
define(`dbl', `$1$1')define(`line', `0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+
')define(`quarter', dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(line)))))))))))))dnl
define(`churn', `divert(1)a`'divert(2)b`'divert(3)c`'divert(0)')dnl
define(`churn10', `churn`'churn`'churn`'churn`'churn`'churn`'churn`'churn`'churn`'churn')dnl
define(`round', `divert(1)quarter`'quarter`'divert(2)quarter`'divert(0)churn10`'churn10`'churn10`'undivert(1)undivert(2)undivert(3)')dnl
define(`rounds', `round`'ifelse(`$1', `0', , `rounds(decr($1))')')dnl
rounds(150)
IN

mkdir "$work/ref.tmp"
TMPDIR=$work/ref.tmp "$qz" "$work/in.qz" >"$work/ref.out" || { echo "FAIL: the reference run"; exit 1; }
ref_size=$(wc -c <"$work/ref.out")

# The shell's own notices of jobs ended by signals are not of interest.
exec 2>/dev/null

failures=0
killed=0
finished=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Checks run $1, killed with signal $2 (a name; PIPE by a closed pipe too).
judge() {
  local i=$1 sig=$2 status=$3 d=$work/run.$1
  local left
  left=$(find "$d/tmp" -mindepth 1 | head -n 3)
  [ -z "$left" ] || fail "run $i ($sig): left behind: $left"
  [ -s "$d/err" ] && fail "run $i ($sig): message: $(head -c 300 "$d/err")"
  if [ "$status" = 0 ]; then
    finished=$((finished + 1))
    [ -f "$d/out" ] && [ "$(wc -c <"$d/out")" != "$ref_size" ] && fail "run $i: status 0, output cut short"
  elif [ "$status" = $((128 + $(kill -l "$sig"))) ]; then
    killed=$((killed + 1))
  else
    fail "run $i ($sig): status $status"
  fi
  rm -rf "$d"
}

signals=(INT TERM HUP PIPE QUIT ALRM USR1 XCPU XFSZ)
batch=4
i=0
while [ "$i" -lt "$runs" ]; do
  pids=() sigs=() delays=() ids=()
  for _ in $(seq "$batch"); do
    [ "$i" -lt "$runs" ] || break
    d=$work/run.$i
    mkdir -p "$d/tmp"
    sig=${signals[$((RANDOM % ${#signals[@]}))]}
    if [ $((i % 10)) = 9 ]; then
      # A reader that goes away: the broken pipe itself is the signal.
      (TMPDIR=$d/tmp "$qz" "$work/in.qz" 2>"$d/err" | head -c $((RANDOM * 3000)) >/dev/null
       echo "${PIPESTATUS[0]}" >"$d/status") &
      sig=PIPE
      delays+=(-1)
    else
      TMPDIR=$d/tmp "$qz" "$work/in.qz" >"$d/out" 2>"$d/err" &
      # Up to a little past the run's usual length, in milliseconds.
      delays+=($((RANDOM % 400)))
    fi
    pids+=($!) sigs+=("$sig") ids+=("$i")
    i=$((i + 1))
  done
  start=$(date +%s%N)
  for k in "${!pids[@]}"; do
    [ "${delays[$k]}" -ge 0 ] || continue
    target=$((start + delays[k] * 1000000))
    now=$(date +%s%N)
    [ "$now" -lt "$target" ] && sleep "$(printf '0.%09d' $((target - now)))"
    kill -s "${sigs[$k]}" "${pids[$k]}" 2>/dev/null
  done
  for k in "${!pids[@]}"; do
    wait "${pids[$k]}"
    status=$?
    d=$work/run.${ids[$k]}
    [ -f "$d/status" ] && status=$(cat "$d/status")
    judge "${ids[$k]}" "${sigs[$k]}" "$status"
  done
done

echo "signal_storm: $runs runs, $killed ended by the signal, $finished finished, $failures unsound"
[ "$failures" -eq 0 ]
