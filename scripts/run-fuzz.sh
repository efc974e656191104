#!/bin/bash
# Runs every fuzz target of an instrumented build (make fuzz) for FUZZ_SECONDS each (default 60),
# FUZZ_JOBS targets at once (default: the machine's cores). Names after the build folder pick some
# targets only. Grown corpora and findings stay in FUZZ_WORK (default
# ${XDG_CACHE_HOME:-~/.cache}/quarn32-fuzz), outside the tree: the seed folders are only read.
# Exits non-zero when any target found a crash, leak, time-out or memory blow-up, naming the
# reproducer; replay one with `build-fuzz/fuzz/<target> <file>`.
set -euo pipefail
build=${1:-build-fuzz}
shift || true
list="$build/fuzz/targets.txt"
[ -f "$list" ] || { echo "run-fuzz: $list missing; configure with -DQN_FUZZ=ON first" >&2; exit 2; }
export FUZZ_SECONDS=${FUZZ_SECONDS:-60}
# Absolute: a target may change its working folder (the scanner writes reports there).
export FUZZ_WORK=$(realpath -m "${FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/quarn32-fuzz}")
export FUZZ_BIN="$build/fuzz"
jobs=${FUZZ_JOBS:-$(nproc)}

# One line of targets.txt: the target, its leak suppressions file (- for none) and its seed folders.
run_one() {
  local name=$1 supp=$2
  shift 2
  local corpus="$FUZZ_WORK/corpus/$name" found="$FUZZ_WORK/findings/$name" log="$FUZZ_WORK/logs/$name.log"
  mkdir -p "$corpus" "$found" "$FUZZ_WORK/logs"
  if [ "$supp" != - ]; then export LSAN_OPTIONS="suppressions=$supp"; else unset LSAN_OPTIONS; fi
  if "$FUZZ_BIN/$name" -max_total_time="$FUZZ_SECONDS" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$found/" "$corpus" "$@" >"$log" 2>&1; then
    local runs cov
    runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
    cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "fuzz: $name clean: ${runs:-?} runs, $cov"
  else
    local repro
    repro=$(grep -a -o "Test unit written to .*" "$log" | sed 's/Test unit written to //' | tail -1)
    echo "fuzz: $name FOUND a fault: reproducer ${repro:-in $found}, log $log"
    return 1
  fi
}
export -f run_one

selected=$(if [ $# -gt 0 ]; then grep -E "^($(IFS='|'; echo "$*")) " "$list"; else cat "$list"; fi)
[ -n "$selected" ] || { echo "run-fuzz: no such target" >&2; exit 2; }
count=$(wc -l <<<"$selected")
echo "run-fuzz: $count targets, $FUZZ_SECONDS s each, $jobs at once; corpora in $FUZZ_WORK"
if xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <<<"$selected"; then
  echo "run-fuzz: $count passed, 0 failed"
else
  echo "run-fuzz: some targets found faults (see FOUND above)"
  exit 1
fi
