#!/bin/bash
# A folder scan as `make scan` runs it (QnScan32 with the options of scripts/scan.sh, through a
# running private server) against clamdscan --multiscan --fdpass and against the floor, every file
# read once by 8 threads (QnReadFloorBench), on two sets: 100,000 files of 1 to 16 KiB and 1 GiB as
# 1,024 files of 1 MiB, the same 1,000 signatures on every side (clamd with only those as .ndb),
# one in every 64th file, files in the page cache. The three are alternated for a number of rounds
# and the medians compared. Checks that each scanner finds exactly the planted files, and prints
# the ratios against the goals: small files within 4x the floor and 15x faster than clamdscan;
# 1 MiB files within 2x the floor and 15x faster than clamdscan. Also prints the load average.
#   bench/folder_scan_vs_clamd.sh [build-dir] [small-files] [big-files] [rounds]
# build-dir defaults to build-bench (Release, no sanitizers); a set of 0 files is left out. clamd,
# clamdscan and clamscan are installed with apt-get when missing (bench/clam_peers.sh; only the
# benchmarks need them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd)
small=${2:-100000}
big=${3:-1024}
rounds=${4:-3}

. "$here/clam_peers.sh"
. "$here/private_server.sh"

cmake --build "$build" --target QnScan32 QnEngine QnUnpack QnQdfBuild QnLangEn QnLangSC \
  QnReadFloorBench >/dev/null
bin=$build/bin
floor=$build/bench/QnReadFloorBench
# make scan's own options, as scripts/scan.sh gives them.
read -r -a opts < <(sed -n 's/^"\$bin\/QnScan32" \(.*\) "\$@" "\$dir".*/\1/p' \
  "$here/../scripts/scan.sh")
[ ${#opts[@]} -gt 0 ] || { echo "no QnScan32 options found in scripts/scan.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/qn_folder_bench.XXXXXX)
cleanup() {
  qn_server_stop
  clam_stop
  rm -rf "$work"
}
trap cleanup EXIT

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "generating $small small files and $big files of 1 MiB in $work ..."
/usr/bin/python3 "$here/make_folder_corpus.py" small "$work/small" "$small" "$work/small.planted"
/usr/bin/python3 "$here/make_folder_corpus.py" big "$work/big" "$big" "$work/big.planted"
/usr/bin/python3 "$here/make_engine_corpus.py" sigs 1000 "$work/sigs"
ASAN_OPTIONS=detect_leaks=0 "$bin/QnQdfBuild" "$work/sigs.qdfsrc" "$work/sigs.qdf" >/dev/null
clam_start "$work" "$work/sigs.ndb"

# A private server with these signatures, running as clamd does.
qn_server_start "$bin" "$work" "$work/sigs.qdf"

# Each prints the seconds it took; the files it found go to $found_list.
ours() {
  local t0 t1
  t0=$(clam_now)
  "$bin/QnScan32" "${opts[@]}" "$1" </dev/null 2>/dev/null >"$work/ours.out" || true
  t1=$(clam_now)
  sed -n 's/  infected by .*//p' "$work/ours.out" | sort >"$found_list"
  echo "$t1 - $t0" | bc
}
clamd_side() {
  local t0 t1
  t0=$(clam_now)
  clamdscan -c "$clam_work/clamd.conf" --multiscan --fdpass --no-summary -i "$1" \
    >"$work/clamd.out" 2>/dev/null || true
  t1=$(clam_now)
  sed -n 's/: [^ ]* FOUND$//p' "$work/clamd.out" | sort >"$found_list"
  echo "$t1 - $t0" | bc
}
reader() {
  "$floor" "$1" 8 | sed -n 's/^seconds=\([0-9.]*\) .*/\1/p'
}

{
  for set in small big; do
    [ "$set" = small ] && [ "$small" -eq 0 ] && continue  # a set of 0 files is left out
    [ "$set" = big ] && [ "$big" -eq 0 ] && continue
    dir=$work/$set
    sort "$work/$set.planted" >"$work/$set.expected"
    find "$dir" -type f -exec cat {} + >/dev/null  # every reader starts from the page cache
    found_list=$work/warm.found
    ours "$dir" >/dev/null
    clamd_side "$dir" >/dev/null
    for round in $(seq "$rounds"); do
      for who in ours clamd_side reader; do
        found_list=$work/$set.$who.found
        echo "$set $who $round $("$who" "$dir")"
      done
    done
    for who in ours clamd_side; do
      if cmp -s "$work/$set.expected" "$work/$set.$who.found"; then
        echo "$set $who found exactly-the-planted"
      else
        echo "$set $who found $(wc -l <"$work/$set.$who.found")-files-not-the-planted"
        diff "$work/$set.expected" "$work/$set.$who.found" | head -5 >&2 || true
      fi
    done
  done
} >"$work/results.txt"

/usr/bin/python3 - "$work/results.txt" "$work" "$rounds" <<'PY'
import statistics
import sys

seconds, found = {}, {}
for line in open(sys.argv[1]):
    parts = line.split()
    if parts[2] == "found":
        found[(parts[0], parts[1])] = parts[3]
    else:
        seconds.setdefault((parts[0], parts[1]), []).append(float(parts[3]))
goals = {"small": (4.0, 15.0), "big": (2.0, 15.0)}
met = True
print(f"rounds: {sys.argv[3]}, medians; QnScan32 with scripts/scan.sh's options, clamdscan "
      f"--multiscan --fdpass, the floor: 8 threads reading every file once")
for corpus, title in (("small", "small files (1-16 KiB)"), ("big", "1 MiB files")):
    if (corpus, "ours") not in seconds:
        continue
    planted = sum(1 for _ in open(f"{sys.argv[2]}/{corpus}.planted"))
    ours = statistics.median(seconds[(corpus, "ours")])
    clamd = statistics.median(seconds[(corpus, "clamd_side")])
    floor = statistics.median(seconds[(corpus, "reader")])
    print(f"{title}: {planted} planted")
    print(f"  QnScan32  {ours:8.3f} s  ({found[(corpus, 'ours')].replace('-', ' ')})")
    print(f"  clamdscan {clamd:8.3f} s  ({found[(corpus, 'clamd_side')].replace('-', ' ')})")
    print(f"  floor     {floor:8.3f} s")
    to_floor, to_clamd = ours / floor, clamd / ours
    floor_goal, clamd_goal = goals[corpus]
    ok = (to_floor <= floor_goal and to_clamd >= clamd_goal and
          found[(corpus, "ours")] == "exactly-the-planted")
    met = met and ok
    print(f"  ratio QnScan32/floor {to_floor:.2f} (goal at most {floor_goal:.0f}), "
          f"clamdscan/QnScan32 {to_clamd:.2f} (goal at least {clamd_goal:.0f}): "
          f"{'met' if ok else 'NOT met'}")
print("goals " + ("met" if met else "NOT all met"))
PY
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
