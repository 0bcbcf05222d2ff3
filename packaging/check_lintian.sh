#!/usr/bin/env bash
# lintian, pedantic, finds no error and no warning on the package that
# `cpack -G DEB` makes from a build; on a build configured with
# -DQZ_HARDENING=ON (as a package is built) no tag at all may show.  A test of
# the suite: tests/CMakeLists.txt runs it on the build under test.
#
#   packaging/check_lintian.sh BUILD_DIR [strict]
#     (status 77: lintian, cpack or dpkg-deb is not installed)
set -uo pipefail
build=$1 strict=${2:-}
# QZ_REQUIRE_DOC_TOOLS (set by .ci/run) turns a missing tool into a failure.
skip=77
[ -n "${QZ_REQUIRE_DOC_TOOLS:-}" ] && skip=1
for tool in lintian cpack dpkg-deb; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: the package is not checked"; exit $skip; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! (cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/qz_*.deb)
# lintian warns that it runs as root, which is how the suite runs in CI.
lintian --pedantic --display-info --display-experimental --tag-display-limit 0 "$deb" \
  >"$work/lintian.log" 2>&1
grep -v 'running with root privileges' "$work/lintian.log"
if [ "$strict" = strict ]; then
  bad='^[EWIPX]: '
else
  bad='^[EW]: '
fi
if grep -Eq "$bad" "$work/lintian.log"; then
  echo "lintian: the package has tags that must not be there (${bad})"
  exit 1
fi
echo "lintian: no errors or warnings on $(basename "$deb")"
