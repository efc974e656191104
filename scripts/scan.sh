#!/bin/bash
# Scans a folder with QnScan32 through this checkout's private scanning server (state under ./var,
# as `make run` keeps it): the one that runs already, else one started here for the scan and
# stopped after it. QnScan32 prints one line per finding, progress on long scans and a summary;
# this script adds its exit code and ends with it.
#   scan.sh BUILD DIR [QnScan32 options]    (BUILD: the build tree, relative to the checkout)
set -uo pipefail

usage="usage: scan.sh BUILD DIR [QnScan32 options]"
build=${1:?$usage}
dir=${2:?$usage}
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) bin="$build/bin" ;; *) bin="$root/$build/bin" ;; esac
# Its own failures end with QnScan32's codes for the same: 4 for a target that is not there, 255
# for a server that cannot be reached (3 would read as "an action left infected objects").
if [ ! -e "$dir" ]; then
  echo "scan: $dir does not exist" >&2
  exit 4
fi
. "$root/scripts/private-env.sh"

# A server runs for this state when its local endpoint takes a connection. The system's Python,
# not whatever a version manager puts first on PATH: that may cost seconds a call.
serving() {
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' \
    "$QUARN32_RUNTIME_DIR/[quarn32]" 2>/dev/null
}
started=0
if serving; then
  echo "scan: using the scanning server that runs for $var"
else
  # The file operations queued for the next start first, as the service does.
  "$bin/QnEngine" /PendingFileOps >>"$var/log/QnEngine.out" 2>&1
  # In a session of its own: Ctrl-C on the terminal stops the scan, which QnScan32 ends in order
  # (its summary, exit code 4), rather than killing the server under it; the trap stops it.
  setsid "$bin/QnEngine" >>"$var/log/QnEngine.out" 2>&1 &
  server=$!
  started=1
  for _ in $(seq 600); do
    serving && break
    if ! kill -0 "$server" 2>/dev/null; then
      wait "$server"
      echo "scan: the scanning server did not start (exit code $?); see $var/log" >&2
      exit 255
    fi
    sleep 0.1
  done
fi
stop() {
  if [ "$started" = 1 ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
}
trap stop EXIT

# A folder scan as one expects on Linux: no memory, every file type, inside archives, mail and
# packed programs, every file read whole (-X: not only the windows QnScan32 reads by default);
# plain lines whatever the output is. Findings are reported, not acted on, unless options ask for
# actions.
"$bin/QnScan32" -S -A -X -FAZLC "$@" "$dir" </dev/null
rc=$?
case $rc in
  0) meaning="nothing infected found" ;;
  1) meaning="infected objects found, one of them in memory" ;;
  2) meaning="infected files found" ;;
  3) meaning="infected objects found, and an action asked for left some of them as they were" ;;
  4) meaning="nothing infected found, but not every object could be checked, or none was (see the lines above)" ;;
  112) meaning="the report file could not be made or written whole" ;;
  255) meaning="the connection to the scanning server was lost, or it did not answer" ;;
  *) meaning="the scan failed" ;;
esac
echo "QnScan32 exit code $rc: $meaning"
exit "$rc"
