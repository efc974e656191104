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
. "$here/private_server.sh"

cmake --build "$build" --target QnScan32 QnEngine QnQdfBuild QnLangEn QnLangSC >/dev/null
bin=$build/bin

work=$(mktemp -d /tmp/qn_qnscan32_bench.XXXXXX)
cleanup() {
  qn_server_stop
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

# A private server with these signatures.
qn_server_start "$bin" "$work" "$work/sigs.qdf"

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
