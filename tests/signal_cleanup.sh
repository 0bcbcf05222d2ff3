#!/usr/bin/env bash
# A fatal signal that arrives while diversions are held in temporary files
# removes those files and the private directory, and the process still ends
# by that signal: every signal of the platform whose default action ends a
# process (the list of `kill -l`, less those that stop, continue or are
# ignored by default, and SIGKILL), real-time ones included.  The program
# faults (abort, illegal instruction, arithmetic and bus errors) end with the
# fault report's line and status 2, after the same cleanup.  A file-size
# limit that qz's own write to a diversion file exceeds ends the run by
# SIGXFSZ, cleanly.  With -i an interrupt is ignored, and the cleanup still
# works for the next fatal signal.  So it does while a command of syscmd
# runs and while the frozen file of -F is written.
#
#   tests/signal_cleanup.sh QZ_BINARY [sanitizer]
#
# "sanitizer": a sanitizer build keeps the runtime's own SIGSEGV handler,
# which reports and exits; that signal is then left out.
#
# qz reads from a FIFO that this script keeps open, so it is certainly
# blocked, with diversion 1 on disk, when the signal is sent.
set -uo pipefail
qz=$1
sanitizer=${2:-}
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
# waits until its file exists.  Sets pid, case_dir and writer (the FIFO's
# descriptor, kept open so that qz is certainly blocked reading).
start_qz() {
  case_dir=$(mktemp -d "$work/case.XXXXXX")
  mkdir "$case_dir/tmp"
  mkfifo "$case_dir/in"
  TMPDIR=$case_dir/tmp "$qz" "$@" <"$case_dir/in" >"$case_dir/out" 2>"$case_dir/err" &
  pid=$!
  exec {writer}>"$case_dir/in"
  printf 'before\ndivert(1)dnl\n' >&"$writer"
  yes 'DIVERTED TEXT THAT GOES TO A FILE' | head -n 40000 >&"$writer"
  for _ in $(seq 100); do
    compgen -G "$case_dir/tmp/qz-*/qz-1" >/dev/null && return 0
    sleep 0.05
  done
  fail "$*: no diversion file appeared"
  return 1
}

# Checks that the process PID of CASE_DIR, fed by WRITER, ended with STATUS,
# wrote ERR (a pattern; empty: nothing) to stderr and left nothing behind.
finish_case() {
  local label=$1 want=$2 err=$3 pid=$4 case_dir=$5 writer=$6
  exec {writer}>&-
  wait "$pid"
  local got=$?
  [ "$got" = "$want" ] || fail "$label: exit status $got, expected $want"
  local left
  left=$(find "$case_dir/tmp" -mindepth 1 | head -n 3)
  [ -z "$left" ] || fail "$label: left behind: $left"
  local text
  text=$(cat "$case_dir/err")
  if [ -z "$err" ]; then
    [ -z "$text" ] || fail "$label: unexpected stderr: $text"
  else
    # shellcheck disable=SC2053
    [[ $text == $err ]] || fail "$label: stderr: $text"
  fi
  [ "$got" = "$want" ] && [ -z "$left" ] && passes=$((passes + 1))
}

finish_qz() {
  finish_case "$1" "$2" "" "$pid" "$case_dir" "$writer"
}

# The shell's own notices of jobs ended by signals are not of interest.
exec 3>&1 2>/dev/null

# Every signal kill -l knows, with what it must do; a batch at a time, all
# blocked with a diversion on disk before the batch is signalled.
fault_line='*: internal error detected; please report this bug to <*>*'
names=()
for num in $(seq 1 64); do
  # Numbers the C library keeps for itself have no name.
  name=$(kill -l "$num" 2>/dev/null) && [ -n "$name" ] || continue
  case $name in
    KILL | STOP | TSTP | TTIN | TTOU | CHLD | CONT | URG | WINCH) ;;
    SEGV) [ -n "$sanitizer" ] && echo "SKIP SIGSEGV: the sanitizer runtime handles it" >&3 || names+=("$name") ;;
    *) names+=("$name") ;;
  esac
done
[ "${#names[@]}" -ge 20 ] || fail "only ${#names[@]} signals found by kill -l"
batch=()
run_batch() {
  local entry sig pid case_dir writer num
  for entry in "${batch[@]}"; do
    read -r sig pid case_dir writer <<<"$entry"
    kill -s "$sig" "$pid"
  done
  for entry in "${batch[@]}"; do
    read -r sig pid case_dir writer <<<"$entry"
    num=$(kill -l "$sig")
    case $sig in
      ABRT | ILL | FPE | BUS) finish_case "SIG$sig" 2 "$fault_line" "$pid" "$case_dir" "$writer" ;;
      *) finish_case "SIG$sig" $((128 + num)) "" "$pid" "$case_dir" "$writer" ;;
    esac
  done
  batch=()
}
for sig in "${names[@]}"; do
  start_qz && batch+=("$sig $pid $case_dir $writer")
  [ "${#batch[@]}" -lt 8 ] || run_batch
done
run_batch

# A file-size limit: qz's own write of the diversion file raises SIGXFSZ.
case_dir=$(mktemp -d "$work/case.XXXXXX")
mkdir "$case_dir/tmp"
{
  printf 'divert(1)dnl\n'
  yes 'DIVERTED TEXT THAT GOES TO A FILE' | head -n 40000
} >"$case_dir/in"
(ulimit -f 256 && TMPDIR=$case_dir/tmp exec "$qz" "$case_dir/in" >/dev/null 2>"$case_dir/err") &
pid=$!
exec {writer}>/dev/null
finish_qz "ulimit -f" $((128 + $(kill -l XFSZ)))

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

# True when process PID has a child (read from /proc: no pgrep needed).
has_child() {
  local list
  list=$(cat /proc/"$1"/task/*/children 2>/dev/null)
  [ -n "${list// /}" ]
}

# During a command: qz waits for syscmd's shell with diversion 1 on disk;
# termination and hang-up still clean up and end the run by the signal.
for sig in TERM HUP; do
  if start_qz; then
    printf 'syscmd(`exec sleep 30'"'"')\n' >&"$writer"
    for _ in $(seq 100); do
      has_child "$pid" && break
      sleep 0.05
    done
    has_child "$pid" || fail "syscmd then SIG$sig: the command did not start"
    kill -s "$sig" "$pid"
    finish_qz "syscmd then SIG$sig" $((128 + $(kill -l "$sig")))
    # The command is in qz's process group: it goes too.
    kill -s KILL -- "-$pid" 2>/dev/null
  fi
done

# While the frozen file is written (-F to a FIFO nobody reads, so the write
# blocks with diversion 1 still on disk): cleanup, then death by the signal.
frozen=$work/frozen.fifo
mkfifo "$frozen"
if start_qz -F "$frozen"; then
  exec {writer}>&-
  # Opened once qz opens it to freeze; never read, so the pipe fills.
  exec {reader}<"$frozen"
  sleep 0.3
  kill -s TERM "$pid"
  finish_qz "-F then SIGTERM" 143
  exec {reader}<&-
fi

# No signal: the run ends normally, emits the diversion and removes the files.
if start_qz; then
  exec {writer}>&-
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
