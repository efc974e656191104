#!/bin/bash
# Runs a private scanning server from a build tree: its own runtime directory, registry hives and
# folders under ./var, so it never meets an installed server. Says where it listens; Ctrl-C stops
# it in order.
set -euo pipefail

build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/private-env.sh"

ini="$Quarn32_RWPath/Quarn32.ini"
tcp_on() { [ -f "$ini" ] && grep -qiE '^[[:space:]]*UseIPProtocol[[:space:]]*=[[:space:]]*1' "$ini"; }

# The local users this server lets in: the members of [Server] LocalUsersGroup, "quarn32" unless the
# settings name another; made here when root runs it, as the installation's post-install step does.
group=quarn32
if [ -f "$ini" ]; then
  set_group=$(sed -n 's/^[[:space:]]*LocalUsersGroup[[:space:]]*=[[:space:]]*//Ip' "$ini" | tr -d '\r' | head -n1)
  [ -n "$set_group" ] && group=$set_group
fi
if ! getent group "$group" >/dev/null && [ "$(id -u)" -eq 0 ]; then
  groupadd --system "$group" || echo "QnEngine: cannot make the group $group"
fi
if ! { [ -f "$ini" ] && grep -qiE '^[[:space:]]*LocalUsersGroup[[:space:]]*=' "$ini"; }; then
  if [ -f "$ini" ] && grep -qiE '^\[Server\]' "$ini"; then
    sed -i "0,/^\[[Ss][Ee][Rr][Vv][Ee][Rr]\]/s//&\r\nLocalUsersGroup=$group/" "$ini"
  else
    printf '[Server]\r\nLocalUsersGroup=%s\r\n' "$group" >>"$ini"
  fi
fi

echo "QnEngine: runtime $QUARN32_RUNTIME_DIR, data $Quarn32_RWPath, logs $Quarn32_LOGPath"
echo "QnEngine: local users of group $group reach it (with QUARN32_RUNTIME_DIR=$QUARN32_RUNTIME_DIR)"
# The file operations queued for the next start first, as the service does.
"$root/$build/bin/QnEngine" /PendingFileOps || {
  status=$?
  # 128: a server runs on this data already, which QnEngine has said.
  [ "$status" -eq 128 ] && exit "$status"
  echo "QnEngine: queued file operations: exit code $status"
}
"$root/$build/bin/QnEngine" &
pid=$!
trap 'kill -INT "$pid" 2>/dev/null || true' INT TERM

# Where it listens, once it does: the local endpoint, and with TCP on the server's dynamic port and
# the endpoint mapper's.
socket="$QUARN32_RUNTIME_DIR/[quarn32]"
for _ in $(seq 1 100); do
  [ -S "$socket" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
# Another server's endpoint is no sign of this one: one that ended at once has said why.
if ! kill -0 "$pid" 2>/dev/null; then
  status=0
  wait "$pid" || status=$?
  echo "QnEngine: the server ended at once (exit code $status); nothing was started" >&2
  exit "$status"
fi
if [ -S "$socket" ]; then
  echo "QnEngine: local endpoint $socket"
  if tcp_on; then
    ports=""
    for _ in $(seq 1 50); do
      ports=$(ss -Hltnp 2>/dev/null | grep "pid=$pid," | awk '{print $4}' | sed 's/.*://' |
        grep -vx "$QUARN32_EPM_PORT" | sort -un | paste -sd' ' || true)
      [ -n "$ports" ] && break
      sleep 0.1
    done
    echo "QnEngine: TCP port ${ports:-(not listening: see $Quarn32_LOGPath/LastInit.log)}," \
      "endpoint mapper port $QUARN32_EPM_PORT"
  else
    echo "QnEngine: TCP is off; to turn it on, put UseIPProtocol=1 and UseIPProtocolAuto=1 under"
    echo "          [Server] in $ini and run again"
  fi
fi
echo "QnEngine: press Ctrl-C to stop"
status=0
wait "$pid" || status=$?
# A Ctrl-C interrupts the first wait; the server then stops in order.
if kill -0 "$pid" 2>/dev/null; then wait "$pid" || status=$?; fi
exit "$status"
