#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a working qz, its manual page
# (rendered by man without warnings), the documentation and the completion.
#
#   check_install.sh CMAKE BUILD_DIR SOURCE_DIR   (status 77: man is missing)
set -uo pipefail
cmake=$1 build=$2 source=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "$*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
# The manual page and the changelog are compressed where gzip is there.
page=share/man/man1/qz.1.gz changelog=share/doc/qz/changelog.gz
if ! command -v gzip >/dev/null; then page=share/man/man1/qz.1 changelog=share/doc/qz/changelog; fi
for f in bin/qz "$page" share/bash-completion/completions/qz \
         share/doc/qz/README.md share/doc/qz/guide.md share/doc/qz/NEWS "$changelog" \
         share/doc/qz/copyright share/doc/qz/examples/README.md; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
grep -q '^License: MIT$' "$prefix/share/doc/qz/copyright" || fail "the copyright file names no licence"
for dir in "$source"/examples/*/; do
  name=$(basename "$dir")
  [ -f "$prefix/share/doc/qz/examples/$name/README.md" ] || fail "example not installed: $name"
done
[ -x "$prefix/bin/qz" ] || fail "bin/qz is not executable"

out=$(cd / && printf 'define(`answer'"'"', `eval(6 * 7)'"'"')answer\n' | "$prefix/bin/qz" 2>&1)
[ "$out" = 42 ] || fail "installed qz: expected 42, got: $out"
version=$("$prefix/bin/qz" --version | head -n 1)
[ "$version" = "qz (ZYN QZ) $(head -n 1 "$source/VERSION")" ] || fail "installed version: $version"
zcat -f "$prefix/$page" | grep -q "^\.TH QZ 1 .*\"qz $(head -n 1 "$source/VERSION")\"" \
  || fail "the manual page does not carry the version"

if ! command -v man >/dev/null; then
  echo "man is not installed: the rendering is not checked"
  # QZ_REQUIRE_DOC_TOOLS (set by .ci/run) turns the missing tool into a failure.
  [ "$failures" -eq 0 ] && [ -z "${QZ_REQUIRE_DOC_TOOLS:-}" ] && exit 77
  exit 1
fi
warnings=$(MANWIDTH=80 man --warnings=w -l "$prefix/$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man -l warns: $warnings"
rendered=$(MANWIDTH=80 man -l "$prefix/$page" 2>/dev/null)
grep -q 'qz - text macro processor' <<<"$rendered" || fail "man -l: no NAME line"
grep -q 'EXIT STATUS' <<<"$rendered" || fail "man -l: no EXIT STATUS section"

[ "$failures" -eq 0 ] && echo "install: all files in place, qz runs, man renders"
[ "$failures" -eq 0 ]
