#!/usr/bin/env bash
# Compiles resource scripts of the tree into resource images, the seeds of the targets that read
# them: compile-resource-seeds.sh QNRC SCRIPT... OUTDIR (each image named after its script).
set -euo pipefail
qnrc=$1
shift
out=${*: -1}
for script in "${@:1:$#-1}"; do
  "$qnrc" compile "$script" "$out/$(basename "$script" .qrc).res" >/dev/null
done
