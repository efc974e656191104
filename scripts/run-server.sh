#!/usr/bin/env bash
# Runs a private scanning server from a build tree: its own runtime directory, registry hives and
# folders under ./var, so it never meets an installed server. Ctrl-C stops it in order.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
var="$root/var"
mkdir -p "$var/run" "$var/rw" "$var/log" "$var/dbf" "$var/config"
chmod 0770 "$var/run"

export QUARN32_RUNTIME_DIR="$var/run"
export QUARN32_MACHINE_HIVE="$var/machine.reg"
export QUARN32_USER_HIVE="$var/user.reg"
export XDG_CONFIG_HOME="$var/config"
export Quarn32_RWPath="$var/rw"
export Quarn32_LOGPath="$var/log"
export Quarn32_DBFPath="$var/dbf"

echo "QnEngine: runtime $QUARN32_RUNTIME_DIR, data $Quarn32_RWPath, logs $Quarn32_LOGPath"
echo "QnEngine: press Ctrl-C to stop"
exec "$root/$build/bin/QnEngine"
