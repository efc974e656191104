#!/bin/bash
# On-access cost of QnWatch against clamd + clamonacc: runs QnOnAccessBench in a mount namespace of
# its own (the tmpfs and the marks stay inside it). Needs root (fanotify permission events, the
# mount, a private QnEngine checking documents through its resident task); skipped otherwise.
#   bench/onaccess.sh <build-dir>          QN_BENCH_NO_PEER=1 leaves clamonacc out,
#                                          QN_BENCH_PLAIN_ONLY=1 measures the plain files alone,
#                                          QN_BENCH_DEFAULT_PACKS=1 runs the resident task with the
#                                          product's default FlagsFile (the executables' pack)
set -euo pipefail
build=${1:?usage: onaccess.sh <build-dir>}
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "onaccess: needs root (fanotify); skipped"
  exit 0
fi
# shellcheck source=bench/clam_peers.sh
. "$here/clam_peers.sh"
clam_install_missing clamav clamav-daemon clamdscan
exec unshare -m --propagation private "$build/bench/QnOnAccessBench" "$build/bin/QnWatch"
