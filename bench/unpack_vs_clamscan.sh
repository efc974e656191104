#!/bin/bash
# Scanning containers against clamscan: 1,000 ZIP archives of 10 members and 1,000 MIME messages,
# the same signatures on both sides, clamscan with its archive and mail scanning on.
#   bench/unpack_vs_clamscan.sh [build-dir]
# build-dir defaults to build-bench (configure it with -DCMAKE_BUILD_TYPE=Release -DQN_SANITIZE=OFF).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
bin=$build/bin
scanner=$build/bench/QnUnpackBench
[ -x "$scanner" ] && [ -x "$bin/QnQdfBuild" ] && [ -f "$bin/QnUnpack.so" ] || {
  echo "build QnUnpackBench, QnUnpack and QnQdfBuild in $build first" >&2
  exit 1
}
if ! command -v clamscan >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clamav
fi

work=$(mktemp -d /tmp/qn_unpack_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
planted=$(/usr/bin/python3 "$here/make_container_corpus.py" "$work/corpus")
/usr/bin/python3 "$here/make_engine_corpus.py" sigs 1000 "$work/sigs"
ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs.qdfsrc" "$work/sigs.qdf" >/dev/null
files=$(find "$work/corpus" -type f | wc -l)
cat "$work"/corpus/*/* >/dev/null  # both sides read from the page cache
export TMP="$work/tmp"
mkdir -p "$TMP"
"$scanner" "$work/sigs.qdf" "$work/corpus/zip" >/dev/null  # one unmeasured pass

now() { date +%s.%N; }
ours=$("$scanner" "$work/sigs.qdf" "$work/corpus")
clam_opts=(--no-summary -r --scan-archive=yes --scan-mail=yes -d "$work/sigs.ndb")
mkdir -p "$work/empty"
t0=$(now)
clamscan "${clam_opts[@]}" "$work/empty" >/dev/null || true
t1=$(now)
clam_found=$(clamscan "${clam_opts[@]}" "$work/corpus" | grep -c " FOUND$" || true)
t2=$(now)

/usr/bin/python3 - "$files" "$planted" "$ours" "$t0" "$t1" "$t2" "$clam_found" <<'PY'
import sys
files, planted = int(sys.argv[1]), int(sys.argv[2])
ours = dict(p.split("=") for p in sys.argv[3].split())
t0, t1, t2 = map(float, sys.argv[4:7])
clam_found = int(sys.argv[7])
clam_load, clam_scan = t1 - t0, t2 - t1
ours_rate = float(ours["files_per_s"])
clam_rate = files / clam_scan
clam_net = files / max(clam_scan - clam_load, 1e-9)
print(f"corpus: {files} containers ({ours['members']} members), {planted} carry a signature")
print(f"  ours:     {ours_rate:.0f} containers/s ({ours['found']}/{planted} found, {ours['errors']} errors)")
print(f"  clamscan: {clam_rate:.0f} containers/s with its load, {clam_net:.0f} without ({clam_found}/{planted} found)")
print(f"  ratio ours/clamscan: {ours_rate/clam_rate:.2f} (against clamscan without its load: {ours_rate/clam_net:.2f})")
PY
