#!/bin/bash
# Checks the fuzz build: configures the tree with clang and -DQN_FUZZ=ON in BUILD, builds one
# target, and fails unless the libraries it links carry libFuzzer's coverage sections and the target
# fuzzes its seeds. Exits 77 (skipped) without clang.
set -euo pipefail
src=$1
build=$2
command -v clang++ >/dev/null && command -v clang >/dev/null || { echo "clang missing: skipped"; exit 77; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log"; exit 1; }
cmake --build "$build" --target core_ini_fuzz -j "${FUZZ_CHECK_JOBS:-2}" >"$build.build.log" 2>&1 ||
  { tail -50 "$build.build.log"; exit 1; }
status=0
for lib in libQnCore.so libQnPlatformWin.so; do
  # Read whole first: grep -q leaving early would fail the pipe under pipefail.
  sections=$(readelf -S "$build/bin/$lib")
  if grep -q __sancov_cntrs <<<"$sections"; then
    echo "$lib: instrumented"
  else
    echo "$lib: no coverage counters"
    status=1
  fi
done
seeds=$(awk '$1 == "core_ini_fuzz" {print $3}' "$build/fuzz/targets.txt")
# New inputs go to a scratch folder (libFuzzer writes into the first one), never into the seeds.
scratch="$build/fuzz-check-corpus"
rm -rf "$scratch" && mkdir -p "$scratch"
out=$("$build/fuzz/core_ini_fuzz" -runs=2000 -seed=1 "$scratch" "$seeds" 2>&1) || { echo "$out"; exit 1; }
grep -a "DONE" <<<"$out"
exit $status
