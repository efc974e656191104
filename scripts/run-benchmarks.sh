#!/bin/bash
# Runs every speed program of an optimised build, then every comparison script in bench/.
#   scripts/run-benchmarks.sh <build-dir> [name-glob]
# name-glob picks programs and scripts by name (default: all), e.g. 'bench_crc*'.
set -uo pipefail
build=${1:?usage: run-benchmarks.sh <build-dir> [name-glob]}
pick=${2:-*}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for prog in "$build"/bench/bench_*; do
  [ -f "$prog" ] && [ -x "$prog" ] || continue
  # shellcheck disable=SC2053
  [[ $(basename "$prog") == $pick ]] || continue
  echo "== $(basename "$prog")"
  "$prog" || status=1
done
for script in "$root"/bench/*.sh; do
  [ -f "$script" ] || continue
  # shellcheck disable=SC2053
  [[ $(basename "$script") == $pick ]] || continue
  echo "== $(basename "$script")"
  "$script" "$build" || status=1
done
exit $status
