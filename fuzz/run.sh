#!/usr/bin/env bash
# Runs fuzz targets: each first replays its corpus and its seeds, then fuzzes
# for SECONDS.  Targets run in parallel; the status is non-zero when any
# target found something (its input is kept as WORK/TARGET/finding-*).
#
#   fuzz/run.sh BUILD_DIR WORK SECONDS TARGET...
#
# BUILD_DIR holds the built targets (fuzz/CMakeLists.txt).  WORK keeps one
# corpus per target (WORK/TARGET/corpus, kept between runs), the seeds made
# by make_corpora.py (WORK/seeds, made when missing) and the logs.
# QZ_BINARY, when set, is used by make_corpora.py to make frozen seeds.
set -uo pipefail
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mkdir -p "$2"
work=$(cd "$2" && pwd)
seconds=$3
shift 3

# Scratch directories of the whole-run targets; an interrupted target
# leaves its own behind.
export QZ_FUZZ_TMPDIR=$work/scratch
mkdir -p "$QZ_FUZZ_TMPDIR"

if [ ! -d "$work/seeds" ]; then
  python3 "$fuzz_dir/make_corpora.py" "$work/seeds" ${QZ_BINARY:+"$QZ_BINARY"} >/dev/null || exit 1
fi

# Seeds, dictionary and flags of a target; fork targets keep standard error
# (a child's report is printed there), in-process ones silence the product.
target_kind() {
  case $1 in
    fuzz_qz|fuzz_qz_spill) echo "qz qz -max_len=16384" ;;
    fuzz_frozen) echo "frozen frozen -max_len=16384" ;;
    fuzz_cmdline) echo "cmdline options" ;;
    fuzz_eval) echo "eval eval -close_fd_mask=3" ;;
    fuzz_format) echo "format format -close_fd_mask=3" ;;
    fuzz_regex) echo "regex regex -close_fd_mask=3" ;;
    fuzz_options) echo "options options -close_fd_mask=3" ;;
    *) echo "unknown target $1" >&2; return 1 ;;
  esac
}

run_target() {
  local target=$1 seeds dict flags
  read -r seeds dict flags < <(target_kind "$target") || return 1
  local dir=$work/$target
  mkdir -p "$dir/corpus" "$work/seeds/$seeds"
  local common=(-dict="$fuzz_dir/dict/$dict.dict" -rss_limit_mb=2048 -timeout=60
                -artifact_prefix="$dir/finding-" -print_final_stats=1 $flags)
  # Replay: every kept input and seed once; then fuzz, adding to the corpus.
  "$build/$target" "${common[@]}" -runs=0 "$dir/corpus" "$work/seeds/$seeds" \
    >"$dir/replay.log" 2>&1 || return 1
  "$build/$target" "${common[@]}" -max_total_time="$seconds" "$dir/corpus" "$work/seeds/$seeds" \
    >"$dir/fuzz.log" 2>&1 || return 1
}

pids=()
for target in "$@"; do
  run_target "$target" &
  pids+=($!)
done
status=0
i=0
for target in "$@"; do
  if wait "${pids[$i]}"; then
    line=$(grep -a 'stat::number_of_executed_units' "$work/$target/fuzz.log" | tail -1)
    cov=$(grep -aE '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$work/$target/fuzz.log" | tail -1 |
          grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' )
    echo "$target: ok (${line##*: } runs, $cov)"
  else
    echo "$target: FINDING or failure; see $work/$target/*.log and $work/$target/finding-*"
    status=1
  fi
  i=$((i + 1))
done
exit $status
