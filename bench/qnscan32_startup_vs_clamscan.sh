#!/bin/bash
# The start-up cost of one scan: QnScan32 on a folder of one small file, from its start to its
# exit code (connection, definitions, task, the run's end, summary), with the scanning server
# already running, against clamscan on the same folder with one EICAR signature. Prints the mean
# of several runs of each and QnScan32's ratio to clamscan.
#   bench/qnscan32_startup_vs_clamscan.sh [build-dir] [runs]
# build-dir defaults to build-bench (Release, no sanitizers).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd)
runs=${2:-5}

. "$here/clam_peers.sh"
. "$here/private_server.sh"
clam_install_missing clamav

cmake --build "$build" --target QnScan32 QnEngine QnLangEn QnLangSC QnUnpack qn_definitions >/dev/null
bin=$build/bin

work=$(mktemp -d /tmp/qn_startup_bench.XXXXXX)
cleanup() {
  qn_server_stop
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/data"
echo "MZ a small harmless program" >"$work/data/one.com"
eicar_hex=$(printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-''ANTIVIRUS-TEST-FILE!$H+H*' |
  od -An -tx1 | tr -d ' \n')
echo "Eicar-Test-Signature:0:*:$eicar_hex" >"$work/eicar.ndb"

[ "$(id -u)" -ne 0 ] && export QUARN32_EPM_PORT=${QUARN32_EPM_PORT:-1135}
qn_server_start "$bin" "$work"

mean() {  # mean seconds of $runs runs of the command
  local t0 t1 total=0
  "$@" >/dev/null 2>&1 || true  # one unmeasured run
  for _ in $(seq "$runs"); do
    t0=$(clam_now)
    "$@" >/dev/null 2>&1 </dev/null || true
    t1=$(clam_now)
    total=$(echo "$total + $t1 - $t0" | bc)
  done
  echo "scale=3; $total / $runs" | bc
}

ours=$(mean "$bin/QnScan32" -S -A "$work/data")
theirs=$(mean clamscan --no-summary -d "$work/eicar.ndb" "$work/data")
echo "one-file scan, mean of $runs runs: QnScan32 ${ours} s, clamscan ${theirs} s," \
  "ratio $(echo "scale=2; $ours / $theirs" | bc)"
