# Sourced by the comparisons with ClamAV: installs clamscan, clamd and clamdscan when they are
# missing (only the benchmarks need them), runs a private clamd as a child of the sourcing script on
# a socket in its temp dir with only the given .ndb signatures, and times both peers on a folder.
#   clam_start <work-dir> <sigs.ndb>     clamd up (clam_pid set); clam_stop ends it
#   clam_measure <set> <dir>             "<set> clamscan|clamdscan <files> <bytes> seconds=.. found=.."

clam_install_missing() {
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

clam_start() {
  clam_work=$1
  clam_sigs=$2
  clam_install_missing clamav clamav-daemon clamdscan
  # The package's own daemon is not ours to run; only the private one below is.
  local clamd_bin
  clamd_bin=$(command -v clamd || echo /usr/sbin/clamd)
  mkdir -p "$clam_work/db" "$clam_work/clamtmp"
  cp "$clam_sigs" "$clam_work/db/"
  cat >"$clam_work/clamd.conf" <<CONF
LocalSocket $clam_work/clamd.sock
Foreground yes
DatabaseDirectory $clam_work/db
TemporaryDirectory $clam_work/clamtmp
PidFile $clam_work/clamd.pid
MaxThreads $(nproc)
MaxQueue 200
ScanArchive no
ScanOLE2 no
ScanPDF no
ScanHTML no
ScanMail no
ScanXMLDOCS no
ScanHWP3 no
ScanSWF no
ScanOneNote no
ScanImage no
ScanImageFuzzyHash no
Bytecode no
CONF
  "$clamd_bin" -c "$clam_work/clamd.conf" >"$clam_work/clamd.log" 2>&1 &
  clam_pid=$!
  for _ in $(seq 1 300); do
    clamdscan -c "$clam_work/clamd.conf" --ping 1 >/dev/null 2>&1 && break
    sleep 0.2
  done
  clamdscan -c "$clam_work/clamd.conf" --ping 1 >/dev/null || { cat "$clam_work/clamd.log"; return 1; }
}

clam_stop() {
  [ -n "${clam_pid:-}" ] && kill "$clam_pid" 2>/dev/null && wait "$clam_pid" 2>/dev/null
  clam_pid=
}

clam_now() { date +%s.%N; }

clam_measure() {
  local set=$1 dir=$2 files bytes t0 t1 found
  files=$(find "$dir" -type f | wc -l)
  bytes=$(du -sb --apparent-size "$dir" | cut -f1)
  local opts=(--no-summary -i -r -d "$clam_sigs" --scan-archive=no --scan-ole2=no --scan-pdf=no
    --scan-html=no --scan-mail=no --scan-xmldocs=no --scan-hwp3=no --scan-swf=no
    --scan-onenote=no --scan-image=no --scan-image-fuzzy-hash=no --bytecode=no)
  t0=$(clam_now)
  found=$(clamscan "${opts[@]}" "$dir" | grep -c " FOUND$" || true)
  t1=$(clam_now)
  echo "$set clamscan $files $bytes seconds=$(echo "$t1 - $t0" | bc) found=$found"
  clamdscan -c "$clam_work/clamd.conf" --multiscan --fdpass --no-summary -i "$dir" >/dev/null || true
  t0=$(clam_now)
  found=$(clamdscan -c "$clam_work/clamd.conf" --multiscan --fdpass --no-summary -i "$dir" |
    grep -c " FOUND$" || true)
  t1=$(clam_now)
  echo "$set clamdscan $files $bytes seconds=$(echo "$t1 - $t0" | bc) found=$found"
}
