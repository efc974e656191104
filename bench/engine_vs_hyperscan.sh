#!/bin/bash
# The signature engine against Hyperscan and clamscan: the same files, the same signatures, one
# thread, files in the page cache; at 1,000, 10,000 and 50,000 signatures, per file kind, whole
# objects and windows; whole objects read into a buffer also beside 8 busy processes that stream
# over buffers larger than the last-level cache (started and ended by the benchmark, rounds
# alternating with the quiet ones). Times are processor time (user and system), so that the
# other work on a shared machine counts through the caches and the memory it takes, not through
# the waits for a processor. Hyperscan runs twice on whole objects read into a buffer: as the
# records read, and also skipping the NOPs the engine skips in its wildcard records (HS+NOP),
# which answers the same question as the engine.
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
# Processor time of a command (user and system, its children included), its output into $out.
cpu_seconds() {
  local out=$1 TIMEFORMAT='%3U %3S'
  shift
  { time "$@" >"$out" 2>/dev/null; } 2>&1 | awk '{print $1 + $2}'
}

sets=()
for count in "${counts[@]}"; do
  /usr/bin/python3 "$here/make_engine_corpus.py" sigs "$count" "$work/sigs$count"
  ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs$count.qdfsrc" "$work/sigs$count.qdf" \
    >/dev/null
  sets+=("$work/sigs$count.qdf" "$work/sigs$count.qdfsrc")
done
echo "scanning (the signature sets and both scanners take turns, quiet and beside 8 busy" \
  "processes in turn; best of 3) ..."
"$peer" --busy=8 "$work/corpus" 3 "${sets[@]}" >"$work/peer.txt"

for count in "${counts[@]}"; do
  # clamscan's time includes loading its database; the load alone is timed on an empty folder.
  t=$(cpu_seconds "$work/clam.out" clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" \
    -r "$work/empty" || true)
  echo "load $t" >"$work/clam$count.txt"
  for kind in all random text x86 zero; do
    t=$(cpu_seconds "$work/clam.out" clamscan "${clam_opts[@]}" -d "$work/sigs$count.ndb" \
      --file-list="$work/$kind.list" || true)
    found=$(grep -c " FOUND$" "$work/clam.out" || true)
    echo "$kind $t $found" >>"$work/clam$count.txt"
  done
done

/usr/bin/python3 - "$work" "$planted" "${counts[@]}" <<'EOF'
import sys
work, planted, counts = sys.argv[1], int(sys.argv[2]), [int(c) for c in sys.argv[3:]]

def kv(line):
    return dict(p.split("=", 1) for p in line.split())

lines = [kv(l) for l in open(f"{work}/peer.txt").read().splitlines()]
info = {k: v for l in lines if "set" not in l for k, v in l.items()}
heads = {l["set"]: l for l in lines if "set" in l and "kind" not in l}
rows = [l for l in lines if "kind" in l and l["load"] == "quiet"]
busy_rows = [l for l in lines if "kind" in l and l["load"] == "busy"]
results = {}
print(f"load average (1 min) {info['loadavg_start']} at the start, {info['loadavg_end']} at the end; "
      f"busy rounds beside {info['busy']} processes over {info['busy_mib']} MiB each")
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
          f"{'ours/HS+NOP':>12} {'clam MB/s':>10} {'ours/clam':>10}  found ours/HS/HS+NOP/clam")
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
        nops = f"{float(r['hs_nops_s']) / ours_s:12.2f}" if "hs_nops_s" in r else f"{'-':>12}"
        print(f"{r['kind']:7} {r['mode']:9} {r['read']:6} {ours_mbs:10.0f} {hs_mbs:9.0f} "
              f"{hs_s / ours_s:8.2f} {nops} {clam_mbs:10.0f} {clam_s / ours_s:10.2f}  "
              f"{r['ours_found']}/{r['hs_found']}/{r.get('hs_nops_found', '-')}/"
              f"{clam_found if r['mode'] == 'whole' else '-'}")
        results[(count, r["kind"], r["mode"], r["read"])] = (ours_s, hs_s, clam_s, size)

def ours_mbs(c):
    o = results[(c, "all", "whole", "mmap")]
    return o[3] / o[0] / 1e6
checks = []
# The matcher itself: random data read into a buffer, the same reads for both; on the quiet
# machine and beside the busy processes.
spread = {(l["set"], l["kind"], l["mode"], l["read"], l["load"]):
          (float(l["ratio_low"]), float(l["ratio_high"])) for l in lines if "kind" in l}
busy = {(l["set"], l["kind"]): l for l in busy_rows}
for load, goal in (("quiet", 1.0), ("busy", 0.8)):
    for c in counts:
        if load == "quiet":
            o = results[(c, "random", "whole", "pread")]
            ours_s, hs_s = o[0], o[1]
        else:
            b = busy[(str(c), "random")]
            ours_s, hs_s = float(b["ours_s"]), float(b["hs_s"])
        low, high = spread[(str(c), "random", "whole", "pread", load)]
        checks.append((f"ours/Hyperscan at {c}, random, read, {load} (rounds {low:.2f}-{high:.2f})",
                       hs_s / ours_s, goal))
# The same with Hyperscan also skipping the NOPs the engine skips: both answer the same question.
for load, goal in (("quiet", 1.0), ("busy", 0.8)):
    for c in counts:
        row = next(l for l in lines if l.get("set") == str(c) and l.get("kind") == "random"
                   and l.get("mode") == "whole" and l.get("read") == "pread" and l.get("load") == load)
        checks.append((f"ours/Hyperscan+NOP at {c}, random, read, {load} "
                       f"(rounds {float(row['nops_low']):.2f}-{float(row['nops_high']):.2f})",
                       float(row["hs_nops_s"]) / float(row["ours_s"]), goal))
print("\nBeside the busy processes (whole objects read into a buffer):")
print(f"{'set':6} {'kind':7} {'ours MB/s':>10} {'HS MB/s':>9} {'ours/HS':>8} {'ours/HS+NOP':>12}  "
      f"quiet ours/HS  found ours/HS/HS+NOP")
for c in counts:
    for kind in ["all", "random", "text", "x86", "zero"]:
        b = busy[(str(c), kind)]
        size, ours_s, hs_s = int(b["bytes"]), float(b["ours_s"]), float(b["hs_s"])
        q = results[(c, kind, "whole", "pread")]
        print(f"{c:<6} {kind:7} {size / ours_s / 1e6:10.0f} {size / hs_s / 1e6:9.0f} "
              f"{hs_s / ours_s:8.2f} {float(b['hs_nops_s']) / ours_s:12.2f}  {q[1] / q[0]:13.2f}  "
              f"{b['ours_found']}/{b['hs_found']}/{b['hs_nops_found']}")
print(f"\nGoals (whole objects; {planted} files carry a signature):")
checks.append(("throughput at 50000 / at 1000", ours_mbs(50000) / ours_mbs(1000), 0.75))
for c in counts:
    o = results[(c, "all", "whole", "mmap")]
    checks.append((f"ours/clamscan at {c}", o[2] / o[0], 5.0))
# Hyperscan with the NOP skipping answers the same question as the engine: the same files found.
same = all(l["ours_found"] == l["hs_nops_found"] for l in lines if "hs_nops_found" in l)
print(f"  files found by ours and by Hyperscan+NOP {'the same in every row' if same else 'DIFFER'}")
for what, ratio, goal in checks:
    print(f"  {what:66} {ratio:6.2f}  (goal >= {goal:.2f}) {'ok' if ratio >= goal else 'SHORT'}")
EOF
