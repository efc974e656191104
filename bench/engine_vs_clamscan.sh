#!/usr/bin/env bash
# The signature engine against clamscan on the same signatures and the same corpus.
#   bench/engine_vs_clamscan.sh [build-dir] [corpus MiB]
# build-dir defaults to build-bench (configure it with -DCMAKE_BUILD_TYPE=Release -DQN_SANITIZE=OFF);
# the corpus (default 1024 MiB) and the signature sets are generated into a temp dir that is
# removed at the end. Installs clamav when clamscan is missing (only this benchmark needs it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
mib=${2:-1024}
bin=$build/bin
scanner=$build/bench/QnEngineBench
[ -x "$scanner" ] && [ -x "$bin/QnQdfBuild" ] || {
  echo "build QnEngineBench and QnQdfBuild in $build first" >&2
  exit 1
}
if ! command -v clamscan >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clamav
fi

work=$(mktemp -d /tmp/qn_engine_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating a ${mib} MiB corpus in $work ..."
planted=$(/usr/bin/python3 "$here/make_engine_corpus.py" corpus "$work/corpus" "$mib")
corpus_bytes=$(du -sb "$work/corpus" | cut -f1)
files=$(find "$work/corpus" -type f | wc -l)
cat "$work"/corpus/* >/dev/null  # both sides read from the page cache
# One unmeasured pass, so the first measured run does not pay for warming up.
/usr/bin/python3 "$here/make_engine_corpus.py" sigs 100 "$work/warm"
ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/warm.qdfsrc" "$work/warm.qdf" >/dev/null
"$scanner" "$work/warm.qdf" whole "$work/corpus" >/dev/null

clam_opts=(--no-summary --scan-archive=no --scan-ole2=no --scan-pdf=no --scan-html=no
  --scan-mail=no --scan-xmldocs=no --scan-hwp3=no --scan-swf=no --scan-onenote=no
  --scan-image=no --scan-image-fuzzy-hash=no --bytecode=no -r)

now() { date +%s.%N; }
value() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }

echo "corpus: $files files, $corpus_bytes bytes, $planted files carry a signature"
for count in 1000 10000; do
  /usr/bin/python3 "$here/make_engine_corpus.py" sigs "$count" "$work/sigs$count"
  ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs$count.qdfsrc" "$work/sigs$count.qdf" >/dev/null

  whole=$("$scanner" "$work/sigs$count.qdf" whole "$work/corpus")
  windowed=$("$scanner" "$work/sigs$count.qdf" windowed "$work/corpus")

  # clamscan's time includes loading its database; the load alone is timed on an empty folder.
  mkdir -p "$work/empty"
  t0=$(now)
  clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" "$work/empty" >/dev/null || true
  t1=$(now)
  clam_found=$(clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" "$work/corpus" | grep -c " FOUND$" || true)
  t2=$(now)

  /usr/bin/python3 - "$count" "$corpus_bytes" "$files" "$planted" "$whole" "$windowed" \
    "$t0" "$t1" "$t2" "$clam_found" <<'EOF'
import sys
count, size, files, planted = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
def kv(line):
    return dict(p.split("=") for p in line.split())
whole, windowed = kv(sys.argv[5]), kv(sys.argv[6])
t0, t1, t2 = map(float, sys.argv[7:10])
clam_found = int(sys.argv[10])
clam_load = t1 - t0
clam_scan = t2 - t1
clam_total_mbs = size / clam_scan / 1e6
clam_net_mbs = size / max(clam_scan - clam_load, 1e-9) / 1e6
ours = float(whole["mb_per_s"])
print(f"== {count} signatures")
print(f"  definitions load: ours {float(whole['load_ms']):.1f} ms, clamscan start+load {clam_load*1000:.0f} ms")
print(f"  whole-object: ours {ours:.1f} MB/s ({whole['found']}/{planted} found)")
print(f"  clamscan:     {clam_total_mbs:.1f} MB/s with its load, {clam_net_mbs:.1f} MB/s without ({clam_found}/{planted} found)")
print(f"  ratio ours/clamscan: {ours/clam_total_mbs:.2f} (against clamscan without its load: {ours/clam_net_mbs:.2f})")
print(f"  windowed (default) mode: {float(windowed['files_per_s']):.0f} files/s, {float(windowed['mb_per_s']):.0f} MB/s of file size ({windowed['found']}/{planted} found)")
EOF
done
