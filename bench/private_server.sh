# Sourced by the benchmarks that scan through a running QnEngine, as clamd runs for its peers: a
# private server whose state lies under <work>/q, started as a child of the sourcing script.
#   qn_server_start <bin> <work> [definitions.qdf]   the server up and answering (qn_server_pid)
#   qn_server_stop                                   ends it
# With a definitions file the server's program folder is <work>/ro, holding it and the modules the
# server and QnScan32 load; without one it is the build's.

qn_serving() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' \
    "$QUARN32_RUNTIME_DIR/[quarn32]" 2>/dev/null
}

qn_server_start() {
  local bin=$1 work=$2 defs=${3:-}
  mkdir -p "$work/q/run" "$work/q/rw" "$work/q/log" "$work/q/cfg"
  chmod 0770 "$work/q/run"
  if [ -n "$defs" ]; then
    mkdir -p "$work/ro"
    chmod 0755 "$work/ro"
    cp "$defs" "$work/ro/Quarn32.qdf"
    cp "$bin"/*.so "$work/ro/"
    export Quarn32_ROPath="$work/ro"
  fi
  export QUARN32_RUNTIME_DIR="$work/q/run" Quarn32_RWPath="$work/q/rw"
  export Quarn32_LOGPath="$work/q/log" QUARN32_MACHINE_HIVE="$work/q/machine.reg"
  export QUARN32_USER_HIVE="$work/q/cfg/user.reg" XDG_CONFIG_HOME="$work/q/cfg"
  "$bin/QnEngine" >"$work/q/server.out" 2>&1 &
  qn_server_pid=$!
  for _ in $(seq 600); do
    qn_serving && return 0
    sleep 0.1
  done
  echo "the private server did not answer; see $work/q/server.out" >&2
  return 1
}

qn_server_stop() {
  [ -n "${qn_server_pid:-}" ] && kill -TERM "$qn_server_pid" 2>/dev/null &&
    wait "$qn_server_pid" 2>/dev/null
  qn_server_pid=
}
