#!/usr/bin/env bash
# Checks every #include "..." under src/ against the allowed dependencies in
# tools/layers.txt: an include of another module's header must be listed
# there, and a module may only list modules above it in that file, so the
# modules form layers without cycles.
#
#   tools/check_layers.sh [SOURCE_ROOT]      default: the repository holding it
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
table=$root/tools/layers.txt
src=$root/src

names=()        # module names, lowest layer first
declare -A patterns allowed position
errors=0
fail() {
  echo "check_layers: $*" >&2
  errors=$((errors + 1))
}

n=0
while read -r module globs deps; do
  [[ -z $module || $module == \#* ]] && continue
  [[ -n ${position[$module]+x} ]] && fail "$table: module $module listed twice"
  position[$module]=$n
  names+=("$module")
  patterns[$module]=${globs//,/ }
  [[ $deps == - ]] && deps=
  allowed[$module]=" $deps "
  for d in $deps; do
    # Only a module listed earlier: no arrow can point back up.
    [[ -n ${position[$d]+x} && ${position[$d]} -lt $n ]] ||
      fail "$table: $module may use only modules listed before it, not $d"
  done
  n=$((n + 1))
done <"$table"

# The module of a path relative to src/: the first line whose pattern matches.
module_of() {
  local m p
  for m in "${names[@]}"; do
    for p in ${patterns[$m]}; do
      # shellcheck disable=SC2053  # the pattern is a glob on purpose
      [[ $1 == $p ]] && { echo "$m"; return; }
    done
  done
}

checked=0
while IFS= read -r file; do
  rel=${file#"$src"/}
  from=$(module_of "$rel")
  if [[ -z $from ]]; then
    fail "src/$rel belongs to no module of $table"
    continue
  fi
  while IFS=: read -r line header; do
    target=$(module_of "$header")
    if [[ ! -f $src/$header || -z $target ]]; then
      fail "src/$rel:$line: includes \"$header\", which is no header of a module"
    elif [[ $target != "$from" && ${allowed[$from]} != *" $target "* ]]; then
      fail "src/$rel:$line: $from may not include $target (\"$header\"); see $table"
    fi
    checked=$((checked + 1))
  done < <(awk '/^[[:space:]]*#[[:space:]]*include[[:space:]]*"/ {
                 h = $0; sub(/^[^"]*"/, "", h); sub(/".*/, "", h); print FNR ":" h }' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cc' \) | sort)

if [ "$errors" -gt 0 ]; then
  echo "check_layers: $errors problem(s)" >&2
  exit 1
fi
echo "check_layers: ${#names[@]} modules, $checked includes, all allowed"
