#!/usr/bin/env bash
# Write errors on every output path end with the documented message and a
# failure status, never with success: standard output on a full file system,
# the debug file, the frozen file (which is then removed, so that a later -R
# cannot mistake what was written for a whole state) and a diversion moved
# to a temporary file.  The full file system is a small tmpfs where one can
# be mounted (as root), or else a file-size limit (RLIMIT_FSIZE, with SIGXFSZ
# ignored so that writes fail with EFBIG instead of killing the process).
#
#   tests/failure_paths.sh QZ_BINARY
#
# QZ_TEST_NO_MOUNT=1 takes the file-size limit even as root.
set -uo pipefail
qz_binary=$(readlink -f "$1")
work=$(mktemp -d)
mounted=
cleanup() {
  [ -n "$mounted" ] && umount "$work/full"
  rm -rf "$work"
}
trap cleanup EXIT

# qz is run as "qz" so that messages begin with that name.
mkdir "$work/bin" "$work/full" "$work/tmp"
ln -s "$qz_binary" "$work/bin/qz"
export PATH="$work/bin:$PATH" TMPDIR="$work/tmp"
unset QZPATH POSIXLY_CORRECT

limit=
if [ -z "${QZ_TEST_NO_MOUNT:-}" ] && [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=512k qz-full "$work/full" 2>/dev/null; then
  mounted=yes
  nospace="No space left on device"
  echo "failure_paths: a full 512 KiB tmpfs"
else
  limit=512  # KiB
  nospace="File too large"
  echo "failure_paths: RLIMIT_FSIZE of 512 KiB"
fi
full=$work/full

# Runs qz with the limit (if any) in force; stdout and stderr as redirected.
run_full() {
  if [ -n "$limit" ]; then
    (trap '' XFSZ; ulimit -f "$limit"; exec qz "$@")
  else
    qz "$@"
  fi
}

failures=0
passes=0
check() {
  local label=$1 got=$2 want=$3
  if [ "$got" == "$want" ]; then
    passes=$((passes + 1))
  else
    echo "FAIL $label"
    echo "  expected: $(printf '%q' "$want")"
    echo "  actual:   $(printf '%q' "$got")"
    failures=$((failures + 1))
  fi
}

# A megabyte of text and a quarter of one, built by doubling.  Diversions
# of a quarter each go to temporary files that stay within the limit (which
# a file-size limit imposes on them too); output of all three does not.
cat >"$work/big.qz" <<'IN'
define(`dbl', `$1$1')define(`line', `0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+
')define(`quarter', dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(dbl(line)))))))))))))dnl
define(`block', dbl(dbl(quarter)))dnl
IN
big=$work/big.qz
printf 'block\n' >"$work/plain.qz"
printf 'divert(1)quarter`'"'"'divert(2)quarter`'"'"'divert(3)quarter`'"'"'divert(0)end\n' >"$work/divert.qz"
printf 'divert(1)block`'"'"'divert(2)block`'"'"'divert(0)end\n' >"$work/spill.qz"
printf 'define(`large'"'"', defn(`block'"'"'))define(`small'"'"', `x'"'"')\n' >"$work/define.qz"

# Standard output: a regular file on the full file system.  Single bytes
# are not checked as they go; the loss shows when the stream is closed.
run_full "$big" "$work/plain.qz" >"$full/out" 2>"$work/err"
check "stdout on a full file system: status" "$?" 1
check "stdout on a full file system: message" "$(cat "$work/err")" "qz: write error: $nospace"
rm -f "$full/out"

# Standard output, text coming back from diversions in blocks.
run_full "$big" "$work/divert.qz" >"$full/out" 2>"$work/err"
check "undiverted text on a full file system: status" "$?" 1
check "undiverted text on a full file system: message" "$(head -n 1 "$work/err")" \
  "qz: ERROR: copying inserted file: $nospace"
rm -f "$full/out"

# The debug file of --debugfile, filled by trace lines.
run_full --debugfile="$full/debug" -daeq -tdbl "$big" >/dev/null 2>"$work/err"
check "debug file on a full file system: status" "$?" 1
check "debug file on a full file system: message" "$(cat "$work/err")" \
  "qz: error writing to debug stream"
rm -f "$full/debug"

# The frozen file, with its diversions, then with a large definition only;
# what was written is removed, and a later -R says so.
for input in divert define; do
  run_full -F "$full/state.frz" "$big" "$work/$input.qz" >/dev/null 2>"$work/err"
  check "frozen file ($input) on a full file system: status" "$?" 1
  case $input in
    divert) want="qz: ERROR: copying inserted file: $nospace" ;;
    define) want="qz: unable to create frozen state: $nospace" ;;
  esac
  check "frozen file ($input) on a full file system: message" "$(cat "$work/err")" "$want"
  check "frozen file ($input) on a full file system: removed" \
    "$(ls -A "$full" | grep -c state.frz)" 0
  qz -R "$full/state.frz" </dev/null 2>"$work/err"
  check "frozen file ($input) then -R: status" "$?" 1
  check "frozen file ($input) then -R: message" "$(cat "$work/err")" \
    "qz: cannot open $full/state.frz: No such file or directory"
done

# Diversions moved to temporary files on the full file system.  Which write
# finds the disk full first depends on the stream buffers (a tmpfs fills
# with the first file, a file-size limit cuts each file), so any of the
# three reports may come first; the run fails either way.
TMPDIR=$full run_full "$big" "$work/spill.qz" >"$work/out" 2>"$work/err"
check "diversion file on a full file system: status" "$?" 1
first=$(head -n 1 "$work/err")
case $first in
  "qz:$work/spill.qz:1: cannot close temporary file for diversion: $nospace" | \
  "qz:$work/spill.qz:1: ERROR: cannot flush diversion to temporary file: $nospace" | \
  "qz:$work/spill.qz:1: ERROR: copying inserted file: $nospace")
    passes=$((passes + 1)) ;;
  *) check "diversion file on a full file system: first message" "$first" "(a write error)" ;;
esac
if [ -n "$mounted" ]; then
  check "diversion file on a full file system: no final text" "$(grep -c end "$work/out")" 0
fi
check "diversion file on a full file system: nothing left behind" "$(ls -A "$full")" ""

echo "failure_paths: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
