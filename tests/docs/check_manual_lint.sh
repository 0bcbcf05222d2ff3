#!/usr/bin/env bash
# The manual page renders without a single warning, under groff with all
# warnings on and, where it is installed, under mandoc's linter.
#
#   check_manual_lint.sh MANUAL_PAGE   (status 77: groff is not installed)
set -uo pipefail
page=$1
# QZ_REQUIRE_DOC_TOOLS (set by .ci/run) turns a missing tool into a failure.
skip=77
[ -n "${QZ_REQUIRE_DOC_TOOLS:-}" ] && skip=1
command -v groff >/dev/null || { echo "groff is not installed: not checked"; exit $skip; }
status=0
out=$(groff -man -ww -z "$page" 2>&1) || status=1
[ -z "$out" ] || { printf 'groff:\n%s\n' "$out"; status=1; }
if command -v mandoc >/dev/null; then
  out=$(mandoc -T lint -W warning "$page" 2>&1) || status=1
  [ -z "$out" ] || { printf 'mandoc:\n%s\n' "$out"; status=1; }
else
  echo "mandoc is not installed: only groff checked"
  [ -n "${QZ_REQUIRE_DOC_TOOLS:-}" ] && status=1
fi
exit $status
