#!/bin/bash
# QnScan32 over a folder, the whole program from its start to its exit code (connection, task,
# every object's result, summary), against clamscan -r and clamdscan --multiscan --fdpass: a tree
# of 100,000 small files and a 1 GiB corpus of 1 MiB files, the same 1,000 signatures on every side
# (clamd with only those as .ndb), files in the page cache, the scanning server already running as
# clamd is. Prints files/s and MB/s of each and QnScan32's ratios to both peers; the goal is 1.5
# times clamdscan --multiscan.
#   bench/qnscan32_vs_clamd.sh [build-dir] [small-files] [corpus MiB]
# build-dir defaults to build-bench (Release, no sanitizers).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd)
small=${2:-100000}
mib=${3:-1024}

. "$here/clam_peers.sh"

cmake --build "$build" --target QnScan32 QnEngine QnQdfBuild QnLangEn QnLangSC >/dev/null
bin=$build/bin

work=$(mktemp -d /tmp/qn_qnscan32_bench.XXXXXX)
server=
cleanup() {
  [ -n "$server" ] && kill -TERM "$server" 2>/dev/null && wait "$server" 2>/dev/null
  clam_stop
  rm -rf "$work"
}
trap cleanup EXIT

echo "generating $small small files and a ${mib} MiB corpus in $work ..."
small_planted=$(/usr/bin/python3 "$here/make_tree_corpus.py" "$work/small" "$small")
read -r big_planted _ < <(/usr/bin/python3 "$here/make_engine_corpus.py" corpus "$work/big" "$mib")
/usr/bin/python3 "$here/make_engine_corpus.py" sigs 1000 "$work/sigs"
ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs.qdfsrc" "$work/sigs.qdf" >/dev/null
clam_start "$work" "$work/sigs.ndb"

# A private server with these signatures: its program folder holds the definitions and the
# modules the server and QnScan32 load.
mkdir -p "$work/ro" "$work/q/run" "$work/q/rw" "$work/q/log" "$work/q/cfg"
chmod 0755 "$work/ro"
chmod 0770 "$work/q/run"
cp "$work/sigs.qdf" "$work/ro/Quarn32.qdf"
cp "$bin"/*.so "$work/ro/"
export Quarn32_ROPath="$work/ro" QUARN32_RUNTIME_DIR="$work/q/run" Quarn32_RWPath="$work/q/rw"
export Quarn32_LOGPath="$work/q/log" QUARN32_MACHINE_HIVE="$work/q/machine.reg"
export QUARN32_USER_HIVE="$work/q/cfg/user.reg" XDG_CONFIG_HOME="$work/q/cfg"
"$bin/QnEngine" >"$work/q/server.out" 2>&1 &
server=$!
for _ in $(seq 600); do
  /usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' \
    "$QUARN32_RUNTIME_DIR/[quarn32]" 2>/dev/null && break
  sleep 0.1
done

# All files, no memory, plain lines.
ours() { "$bin/QnScan32" -S -A -FA "$1" </dev/null 2>/dev/null || true; }

measure() {
  local set=$1 dir=$2 files bytes t0 t1 found
  files=$(find "$dir" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$dir" | cut -f1)
  find "$dir" -type f -exec cat {} + >/dev/null  # every reader starts from the page cache
  ours "$dir" >/dev/null  # one unmeasured pass
  t0=$(clam_now)
  found=$(ours "$dir" | grep -c "  infected by " || true)
  t1=$(clam_now)
  echo "$set ours $files $bytes seconds=$(echo "$t1 - $t0" | bc) found=$found"
  clam_measure "$set" "$dir"
}

{
  measure small "$work/small"
  measure big "$work/big"
} >"$work/results.txt"

/usr/bin/python3 - "$work/results.txt" "$small_planted" "$big_planted" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    parts = line.split()
    fields = dict(p.split("=") for p in parts if "=" in p)
    rows[(parts[0], parts[1])] = (int(parts[2]), int(parts[3]), fields)
planted = {"small": int(sys.argv[2]), "big": int(sys.argv[3])}
for corpus, title in (("small", "small files"), ("big", "1 MiB files")):
    files, size, _ = rows[(corpus, "ours")]
    print(f"{title}: {files} files, {size / 1e6:.0f} MB, {planted[corpus]} carry a signature")
    rate = {}
    for who in ("ours", "clamscan", "clamdscan"):
        _, _, f = rows[(corpus, who)]
        seconds = float(f["seconds"])
        rate[who] = (files / seconds, size / 1e6 / seconds)
        name = "QnScan32" if who == "ours" else who
        print(f"  {name:9} {rate[who][0]:9.0f} files/s {rate[who][1]:8.1f} MB/s"
              f"  ({f['found']} found, {seconds:.2f} s)")
    for peer in ("clamscan", "clamdscan"):
        print(f"  ratio QnScan32/{peer}: files/s {rate['ours'][0] / rate[peer][0]:.2f}, "
              f"MB/s {rate['ours'][1] / rate[peer][1]:.2f}")
PY
