#!/usr/bin/env bash
# `qz --version` names the version of the VERSION file, credits the qz
# developers, and prints the notice that heads the LICENSE file (its first
# four lines, above the licence's full text), line for line.
#
#   check_version_text.sh QZ_BINARY SOURCE_DIR
set -uo pipefail
qz=$1 source=$2
text=$("$qz" --version) || { echo "qz --version failed"; exit 1; }
status=0
expect() {
  [ "$2" = "$3" ] || { printf '%s\n  expected: %s\n  actual:   %s\n' "$1" "$3" "$2"; status=1; }
}
expect "first line" "$(printf '%s\n' "$text" | sed -n 1p)" "qz (ZYN QZ) $(head -n 1 "$source/VERSION")"
expect "licence" "$(printf '%s\n' "$text" | sed -n 2,5p)" "$(sed -n 1,4p "$source/LICENSE")"
expect "last line" "$(printf '%s\n' "$text" | tail -n 1)" "Written by the qz developers."
exit $status
