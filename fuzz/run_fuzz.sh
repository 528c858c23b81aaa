#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time. Each target
# first replays its committed corpus (fuzz/corpus/<target>/: the seeds and
# every kept regression input), then mutates until its share of the time is
# up. The targets run side by side, as many at once as there are processors.
# Fails when any target crashes, times out or runs out of memory; the input
# that did it is left in BUILD_DIR/fuzz-run/.
#
# usage: fuzz/run_fuzz.sh BUILD_DIR [SECONDS]
#   SECONDS: the wall time for all targets together (default 60, or
#   HALVO_FUZZ_SECONDS). Longer runs by hand: a larger SECONDS, or run a
#   target yourself (see fuzz/README.md).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS]}" && pwd)
total=${2:-${HALVO_FUZZ_SECONDS:-60}}
work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"

targets=()
for source in "$here"/*.cpp; do
  name=$(basename "$source" .cpp)
  if [[ ! -x $build/fuzz/fuzz_$name ]]; then
    echo "run_fuzz: $build/fuzz/fuzz_$name is missing: build the fuzz build first" >&2
    exit 1
  fi
  if [[ ! -d $here/corpus/$name ]] || [[ -z $(ls -A "$here/corpus/$name") ]]; then
    echo "run_fuzz: fuzz/corpus/$name/ holds no seeds" >&2
    exit 1
  fi
  targets+=("$name")
done

jobs=$(nproc)
waves=$(( (${#targets[@]} + jobs - 1) / jobs ))
seconds=$(( total / waves ))
(( seconds < 5 )) && seconds=5
echo "run_fuzz: ${#targets[@]} targets, ${seconds} s each, up to $jobs at once"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

run_target() {
  local name=$1
  local options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$work/$name-")
  [[ -f $here/$name.dict ]] && options+=(-dict="$here/$name.dict")
  mkdir -p "$work/$name.corpus"
  "$build/fuzz/fuzz_$name" "${options[@]}" "$work/$name.corpus" "$here/corpus/$name" >"$work/$name.log" 2>&1
}

declare -A pids
for name in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs )); do wait -n || true; done
  run_target "$name" &
  pids[$name]=$!
done

failed=()
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name.log")
    echo "run_fuzz: $name: passed, ${runs:-?} inputs"
  else
    failed+=("$name")
  fi
done

for name in "${failed[@]}"; do
  echo "run_fuzz: $name FAILED (log: $work/$name.log); its end:"
  grep -v -E '^#[0-9]+ +(NEW|REDUCE|pulse|INITED|DONE)' "$work/$name.log" | tail -n 60
  ls "$work/$name"-* 2>/dev/null | sed 's/^/run_fuzz: failing input: /'
done
(( ${#failed[@]} == 0 ))
