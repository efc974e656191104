#!/bin/bash
# Building the integrity database over 100,000 files and re-checking them, against aide --init
# and aide --check on the same tree with comparable attributes (permissions, owner, group, size,
# modification time, ACL and a CRC-32 of the content).
#   bench/integdb_vs_aide.sh [build-dir] [files]
# build-dir defaults to build-bench (configure it with -DCMAKE_BUILD_TYPE=Release -DQN_SANITIZE=OFF).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-bench}
count=${2:-100000}
bench=$build/bench/QnIntegDbBench
[ -x "$bench" ] || { echo "build QnIntegDbBench in $build first" >&2; exit 1; }
if ! command -v aide >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends aide
fi

work=$(mktemp -d /tmp/qn_integdb_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_tree_corpus.py" "$work/tree" "$count" >/dev/null
mkdir -p "$work/dbf" "$work/aide"
find "$work/tree" -type f -exec cat {} + >/dev/null  # both sides read from the page cache
cat >"$work/aide.conf" <<CONF
database_in=file:$work/aide/aide.db
database_out=file:$work/aide/aide.db.new
gzip_dbout=no
report_url=stdout
Ours = p+u+g+s+m+acl+crc32
$work/tree Ours
CONF

now() { date +%s.%N; }
ours=$(ASAN_OPTIONS=detect_leaks=0 "$bench" "$work/dbf" "$work/tree")
t0=$(now)
aide --config="$work/aide.conf" --init >/dev/null
t1=$(now)
mv "$work/aide/aide.db.new" "$work/aide/aide.db"
aide_rc=0
aide --config="$work/aide.conf" --check >/dev/null || aide_rc=$?
t2=$(now)

/usr/bin/python3 - "$ours" "$t0" "$t1" "$t2" "$aide_rc" <<'PY'
import sys
ours = dict(p.split("=") for p in sys.argv[1].split())
t0, t1, t2 = map(float, sys.argv[2:5])
aide_rc = int(sys.argv[5])
files = int(ours["files"])
build, check = float(ours["build_s"]), float(ours["check_s"])
aide_init, aide_check = t1 - t0, t2 - t1
print(f"tree: {files} files")
print(f"  build:  ours {build:.2f} s, aide --init {aide_init:.2f} s, ratio aide/ours {aide_init/build:.2f}")
print(f"  check:  ours {check:.2f} s ({ours['changed']} changed), aide --check {aide_check:.2f} s "
      f"(exit {aide_rc}), ratio aide/ours {aide_check/check:.2f}")
PY
