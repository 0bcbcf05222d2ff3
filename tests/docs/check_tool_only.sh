#!/usr/bin/env bash
# The standard switch -DBUILD_TESTING=OFF configures the tool alone: no test
# programs, no benchmark generator, no tests; the older switch
# -DQZ_BUILD_TESTS=OFF (the benchmark scripts use it) drops the tests but
# keeps the generator.  Only configured, not built.
#
#   check_tool_only.sh CMAKE SOURCE_DIR
set -uo pipefail
cmake=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }
# targets BUILD: the names of the targets the build system offers.
targets() { "$cmake" --build "$1" --target help 2>/dev/null | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p'; }

if "$cmake" -S "$source" -B "$work/tool" -DBUILD_TESTING=OFF >"$work/tool.log" 2>&1; then
  list=$(targets "$work/tool")
  grep -qx qz <<<"$list" || fail "BUILD_TESTING=OFF: no target qz"
  for t in qz_bench_gen qz_unit_tests qz_e2e_runner qz_doc_runner; do
    grep -qx "$t" <<<"$list" && fail "BUILD_TESTING=OFF: target $t is there"
  done
  [ -f "$work/tool/CTestTestfile.cmake" ] && fail "BUILD_TESTING=OFF: tests are registered"
else
  cat "$work/tool.log"; fail "BUILD_TESTING=OFF: configure failed"
fi
if "$cmake" -S "$source" -B "$work/bench" -DQZ_BUILD_TESTS=OFF >"$work/bench.log" 2>&1; then
  list=$(targets "$work/bench")
  grep -qx qz_bench_gen <<<"$list" || fail "QZ_BUILD_TESTS=OFF: no benchmark generator"
  grep -qx qz_e2e_runner <<<"$list" && fail "QZ_BUILD_TESTS=OFF: test programs are there"
else
  cat "$work/bench.log"; fail "QZ_BUILD_TESTS=OFF: configure failed"
fi
[ "$failures" -eq 0 ] && echo "tool-only build: configured without tests or generator"
[ "$failures" -eq 0 ]
