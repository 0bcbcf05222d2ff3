#!/usr/bin/env bash
# The Debian package round trip, run by hand as root on a test machine:
# build the .deb with CPack (with the distribution's hardening flags), check
# its metadata (and lintian's verdict where lintian is installed), install it
# with dpkg -i,
# check that the files are in place and work, remove it with dpkg -r and
# check that nothing is left.
#
#   packaging/deb_round_trip.sh [BUILD_DIR]
#
# Without BUILD_DIR a release build is made in a temporary directory.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
version=$(head -n 1 "$source_dir/VERSION")

[ "$(id -u)" -eq 0 ] || { echo "run this as root: it installs and removes the package qz"; exit 1; }
if dpkg -s qz >/dev/null 2>&1; then
  echo "the package qz is installed already; remove it first (dpkg -r qz)"
  exit 1
fi

work=$(mktemp -d)
installed=no
cleanup() {
  [ "$installed" = yes ] && dpkg -r qz >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok    $what"; else echo "FAIL  $what"; failures=$((failures + 1)); fi
}

build=${1:-$work/build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQZ_HARDENING=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/qz_"$version"_*.deb)
echo "built $deb"

field() { dpkg-deb --field "$deb" "$1"; }
check "package name is qz" [ "$(field Package)" = qz ]
check "package version is $version" [ "$(field Version)" = "$version" ]
check "package has a description" grep -q 'expanding' <<<"$(field Description)"
check "package depends on the C library" grep -q 'libc6' <<<"$(field Depends)"
check "package carries the licence" sh -c "dpkg-deb --fsys-tarfile '$deb' | tar -xO ./usr/share/doc/qz/copyright | cmp -s - '$source_dir/packaging/copyright'"
check "package names its maintainer" grep -q '<.*@.*>' <<<"$(field Maintainer)"
if command -v lintian >/dev/null; then
  check "lintian finds no error or warning" \
    sh -c "lintian --pedantic '$deb' 2>/dev/null | grep -Eq '^[EW]: ' && exit 1 || exit 0"
fi

dpkg -i "$deb" >/dev/null
installed=yes
check "dpkg -i installed qz" sh -c 'dpkg -s qz | grep -q "^Status: install ok installed"'
for f in /usr/bin/qz /usr/share/man/man1/qz.1.gz /usr/share/bash-completion/completions/qz \
         /usr/share/doc/qz/README.md /usr/share/doc/qz/guide.md /usr/share/doc/qz/NEWS \
         /usr/share/doc/qz/changelog.gz /usr/share/doc/qz/copyright \
         /usr/share/doc/qz/examples/README.md; do
  check "installed $f" [ -f "$f" ]
done
check "qz --version names $version" \
  [ "$(/usr/bin/qz --version | head -n 1)" = "qz (ZYN QZ) $version" ]
check "qz expands a macro" \
  [ "$(printf 'define(`x'"'"', `eval(6 * 7)'"'"')x\n' | /usr/bin/qz)" = 42 ]
runner=$build/tests/docs/qz_doc_runner
if [ -x "$runner" ]; then
  for dir in /usr/share/doc/qz/examples/*/; do
    dir=${dir%/}
    check "installed example $(basename "$dir") gives its documented output" \
      sh -c '"$0" /usr/bin/qz "$1/README.md" "$1" >/dev/null' "$runner" "$dir"
  done
fi
check "man finds the page" [ "$(man -w qz)" = /usr/share/man/man1/qz.1.gz ]
check "the page renders without warnings" \
  [ -z "$(MANWIDTH=80 man --warnings=w -l /usr/share/man/man1/qz.1.gz 2>&1 >/dev/null)" ]
if command -v hardening-check >/dev/null; then
  check "the binary is hardened (fortify, stack protector, relro, bindnow)" \
    sh -c "hardening-check --nocfprotection /usr/bin/qz >/dev/null"
fi
check "the completion registers for qz" \
  bash -c 'source /usr/share/bash-completion/completions/qz && complete -p qz >/dev/null'

dpkg -r qz >/dev/null
installed=no
check "dpkg -r removed the package" sh -c '! dpkg -s qz 2>/dev/null | grep -q "^Status: install ok installed"'
for f in /usr/bin/qz /usr/share/man/man1/qz.1.gz /usr/share/bash-completion/completions/qz \
         /usr/share/doc/qz; do
  check "removed $f" [ ! -e "$f" ]
done

if [ "$failures" -eq 0 ]; then echo "deb round trip: passed"; else echo "deb round trip: $failures failures"; fi
[ "$failures" -eq 0 ]
