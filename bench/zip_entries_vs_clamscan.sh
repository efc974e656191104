#!/bin/bash
# One ZIP archive of 1,000, 10,000 and 100,000 small members (the EICAR test file the last of
# them) scanned through the server (QnEngine, a task over the archive's folder with archive
# members on) against clamscan with archive scanning on and a one-signature EICAR database.
# Prints seconds per 1,000 entries of each side and our ratio to clamscan at every size; the time
# per 1,000 entries stays flat when the scan is linear in the entries. The goal is a ratio <= 1.
# With "nested" the members lie in an archive that is itself the one member of the scanned one.
#   bench/zip_entries_vs_clamscan.sh [build-dir] [sizes] [nested]
# build-dir defaults to build-bench (Release, no sanitizers); sizes default to "1000 10000 100000".
# clamscan (Debian package clamav) is installed when missing; without it only our side runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-bench}" && pwd)
sizes=${2:-1000 10000 100000}
nested=${3:-}

cmake --build "$build" --target QnFolderScanBench QnEngine QnUnpack qn_definitions >/dev/null
bin=$build/bin
ours=$build/bench/QnFolderScanBench

if ! command -v clamscan >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    clamav >/dev/null 2>&1 || true
fi
have_clam=1
command -v clamscan >/dev/null || {
  have_clam=0
  echo "clamscan is not installed and could not be installed: measuring our side only"
}

work=$(mktemp -d /tmp/qn_zip_entries_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The test file, spelled in two halves so that this script is no test file itself.
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR'
eicar+='-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
printf 'Eicar-Test-Signature:0:*:%s\n' "$(printf '%s' "$eicar" | od -An -tx1 | tr -d ' \n')" \
  >"$work/eicar.ndb"

now() { date +%s.%N; }
printf '%-8s %14s %14s %8s\n' entries "ours s/1000" "clamscan s/1000" ratio
for n in $sizes; do
  dir=$work/z$n
  mkdir -p "$dir"
  EICAR=$eicar /usr/bin/python3 - "$dir/a.zip" "$n" "$nested" <<'PY'
import io, os, sys, zipfile
path, n, nested = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "nested"
inner = io.BytesIO() if nested else path
with zipfile.ZipFile(inner, "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(n - 1):
        z.writestr(f"d{i // 1000}/member{i}.txt", f"member {i} of a benchmark archive\n" * 3)
    z.writestr("last/eicar.com", os.environ["EICAR"])
if nested:
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("inner.zip", inner.getvalue())
PY
  cat "$dir/a.zip" >/dev/null
  line=$("$ours" "$bin" "$bin/Quarn32.qdf" "$dir" packs)
  ours_s=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")
  ours_found=$(sed -n 's/.*found=\([0-9]*\).*/\1/p' <<<"$line")
  clam_s=
  if [ $have_clam = 1 ]; then
    t0=$(now)
    clam_found=$(clamscan --no-summary -d "$work/eicar.ndb" --scan-archive=yes \
      --max-files=$((n + 10)) --max-scantime=0 "$dir" | grep -c " FOUND$" || true)
    t1=$(now)
    clam_s=$(echo "$t1 - $t0" | bc)
  fi
  /usr/bin/python3 - "$n" "$ours_s" "$ours_found" "${clam_s:-}" "${clam_found:-}" <<'PY'
import sys
n, ours, found = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
clam = float(sys.argv[4]) if sys.argv[4] else None
per = lambda s: s * 1000 / n
line = f"{n:<8d} {per(ours):14.4f}"
if clam is None:
    line += f" {'-':>14s} {'-':>8s}"
else:
    line += f" {per(clam):14.4f} {ours / clam:8.2f}"
line += f"   found: ours {found}"
if clam is not None:
    line += f", clamscan {sys.argv[5]}"
print(line)
PY
  rm -rf "$dir"
done
