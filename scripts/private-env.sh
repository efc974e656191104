# Sourced by the scripts that run the suite from a build tree: the private state of this checkout
# (runtime directory, registry hives, data, log and database folders) under ./var, or under
# $QN_VAR_DIR when set, so it never meets an installed server.
root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
var=${QN_VAR_DIR:-$root/var}
mkdir -p "$var/run" "$var/rw" "$var/log" "$var/dbf" "$var/config"
chmod 0770 "$var/run"

export QUARN32_RUNTIME_DIR="$var/run"
export QUARN32_MACHINE_HIVE="$var/machine.reg"
export QUARN32_USER_HIVE="$var/user.reg"
export XDG_CONFIG_HOME="$var/config"
export Quarn32_RWPath="$var/rw"
export Quarn32_LOGPath="$var/log"
export Quarn32_DBFPath="$var/dbf"
# Port 135 needs root: a private server's endpoint mapper listens on another.
if [ "$(id -u)" -ne 0 ]; then export QUARN32_EPM_PORT=${QUARN32_EPM_PORT:-1135}; fi
export QUARN32_EPM_PORT=${QUARN32_EPM_PORT:-135}
