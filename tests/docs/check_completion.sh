#!/usr/bin/env bash
# The bash completion offers every long option of `qz --help`, the debug flag
# letters after -d and --debug=, file names for operands and for -F, -R and
# --debugfile=, directories for -I, and nothing after options that take a name.
#
#   check_completion.sh QZ_BINARY COMPLETION_SCRIPT
set -uo pipefail
qz=$(realpath "$1") script=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && mkdir lib && touch main.qz state.qzf
source "$script"
compopt() { :; }  # only valid while readline completes; the options do not matter here

failures=0
# complete WORD... : the completions of the last word, sorted, one per line.
complete_words() {
  COMP_WORDS=(qz "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _qz
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # expect "WORDS" "EXPECTED (one per line)"
  local got
  read -ra words <<<"$1"
  [[ $1 == *" " ]] && words+=("")  # a trailing blank: complete an empty word
  got=$(complete_words "${words[@]}")
  if [ "$got" != "$2" ]; then
    printf 'qz %s<TAB>\n  expected: %s\n  actual:   %s\n' "$1" "$(echo $2)" "$(echo $got)"
    failures=$((failures + 1))
  fi
}

expect "--deb" $'--debug\n--debug=\n--debugfile='
expect "--fr" "--freeze-state="
expect "-d" $'-dV\n-da\n-dc\n-de\n-df\n-di\n-dl\n-dp\n-dq\n-dt\n-dx'
expect "-dacefilpqt" $'-dacefilpqtV\n-dacefilpqtx'
expect "--debug = aeq" $'aeqV\naeqc\naeqf\naeqi\naeql\naeqp\naeqt\naeqx'
expect "-F " $'lib\nmain.qz\nstate.qzf'
expect "-R st" "state.qzf"
expect "-Rst" "-Rstate.qzf"
expect "--debugfile = m" "main.qz"
expect "--reload-state st" "state.qzf"
expect "-I " "lib"
expect "-D " ""
expect "--trace " ""
expect "ma" "main.qz"
expect "-s " $'lib\nmain.qz\nstate.qzf'

# Every long option of --help is offered (with "=" when it takes a value).
offered=$(complete_words -- | sed 's/=$//' | sort -u)
for option in $("$qz" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qxF -- "$option" <<<"$offered" || {
    echo "--help lists $option, the completion does not offer it"
    failures=$((failures + 1))
  }
done

echo "completion: $failures failures"
[ "$failures" -eq 0 ]
