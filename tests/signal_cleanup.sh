#!/usr/bin/env bash
# A fatal signal that arrives while diversions are held in temporary files
# removes those files and the private directory, and the process still ends
# by that signal.  With -i an interrupt is ignored, and the cleanup still
# works for the next fatal signal.
#
#   tests/signal_cleanup.sh QZ_BINARY
#
# qz reads from a FIFO that this script keeps open, so it is certainly
# blocked, with diversion 1 on disk, when the signal is sent.
set -uo pipefail
qz=$1
# Job control: background jobs then keep the default SIGINT disposition
# instead of inheriting an ignored one from a non-interactive shell.
set -m

failures=0
passes=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Starts qz with ARGS on a FIFO, fills diversion 1 past the memory budget and
# waits until its file exists.  Sets pid and case_dir.
start_qz() {
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  mkdir "$case_dir/tmp"
  mkfifo "$case_dir/in"
  TMPDIR=$case_dir/tmp "$qz" "$@" <"$case_dir/in" >"$case_dir/out" 2>"$case_dir/err" &
  pid=$!
  exec 3>"$case_dir/in"
  printf 'before\ndivert(1)dnl\n' >&3
  yes 'DIVERTED TEXT THAT GOES TO A FILE' | head -n 40000 >&3
  for _ in $(seq 100); do
    compgen -G "$case_dir/tmp/qz-*/qz-1" >/dev/null && return 0
    sleep 0.05
  done
  fail "$*: no diversion file appeared"
  return 1
}

# Checks that the process ended with STATUS and left nothing behind.
finish_qz() {
  local label=$1 want=$2
  exec 3>&-
  wait "$pid"
  local got=$?
  [ "$got" = "$want" ] || fail "$label: exit status $got, expected $want"
  local left
  left=$(find "$case_dir/tmp" -mindepth 1 | head -n 3)
  [ -z "$left" ] || fail "$label: left behind: $left"
  [ -s "$case_dir/err" ] && fail "$label: unexpected stderr: $(cat "$case_dir/err")"
  [ "$got" = "$want" ] && [ -z "$left" ] && passes=$((passes + 1))
}

for sig in INT TERM HUP PIPE; do
  num=$(kill -l "$sig")
  if start_qz; then
    kill -s "$sig" "$pid"
    finish_qz "SIG$sig" $((128 + num))
  fi
done

# -i: the interrupt is ignored (qz keeps reading), a termination still cleans up.
if start_qz -i; then
  kill -s INT "$pid"
  sleep 0.2
  if kill -0 "$pid" 2>/dev/null; then
    passes=$((passes + 1))
  else
    fail "-i: SIGINT ended the run"
  fi
  kill -s TERM "$pid" 2>/dev/null
  finish_qz "-i then SIGTERM" 143
fi

# No signal: the run ends normally, emits the diversion and removes the files.
if start_qz; then
  exec 3>&-
  wait "$pid"
  got=$?
  lines=$(grep -c 'DIVERTED TEXT' "$case_dir/out")
  left=$(find "$case_dir/tmp" -mindepth 1 | head -n 3)
  if [ "$got" = 0 ] && [ "$lines" = 40000 ] && [ -z "$left" ]; then
    passes=$((passes + 1))
  else
    fail "normal end: status $got, $lines lines, left: $left"
  fi
fi

echo "signal_cleanup: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
