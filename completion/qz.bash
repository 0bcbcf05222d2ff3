# bash completion for qz: options, debug flag letters, and file names for the
# operands and for the options that take a file.

_qz_flags() {  # $1: text before the flags, $2: the flags typed so far
  local letter all=acefilpqtxV
  COMPREPLY=()
  for ((i = 0; i < ${#all}; i++)); do
    letter=${all:i:1}
    [[ $2 == *"$letter"* ]] || COMPREPLY+=("$1$2$letter")
  done
  compopt -o nospace 2>/dev/null
}

_qz_files() {  # $1: prefix kept in front of the name, $2: the name so far
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -P "$1" -- "$2")
}

_qz() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev= option=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # With "=" among the word breaks, "--name=value" arrives as three words.
  if [[ $cur == = ]]; then
    option=$prev cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  else
    case $prev in
      -[BDFHILNRSTUWlot] | --arglength | --define | --diversions | --error-output | \
        --freeze-state | --hashsize | --include | --nesting-limit | --reload-state | \
        --trace | --undefine | --word-regexp | --debugfile)
        option=$prev ;;
    esac
  fi

  case $option in
    -F | -R | -o | --freeze-state | --reload-state | --debugfile | --error-output)
      _qz_files "" "$cur"; return 0 ;;
    -I | --include)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return 0 ;;
    --debug)
      _qz_flags "" "$cur"; return 0 ;;
    ?*)
      COMPREPLY=(); return 0 ;;  # a name, a number or a pattern
  esac

  local long="--arglength= --debug --debug= --debugfile= --define= --fatal-warnings
    --freeze-state= --hashsize= --help --include= --interactive --nesting-limit=
    --prefix-builtins --quiet --reload-state= --silent --synclines --trace=
    --traditional --undefine= --version --warn-macro-sequence
    --warn-macro-sequence= --word-regexp= --zyn"
  local short="-D -E -F -G -H -I -L -P -Q -R -U -W -d -g -i -l -s -t"
  case $cur in
    -d*) _qz_flags -d "${cur#-d}" ;;
    -[FRo]?*) _qz_files "${cur:0:2}" "${cur:2}" ;;
    -I?*)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -P -I -- "${cur:2}") ;;
    --*)
      mapfile -t COMPREPLY < <(compgen -W "$long" -- "$cur")
      [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null ;;
    -*) mapfile -t COMPREPLY < <(compgen -W "$short $long" -- "$cur") ;;
    *) _qz_files "" "$cur" ;;
  esac
  return 0
}
complete -F _qz qz
