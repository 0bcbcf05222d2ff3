#!/usr/bin/env bash
# Every long option that `qz --help` lists and every builtin and predefined
# macro that qz starts with must have its entry in the manual page and in the
# reference of the user guide, so that a new one cannot go undocumented.
#
#   check_reference.sh QZ_BINARY MANUAL_PAGE GUIDE
set -uo pipefail
qz=$1 manual=$2 guide=$3
failures=0
missing() {
  echo "$1: no entry for $2"
  failures=$((failures + 1))
}

options=$("$qz" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
# dumpdef lists every definition on standard error: "name:<TAB>value".  The
# traditional mode adds its own name of a predefined macro.
definitions=$( { echo dumpdef | "$qz" 2>&1 >/dev/null
                 echo dumpdef | "$qz" -G 2>&1 >/dev/null; } | sort -u)
builtins=$(printf '%s\n' "$definitions" | sed -n 's/^\([^:]*\):\t<[^>]*>$/\1/p')
predefined=$(printf '%s\n' "$definitions" | sed -n 's/^\([^:]*\):\t[^<]*$/\1/p')
# Guard against a change of those outputs that would leave nothing to check.
[ "$(printf '%s\n' "$options" | wc -l)" -ge 20 ] || { echo "too few options in --help"; exit 1; }
[ "$(printf '%s\n' "$builtins" | wc -l)" -ge 45 ] || { echo "too few builtins from dumpdef"; exit 1; }
[ -n "$predefined" ] || { echo "no predefined macros from dumpdef"; exit 1; }

# The page as plain words: "\-" is a hyphen, font changes are dropped.
page=$(sed 's/\\-/-/g; s/\\f[BIRP]//g' "$manual")
# Its builtin entries: the first word of a bold line after .TP in BUILTINS.
entries=$(printf '%s\n' "$page" | awk '
  /^\.SH / { in_builtins = ($2 == "BUILTINS") }
  in_builtins && prev == ".TP" && /^\.B[IR]? / { w = $2; gsub(/"/, "", w); sub(/[([ ].*/, "", w); print w }
  { prev = $0 }')
builtin_section=$(printf '%s\n' "$page" | awk '/^\.SH / { b = ($2 == "BUILTINS") } b')
# The guide's reference headings: "### `name(...)`".
headings=$(sed -n 's/^###* `\([^`([ ]*\).*/\1/p' "$guide")

for option in $options; do
  grep -qE -- "${option}([^a-z-]|\$)" <<<"$page" || missing "$manual" "$option"
  grep -qE -- "${option}([^a-z-]|\$)" "$guide" || missing "$guide" "$option"
done
for name in $builtins; do
  grep -qxF -- "$name" <<<"$entries" || missing "$manual" "builtin $name"
  grep -qxF -- "$name" <<<"$headings" || missing "$guide" "builtin $name"
done
for name in $predefined; do
  grep -qw -- "$name" <<<"$builtin_section" || missing "$manual" "macro $name"
  grep -qF -- "\`$name\`" "$guide" || missing "$guide" "macro $name"
done

echo "reference: $(printf '%s\n' $options | wc -l) options, $(printf '%s\n' $builtins | wc -l) builtins, $(printf '%s\n' $predefined | wc -l) predefined macros; $failures missing"
[ "$failures" -eq 0 ]
