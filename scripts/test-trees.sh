#!/usr/bin/env bash
# Builds the two test trees and runs every test of each (make test): REL_BUILD optimised without
# the sanitizers, BUILD with them. Both trees must be configured.
#   test-trees.sh BUILD REL_BUILD      (JOBS: compile jobs, default the cores; TEST_JOBS: ctest's)
# The sanitizer tree builds at low priority from the start, beside the optimised tree's build and
# then its tests: it takes only the time they leave idle (link tails, tests waiting on servers,
# displays and time-outs), so on a larger machine no core waits, while the tests beside it keep
# their speed. Its tests run last, on the whole machine. Its build's output goes to a log of its
# own, shown when the build fails. Every phase runs even when an earlier one failed; the exit code
# says whether all passed.
set -uo pipefail
build=${1:?usage: test-trees.sh BUILD REL_BUILD}
rel=${2:?usage: test-trees.sh BUILD REL_BUILD}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((jobs * 2))}
log=$build/test-trees-build.log

# In a session of its own, so that its compilers can be stopped with it: Ctrl-C or a failure here
# must not leave the background build running.
setsid nice -n 10 cmake --build "$build" -j "$jobs" >"$log" 2>&1 &
san=$!
trap 'kill -- -$san 2>/dev/null' EXIT

failed=()
if cmake --build "$rel" -j "$jobs"; then
  ctest --test-dir "$rel" --output-on-failure -j "$test_jobs" || failed+=("optimised tree's tests")
else
  failed+=("optimised tree's build")
fi

echo "test-trees: waiting for the sanitizer tree's build ($log)"
if wait "$san"; then
  tail -n 1 "$log"
  ctest --test-dir "$build" --output-on-failure -j "$test_jobs" || failed+=("sanitizer tree's tests")
else
  grep -A 30 '^FAILED: ' "$log" | head -n 200
  tail -n 5 "$log"
  failed+=("sanitizer tree's build (log: $log)")
fi
trap - EXIT

if ((${#failed[@]})); then
  printf 'test-trees: failed: %s\n' "${failed[@]}"
  exit 1
fi
echo "test-trees: both trees built and every test passed"
