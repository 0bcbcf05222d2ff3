#!/usr/bin/env bash
# Runs fuzz targets: each first replays its corpus and its seeds, then fuzzes
# for SECONDS.  Targets run in parallel; the status is non-zero when any
# target found something (its input is kept as WORK/TARGET/finding-*) or
# failed otherwise, and then each failed target's report follows the
# summary: how its fuzzer ended, the harness's messages, the tail of its logs
# and the inputs it kept, in base64.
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
# Fork targets bound each child's processor and wall time themselves
# (whole_run.cc), so libFuzzer's own limit, which is wall time, only has to
# catch a harness that hangs; on a busy machine 60 s of wall time can pass
# while their children wait for a processor.
target_kind() {
  case $1 in
    fuzz_qz|fuzz_qz_spill) echo "qz qz -max_len=16384 -timeout=600" ;;
    fuzz_frozen) echo "frozen frozen -max_len=16384 -timeout=600" ;;
    fuzz_cmdline) echo "cmdline options -timeout=600" ;;
    fuzz_eval) echo "eval eval -close_fd_mask=3 -timeout=60" ;;
    fuzz_format) echo "format format -close_fd_mask=3 -timeout=60" ;;
    fuzz_regex) echo "regex regex -close_fd_mask=3 -timeout=60" ;;
    fuzz_options) echo "options options -close_fd_mask=3 -timeout=60" ;;
    *) echo "unknown target $1" >&2; return 1 ;;
  esac
}

# Writes "PHASE STATUS" to WORK/TARGET/status: the phase that failed
# (replay or fuzz) or "done 0".
run_target() {
  local target=$1 kind seeds dict flags
  local dir=$work/$target
  mkdir -p "$dir"
  rm -f "$dir/status" "$dir/replay.log" "$dir/fuzz.log"
  if ! kind=$(target_kind "$target" 2>&1); then
    echo "$kind" >"$dir/replay.log"
    echo "set-up 2" >"$dir/status"
    return 1
  fi
  read -r seeds dict flags <<<"$kind"
  mkdir -p "$dir/corpus" "$work/seeds/$seeds"
  local common=(-dict="$fuzz_dir/dict/$dict.dict" -rss_limit_mb=2048
                -artifact_prefix="$dir/finding-" -print_final_stats=1 $flags)
  # Replay: every kept input and seed once; then fuzz, adding to the corpus.
  local status=0
  "$build/$target" "${common[@]}" -runs=0 "$dir/corpus" "$work/seeds/$seeds" \
    >"$dir/replay.log" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "replay $status" >"$dir/status"
    return 1
  fi
  "$build/$target" "${common[@]}" -max_total_time="$seconds" "$dir/corpus" "$work/seeds/$seeds" \
    >"$dir/fuzz.log" 2>&1 || status=$?
  echo "$([ "$status" = 0 ] && echo done || echo fuzz) $status" >"$dir/status"
  [ "$status" = 0 ]
}

# What an exit status of a fuzzer means.
describe_status() {
  local status=$1
  case $status in
    1|77) echo "status $status: libFuzzer stopped at a finding or an error (see its log)" ;;
    3) echo "status 3: failure of the harness, not a finding (its message is below)" ;;
    70) echo "status 70: libFuzzer's time limit for one input" ;;
    *)
      if [ "$status" -gt 128 ]; then
        local name
        name=$(kill -l "$((status - 128))" 2>/dev/null || echo "?")
        echo "status $status: killed by signal $((status - 128)) (SIG$name), with no report of its own"
      else
        echo "status $status"
      fi ;;
  esac
}

# Everything there is about a failed target: the harness's messages, the
# tail of each log whatever it holds, and each input it kept, in base64.
report_failure() {
  local target=$1 dir=$work/$1 phase status
  read -r phase status <"$dir/status" 2>/dev/null || { phase=unknown; status=?; }
  echo "==== $target failed in its $phase: $(describe_status "$status")"
  local log
  for log in replay fuzz; do
    if [ ! -f "$dir/$log.log" ]; then
      echo "---- $target/$log.log: not written"
      continue
    fi
    if grep -aq -e '^fuzz harness:' -e '^==== ' "$dir/$log.log"; then
      echo "---- $target/$log.log: the harness's messages"
      grep -a -e '^fuzz harness:' -e '^==== qz fuzz finding:' -e '^==== arguments:' \
        "$dir/$log.log" | tail -n 20
    fi
    echo "---- $target/$log.log: last 50 lines ($(wc -l <"$dir/$log.log") in all)"
    grep -a -v 'NEW_FUNC' "$dir/$log.log" | tail -n 50
  done
  local finding found=0
  for finding in "$dir"/finding-*; do
    [ -f "$finding" ] || continue
    found=1
    echo "---- $target kept $(basename "$finding") ($(wc -c <"$finding") bytes), in base64:"
    base64 -w 0 "$finding"
    echo
  done
  [ "$found" = 1 ] || echo "---- $target kept no input"
}

pids=()
for target in "$@"; do
  run_target "$target" &
  pids+=($!)
done
status=0
failed=()
i=0
for target in "$@"; do
  if wait "${pids[$i]}"; then
    line=$(grep -a 'stat::number_of_executed_units' "$work/$target/fuzz.log" | tail -1)
    cov=$(grep -aE '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$work/$target/fuzz.log" | tail -1 |
          grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' )
    echo "$target: ok (${line##*: } runs, $cov)"
  else
    echo "$target: FAILED; the report follows"
    failed+=("$target")
    status=1
  fi
  i=$((i + 1))
done
for target in ${failed[@]+"${failed[@]}"}; do
  report_failure "$target"
done
exit $status
