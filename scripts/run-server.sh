#!/usr/bin/env bash
# Runs a private scanning server from a build tree: its own runtime directory, registry hives and
# folders under ./var, so it never meets an installed server. Ctrl-C stops it in order.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/private-env.sh"

echo "QnEngine: runtime $QUARN32_RUNTIME_DIR, data $Quarn32_RWPath, logs $Quarn32_LOGPath"
echo "QnEngine: press Ctrl-C to stop"
# The file operations queued for the next start first, as the service does.
"$root/$build/bin/QnEngine" /PendingFileOps || echo "QnEngine: queued file operations: exit code $?"
exec "$root/$build/bin/QnEngine"
