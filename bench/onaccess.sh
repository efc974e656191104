#!/bin/bash
# On-access cost of QnWatch against clamd + clamonacc: runs QnOnAccessBench as root in a mount
# namespace of its own (the tmpfs and the marks stay inside it).
#   bench/onaccess.sh <build-dir>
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
