#!/bin/bash
# Builds the two test trees and runs every test of each (make test): REL_BUILD optimised without
# the sanitizers, BUILD with them. Both trees must be configured.
#   test-trees.sh BUILD REL_BUILD      (JOBS: compile jobs, default the cores; TEST_JOBS: ctest's)
# The optimised tree builds first. Its tests mostly wait (on servers, displays and time-outs), so
# the sanitizer tree builds beside them at low priority: it takes the time they leave idle, and
# they keep their speed. The sanitizer tree's tests run last, on the whole machine. Its build's
# output goes to a log of its own, shown when that build fails. Every phase runs even when an
# earlier one failed; the exit code says whether all passed.
set -uo pipefail
build=${1:?usage: test-trees.sh BUILD REL_BUILD}
rel=${2:?usage: test-trees.sh BUILD REL_BUILD}
jobs=${JOBS:-$(nproc)}
test_jobs=${TEST_JOBS:-$((jobs + 2))}
log=$build/test-trees-build.log
failed=()
# The builds' compilers and linkers take their heaps in huge pages where the kernel leaves that to
# each program: page faults are costly in a virtual machine, and clang takes a fifth less time so.
# Not the tests: some bound their resident memory.
thp=GLIBC_TUNABLES=${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1

env "$thp" cmake --build "$rel" -j "$jobs" || failed+=("optimised tree's build")

# In a process group of its own (job control), so that its compilers stop with it: Ctrl-C or a
# failure here must not leave it running. Not in a session of its own: the scheduler shares the
# machine equally between sessions, whatever their niceness.
echo "test-trees: the sanitizer tree builds meanwhile (output: $log)"
set -m
nice -n 10 env "$thp" cmake --build "$build" -j "$jobs" >"$log" 2>&1 &
san=$!
set +m
trap 'kill -- -$san 2>/dev/null' EXIT

if ((${#failed[@]} == 0)); then
  ctest --test-dir "$rel" --output-on-failure -j "$test_jobs" || failed+=("optimised tree's tests")
fi

echo "test-trees: waiting for the sanitizer tree's build"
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
