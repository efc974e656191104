#!/usr/bin/env bash
# The signature engine against Hyperscan and clamscan: the same files, the same signatures, one
# thread, files in the page cache; at 1,000, 10,000 and 50,000 signatures, per file kind, whole
# objects and windows.
#   bench/engine_vs_hyperscan.sh [build-dir] [corpus MiB]
# build-dir defaults to build-bench (configure it with -DCMAKE_BUILD_TYPE=Release
# -DQN_SANITIZE=OFF). Installs Hyperscan's development package and clamav when they are missing
# (only this benchmark needs them) and builds QnEngineVsHyperscan. The corpus (default 1024 MiB of
# 1 MiB files) and the signature sets are generated into a temp dir that is removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-build-bench}
mib=${2:-1024}
counts=(1000 10000 50000)

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}
install_missing libhyperscan-dev clamav

[ -f "$build/CMakeCache.txt" ] || {
  echo "configure $build first (Release, QN_SANITIZE=OFF)" >&2
  exit 1
}
cmake "$build" >/dev/null  # finds Hyperscan now that it is installed
cmake --build "$build" --target QnEngineVsHyperscan QnQdfBuild >/dev/null
bin=$build/bin
peer=$build/bench/QnEngineVsHyperscan

work=$(mktemp -d /tmp/qn_engine_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo "generating a ${mib} MiB corpus in $work ..."
read -r planted at_end < <(/usr/bin/python3 "$here/make_engine_corpus.py" corpus "$work/corpus" "$mib")
cat "$work"/corpus/* >/dev/null  # every reader starts from the page cache
for kind in random text x86 zero; do
  find "$work/corpus" -name "${kind}_*" -type f | sort >"$work/$kind.list"
done
find "$work/corpus" -type f | sort >"$work/all.list"
mkdir -p "$work/empty"
echo "corpus: $(wc -l <"$work/all.list") files, $planted carry a signature ($at_end of them flush with the end)"

clam_opts=(--no-summary --scan-archive=no --scan-ole2=no --scan-pdf=no --scan-html=no
  --scan-mail=no --scan-xmldocs=no --scan-hwp3=no --scan-swf=no --scan-onenote=no
  --scan-image=no --scan-image-fuzzy-hash=no --bytecode=no)
now() { date +%s.%N; }

sets=()
for count in "${counts[@]}"; do
  /usr/bin/python3 "$here/make_engine_corpus.py" sigs "$count" "$work/sigs$count"
  ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs$count.qdfsrc" "$work/sigs$count.qdf" \
    >/dev/null
  sets+=("$work/sigs$count.qdf" "$work/sigs$count.qdfsrc")
done
echo "scanning (the signature sets and both scanners take turns; best of 3) ..."
"$peer" "$work/corpus" 3 "${sets[@]}" >"$work/peer.txt"

for count in "${counts[@]}"; do
  # clamscan's time includes loading its database; the load alone is timed on an empty folder.
  t0=$(now)
  clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" -r "$work/empty" >/dev/null || true
  t1=$(now)
  echo "load $(python3 -c "print($t1 - $t0)")" >"$work/clam$count.txt"
  for kind in all random text x86 zero; do
    t0=$(now)
    found=$(clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" --file-list="$work/$kind.list" |
      grep -c " FOUND$" || true)
    t1=$(now)
    echo "$kind $(python3 -c "print($t1 - $t0)") $found" >>"$work/clam$count.txt"
  done
done

/usr/bin/python3 - "$work" "$planted" "${counts[@]}" <<'EOF'
import sys
work, planted, counts = sys.argv[1], int(sys.argv[2]), [int(c) for c in sys.argv[3:]]

def kv(line):
    return dict(p.split("=", 1) for p in line.split())

lines = [kv(l) for l in open(f"{work}/peer.txt").read().splitlines()]
heads = {l["set"]: l for l in lines if "kind" not in l}
rows = [l for l in lines if "kind" in l]
results = {}
for count in counts:
    head = heads[str(count)]
    clam = {}
    for l in open(f"{work}/clam{count}.txt"):
        p = l.split()
        clam[p[0]] = [float(x) for x in p[1:]]
    load = clam.pop("load")[0]
    print(f"\n== {count} signatures: ours on the {head['path']} path, definitions load "
          f"{float(head['ours_load_ms']):.1f} ms; Hyperscan compile {float(head['hs_compile_ms']):.0f} ms; "
          f"clamscan start and load {load * 1000:.0f} ms (taken out of its times)")
    print(f"{'kind':7} {'mode':9} {'read':6} {'ours MB/s':>10} {'HS MB/s':>9} {'ours/HS':>8} "
          f"{'clam MB/s':>10} {'ours/clam':>10}  found ours/HS/clam")
    order = ["all", "random", "text", "x86", "zero"]
    for r in sorted((r for r in rows if r["set"] == str(count)),
                    key=lambda r: (order.index(r["kind"]), r["mode"] != "whole", r["read"])):
        size = int(r["bytes"])
        ours_s, hs_s = float(r["ours_s"]), float(r["hs_s"])
        clam_s, clam_found = clam[r["kind"]][0] - load, int(clam[r["kind"]][1])
        clam_s = max(clam_s, 1e-9)
        ours_mbs, hs_mbs, clam_mbs = size / ours_s / 1e6, size / hs_s / 1e6, size / clam_s / 1e6
        # Windows read a fraction of each file: against clamscan's whole files the ratio is in
        # files per second.
        print(f"{r['kind']:7} {r['mode']:9} {r['read']:6} {ours_mbs:10.0f} {hs_mbs:9.0f} "
              f"{hs_s / ours_s:8.2f} {clam_mbs:10.0f} {clam_s / ours_s:10.2f}  "
              f"{r['ours_found']}/{r['hs_found']}/{clam_found if r['mode'] == 'whole' else '-'}")
        results[(count, r["kind"], r["mode"], r["read"])] = (ours_s, hs_s, clam_s, size)

print(f"\nGoals (whole objects; {planted} files carry a signature):")
def ours_mbs(c):
    o = results[(c, "all", "whole", "mmap")]
    return o[3] / o[0] / 1e6
checks = []
# The matcher itself: random data read into a buffer, the same reads for both.
spread = {(l["set"], l["kind"], l["mode"], l["read"]): (float(l["ratio_low"]), float(l["ratio_high"]))
          for l in rows}
for c, goal in ((1000, 0.8), (10000, 0.8), (50000, 0.6)):
    o = results[(c, "random", "whole", "pread")]
    low, high = spread[(str(c), "random", "whole", "pread")]
    checks.append((f"ours/Hyperscan at {c}, random, read (rounds {low:.2f}-{high:.2f})",
                   o[1] / o[0], goal))
checks.append(("throughput at 50000 / at 1000", ours_mbs(50000) / ours_mbs(1000), 0.75))
for c in counts:
    o = results[(c, "all", "whole", "mmap")]
    checks.append((f"ours/clamscan at {c}", o[2] / o[0], 5.0))
for what, ratio, goal in checks:
    print(f"  {what:58} {ratio:6.2f}  (goal >= {goal:.2f}) {'ok' if ratio >= goal else 'SHORT'}")
EOF
