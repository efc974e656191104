#!/bin/bash
# Builds only the named targets of a build tree, quietly, configuring the tree first when it has
# not been (afterwards the build itself configures again when a CMakeLists.txt changed): cmake's
# output goes to TREE/build-programs.log, which is shown only when a step fails.
#   build-programs.sh TREE TARGET...     (cmake's configure options in $QN_CONFIG)
set -uo pipefail

usage="usage: build-programs.sh TREE TARGET..."
tree=${1:?$usage}
shift
[ $# -gt 0 ] || { echo "$usage" >&2; exit 2; }
mkdir -p "$tree"
log="$tree/build-programs.log"
echo "building $* in $tree (output in $log)"
configure=(true)
# shellcheck disable=SC2086
[ -f "$tree/build.ninja" ] || configure=(cmake -S . -B "$tree" ${QN_CONFIG:-})
if ! { "${configure[@]}" && cmake --build "$tree" -j "${JOBS:-$(nproc)}" --target "$@"; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-programs: the build failed (output above, also in $log)" >&2
  exit 1
fi
