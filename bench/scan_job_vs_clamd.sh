#!/bin/bash
# A folder scanned through the server (QnEngine, a task over the folder, from a client) against
# clamscan -r and clamdscan --multiscan --fdpass, on a tree of 100,000 small files and a 1 GiB
# corpus of 1 MiB files, the same 1,000 signatures on every side (clamd with a private
# configuration and only those signatures as .ndb), files in the page cache. Prints files/s and
# MB/s of each and our ratios to both peers, then the server's peak memory after 10,000 and after
# 100,000 files.
#   bench/scan_job_vs_clamd.sh [build-dir] [small-files] [corpus MiB]
# build-dir defaults to build-bench (configure it with -DCMAKE_BUILD_TYPE=Release
# -DQN_SANITIZE=OFF). Installs clamav, clamav-daemon and clamdscan when they are missing (only the
# benchmarks need them); clamd runs as a child of this script, on a socket in the temp dir.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd)
small=${2:-100000}
mib=${3:-1024}

. "$here/clam_peers.sh"

cmake --build "$build" --target QnFolderScanBench QnEngine QnQdfBuild >/dev/null
bin=$build/bin
ours=$build/bench/QnFolderScanBench

work=$(mktemp -d /tmp/qn_scanjob_bench.XXXXXX)
cleanup() {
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
threads=$(nproc)

# One set: prints "name files bytes seconds found" per scanner.
measure() {
  local set=$1 dir=$2
  local files bytes
  files=$(find "$dir" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$dir" | cut -f1)
  find "$dir" -type f -exec cat {} + >/dev/null  # every reader starts from the page cache
  "$ours" "$bin" "$work/sigs.qdf" "$dir" >/dev/null  # one unmeasured pass
  local line
  line=$("$ours" "$bin" "$work/sigs.qdf" "$dir")
  echo "$set ours $files $bytes $line"
  clam_measure "$set" "$dir"
}

{
  measure small "$work/small"
  measure big "$work/big"
  # Peak memory of the server after a tenth of the tree and after all of it.
  echo "memory tenth $("$ours" "$bin" "$work/sigs.qdf" "$work/small/p0")"
  echo "memory whole $("$ours" "$bin" "$work/sigs.qdf" "$work/small")"
  echo "memory all-results $("$ours" "$bin" "$work/sigs.qdf" "$work/small" all)"
} >"$work/results.txt"

/usr/bin/python3 - "$work/results.txt" "$small_planted" "$big_planted" "$threads" <<'PY'
import sys
rows, memory = {}, {}
for line in open(sys.argv[1]):
    parts = line.split()
    fields = dict(p.split("=") for p in parts if "=" in p)
    if parts[0] == "memory":
        memory[parts[1]] = fields
        continue
    rows[(parts[0], parts[1])] = (int(parts[2]), int(parts[3]), fields)
planted = {"small": int(sys.argv[2]), "big": int(sys.argv[3])}
print(f"scan threads of the server and clamd: {sys.argv[4]}")
for corpus, title in (("small", "small files"), ("big", "1 MiB files")):
    files, size, _ = rows[(corpus, "ours")]
    print(f"{title}: {files} files, {size / 1e6:.0f} MB, {planted[corpus]} carry a signature")
    rate = {}
    for who in ("ours", "clamscan", "clamdscan"):
        _, _, f = rows[(corpus, who)]
        seconds = float(f["seconds"])
        rate[who] = (files / seconds, size / 1e6 / seconds)
        print(f"  {who:9} {rate[who][0]:9.0f} files/s {rate[who][1]:8.1f} MB/s"
              f"  ({f['found']} found, {seconds:.2f} s)")
    for peer in ("clamscan", "clamdscan"):
        print(f"  ratio ours/{peer}: files/s {rate['ours'][0] / rate[peer][0]:.2f}, "
              f"MB/s {rate['ours'][1] / rate[peer][1]:.2f}")
tenth, whole, every = memory["tenth"], memory["whole"], memory["all-results"]
print(f"server peak memory: {int(tenth['hwm_kb']) / 1024:.1f} MiB after {tenth['objects']} files, "
      f"{int(whole['hwm_kb']) / 1024:.1f} MiB after {whole['objects']} files "
      f"(ratio {int(whole['hwm_kb']) / int(tenth['hwm_kb']):.2f}); "
      f"{int(every['hwm_kb']) / 1024:.1f} MiB with every object's result sent "
      f"({every['results']} results in {float(every['seconds']):.2f} s)")
PY
