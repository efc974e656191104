#!/bin/bash
# A folder scan run from QnConsole end to end: a private QnEngine and the console on an Xvfb
# display of their own, driven by the keyboard through xdotool, each step captured as a numbered
# picture, then the clipboard, the files, the report and the console's exit checked.
#   e2e-console.sh [--quick] [--keep] [BUILD [OUT]]
# BUILD: the build tree (default build-rel); OUT: captures, contact sheet and logs (default
# BUILD/e2e). --quick scans 100 clean files instead of 80000 (too short a run
# for the mid-run checks). --keep leaves the temp folder.
# Run as root it makes a throwaway account for both programs and removes it at the end.
# Exit 0: every check passed; 1: a check failed or a step timed out; 77: a tool is missing.
set -uo pipefail

quick=0
keep=0
args=()
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    *) args+=("$a") ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${args[0]:-build-rel}
case $build in /*) ;; *) build="$root/$build" ;; esac
out=${args[1]:-$build/e2e}
case $out in /*) ;; *) out="$PWD/$out" ;; esac
bin="$build/bin"
step_seconds=${E2E_STEP_SECONDS:-30}
clean_count=$([ "$quick" = 1 ] && echo 100 || echo 80000)
clean_size=512

for tool in Xvfb openbox xdotool xclip import montage setpriv sha256sum /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 77
  fi
done
for program in QnEngine QnConsole QnLite qn32_s1.bmp QnLangEn.so QnForms.so QnTaskSetup.so Quarn32.qdf \
  QnRefresh QnMakeUpdate QnQdfBuild QnSupport; do
  if [ ! -e "$bin/$program" ]; then
    echo "e2e: $bin/$program is missing: build the tree first" >&2
    exit 1
  fi
done

rm -rf "$out"
mkdir -p "$out/logs"
work=$(mktemp -d /tmp/qn-e2e.XXXXXX)
chmod 0755 "$work"
captions="$out/captions.txt"
: >"$captions"
pids=()
user=""
failed=0
started=$(date +%s)

log() { printf '[e2e %3ds] %s\n' "$(($(date +%s) - started))" "$*"; }

# --- the account both programs run as ---
if [ "$(id -u)" -eq 0 ]; then
  user="qne2e$$"
  useradd --create-home --home-dir "/home/$user" --shell /bin/sh --user-group "$user" >/dev/null
  home="/home/$user"
else
  home=$HOME
fi
uid=$(id -u "${user:-$(id -un)}")
gid=$(id -g "${user:-$(id -un)}")
# Runs a command as that account, with the environment of this script.
as_user() {
  if [ -n "$user" ]; then
    setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"
  else
    "$@"
  fi
}

# Starts a program as that account in the background, its output into a file; its pid in
# `spawned` (the program's own, so that it can be stopped by it).
spawn() {
  local output=$1
  shift
  if [ -n "$user" ]; then
    setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@" >"$output" 2>&1 &
  else
    "$@" >"$output" 2>&1 &
  fi
  spawned=$!
  pids+=("$spawned")
}

stop_pid() {
  local pid=$1
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
}

finish() {
  local rc=$?
  [ "$failed" = 1 ] && rc=1
  # For a person looking into a run: E2E_HOLD names a file whose removal lets the run end.
  if [ -n "${E2E_HOLD:-}" ]; then
    touch "$E2E_HOLD"
    log "holding the programs until $E2E_HOLD is removed (DISPLAY=${DISPLAY:-})"
    while [ -e "$E2E_HOLD" ]; do sleep 0.5; done
  fi
  # Newest first: the console, the server, the window manager, the display.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[$i]}"; done
  wait 2>/dev/null
  cp -r "$work/var/log/." "$out/logs/" 2>/dev/null
  for f in console.out engine.out engine.run.out xvfb.out openbox.out; do cp "$work/$f" "$out/logs/" 2>/dev/null; done
  cp "$work/var/rw/Quarn32.ini" "$out/logs/" 2>/dev/null
  [ -f "$work/report" ] && cp "$work/report" "$out/logs/report.txt"
  make_sheet
  if [ -n "$user" ]; then
    userdel --remove "$user" 2>/dev/null
  fi
  if [ "$keep" = 1 ] || [ "$rc" -ne 0 ]; then
    [ -n "$user" ] && chown -R "$(id -u):$(id -g)" "$work" 2>/dev/null
    log "kept $work"
  else
    rm -rf "$work"
  fi
  if [ "$rc" -eq 0 ]; then log "passed; captures in $out"; else log "FAILED; captures and logs in $out"; fi
  exit "$rc"
}
trap finish EXIT
trap 'exit 1' INT TERM

fail() {
  log "FAILED: $*"
  echo "$*" >"$out/failure.txt"
  shot "failure" "Where it stopped: $*"
  failed=1
  exit 1
}

# Polls a command until it succeeds, at most step_seconds.
wait_for() {
  local what=$1
  shift
  local deadline=$(($(date +%s%N) / 1000000 + step_seconds * 1000))
  until "$@" >/dev/null 2>&1; do
    (($(date +%s%N) / 1000000 > deadline)) && fail "waited ${step_seconds} s for $what"
    sleep 0.1
  done
}

shot_no=0
# A capture of the display, or of one window (third argument).
shot() {
  local name=$1 caption=$2 window=${3:-root}
  [ -n "${DISPLAY:-}" ] || return 0
  shot_no=$((shot_no + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$out" "$shot_no" "$name")
  import -window "$window" "$file" 2>/dev/null || return 0
  printf '%s\t%s\n' "$(basename "$file")" "$caption" >>"$captions"
}

make_sheet() {
  [ -s "$captions" ] || return 0
  local files=() labels=()
  while IFS=$'\t' read -r file caption; do
    files+=(-label "$caption" "$out/$file")
  done <"$captions"
  montage -font DejaVu-Sans -pointsize 14 "${files[@]}" -tile 3x -geometry 640x512+6+6 \
    "$out/contact-sheet.png" 2>/dev/null || log "no contact sheet (montage failed)"
}

# --- the private state: folders, hives, runtime directory, display ---
mkdir -p "$work/tmp" "$work/xdg" "$work/cache" "$work/data"
export QN_VAR_DIR="$work/var"
. "$root/scripts/private-env.sh"
export QUARN32_EPM_PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/xdg" XDG_CACHE_HOME="$work/cache"
export XDG_DATA_HOME="$work/xdg/data" HOME="$home"
export QT_QPA_PLATFORM=xcb QT_FONT_DPI=96 QT_AUTO_SCREEN_SCALE_FACTOR=0 QT_ACCESSIBILITY=0
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$work/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$work/asan"
chmod 0700 "$work/xdg"
chown -R "$uid:$gid" "$work"
# A copy of the build's programs: the account must read them, and the update step installs new
# definitions into the program folder.
cp -a "$bin" "$work/bin"
chown -R "$uid:$gid" "$work/bin"
bin="$work/bin"
home_before=$(find "$home" -xdev -printf '%p %s %T@\n' 2>/dev/null | sort)

# --- the fixture: three EICAR files, clean files, one unreadable file ---
fix="$work/data/fixture"
eicar='X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*'
mkdir -p "$fix/deep/er" "$fix/with space ä" "$fix/clean"
printf '%s' "$eicar" >"$fix/top.com"
printf '%s' "$eicar" >"$fix/deep/er/nested.com"
printf '%s' "$eicar" >"$fix/with space ä/naïve file.com"
/usr/bin/python3 - "$fix/clean" "$clean_count" "$clean_size" <<'EOF'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    sub = os.path.join(folder, "part%02d" % (i % 20))
    os.makedirs(sub, exist_ok=True)
    line = ("clean file %05d " % i).encode()
    with open(os.path.join(sub, "clean%05d.com" % i), "wb") as f:
        f.write(line * (size // len(line) + 1))
EOF
printf 'nobody may read this' >"$fix/unreadable.com"
# A second folder for a task made from the File menu: EICAR in a text file, a "PDF" and a ZIP.
types="$work/data/types"
mkdir -p "$types"
printf '%s' "$eicar" >"$types/eicar.txt"
printf '%s' "$eicar" >"$types/eicar.pdf"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("inner/eicar.com", sys.argv[2])' \
  "$types/eicar.zip" "$eicar"
chown -R "$uid:$gid" "$types"
chown -R "$uid:$gid" "$fix"
chmod 0000 "$fix/unreadable.com"
fixture_count=$(find "$fix" -type f | wc -l)
(cd "$fix" && find . -type f ! -name unreadable.com -print0 | sort -z | xargs -0 sha256sum) \
  >"$work/sums.before"
log "fixture: $fixture_count files under $fix (user ${user:-$(id -un)})"

# A virus definitions source made with the documented command: newer definitions (another date)
# in a folder, signed with a key made for the private server and registered there.
source_dir="$work/data/updates"
new_date=$(date -d tomorrow +%d.%m.%Y)
sed "s/^date .*/date $new_date/" "$root/defs/quarn32.qdfsrc" >"$work/new.qdfsrc"
as_user "$bin/QnQdfBuild" "$work/new.qdfsrc" "$work/new.qdf" >/dev/null || fail "QnQdfBuild failed"
chown "$uid:$gid" "$work/new.qdf"
as_user "$root/scripts/make-update-source.sh" "$work" "$source_dir" "$work/new.qdf" \
  >"$out/logs/update-source.txt" 2>&1 || fail "make-update-source.sh failed (logs/update-source.txt)"
definitions_date() { as_user env -u DISPLAY "$bin/QnSupport" qdfinfo | sed -n 's/.*Compiling date is \(.*\)$/\1/p'; }
old_date=$(definitions_date)

# --- the display: Xvfb with openbox ---
exec 3>"$work/display"
spawn "$work/xvfb.out" Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp
exec 3>&-
wait_for "the Xvfb display" test -s "$work/display"
export DISPLAY=":$(head -1 "$work/display")"
spawn "$work/openbox.out" openbox --sm-disable
wait_for "openbox" as_user xprop -root _NET_SUPPORTING_WM_CHECK

# --- the server ---
as_user "$bin/QnEngine" /PendingFileOps >>"$work/engine.out" 2>&1
# Administrator gets a password (while no server runs) for the settings step.
admin_password="e2e-$$"
printf '%s\n' "$admin_password" | as_user "$bin/QnEngine" /SetPassword Administrator \
  >>"$work/engine.out" 2>&1 || fail "QnEngine /SetPassword Administrator failed"
spawn "$work/engine.run.out" "$bin/QnEngine"
engine=$spawned
serving() {
  kill -0 "$engine" || return 1
  as_user /usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])' \
    "$QUARN32_RUNTIME_DIR/[quarn32]"
}
wait_for "the server's endpoint" serving
log "QnEngine runs (pid $engine)"

xdo() { xdotool "$@"; }
window_named() { xdo search --onlyvisible --name "$1" | head -1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
no_window_id() { ! xdo search --onlyvisible --name . | grep -qx "$1"; }
keys() { xdo key --clearmodifiers --delay 80 "$@"; }
type_text() { xdo type --clearmodifiers --delay 40 "$1"; }
clipboard() { xclip -o -sel clip 2>/dev/null; }
# A part of the main window's picture (x y width height from its position), as a checksum: some
# states show only on the screen.
looks() {
  local at
  at=$(xdo getwindowgeometry "$main" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
  set -- $at "$@"
  import -window root -crop "${5}x${6}+$(($1 + $3))+$(($2 + $4))" rgb:- 2>/dev/null | sha256sum
}
looks_other() { [ "$(looks "$@")" != "$before" ]; }
# Sends keys again every 2 s until the condition holds, at most step_seconds.
press_until() {
  local what=$1 keylist=$2
  shift 2
  local deadline=$(($(date +%s) + step_seconds))
  while (($(date +%s) <= deadline)); do
    keys $keylist
    local round=$(($(date +%s%N) / 1000000 + 2000))
    while (($(date +%s%N) / 1000000 < round)); do
      "$@" >/dev/null 2>&1 && return 0
      sleep 0.1
    done
  done
  fail "waited ${step_seconds} s for $what"
}
# E2E_STOP=NAME ends the walk there (with E2E_HOLD, for a look at the programs in that state).
stop_point() { [ "${E2E_STOP:-}" != "$1" ] || exit 0; }
# The X input focus is on the window (keys sent before go to the one that had it).
focused() { [ "$(xdo getwindowfocus)" = "$1" ]; }
activate() {
  xdo windowactivate --sync "$1"
  wait_for "the keyboard focus on window $1" focused "$1"
}

# A popup menu of the console: a window of its class besides the main window.
menu_window() { xdo search --onlyvisible --class QnConsole | grep -vx "$main" | head -1; }
menu_open() { [ -n "$(menu_window)" ]; }
menu_height() {
  local w
  w=$(menu_window)
  [ -n "$w" ] && xdo getwindowgeometry "$w" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p'
}
# Ctrl+Insert opens the menu of the view with the keyboard; Tab walks on until the menu of the
# wanted kind opens: the progress view's is short (its five commands), a list's or tree's long.
open_menu() {
  local kind=$1 deadline=$(($(date +%s) + step_seconds)) h
  while (($(date +%s) <= deadline)); do
    keys ctrl+Insert
    for _ in $(seq 10); do menu_open && break; sleep 0.1; done
    h=$(menu_height)
    if [ -n "$h" ]; then
      if [ "$kind" = progress ] && [ "$h" -lt 200 ]; then return 0; fi
      if [ "$kind" = list ] && [ "$h" -ge 200 ]; then return 0; fi
      keys Escape
      wait_for "the menu to close" no_menu
    fi
    keys Tab
  done
  fail "waited ${step_seconds} s for the $kind menu"
}
no_menu() { ! menu_open; }
# Opens menus (Ctrl+Insert, Tab on) until one takes KEY: it closes.
menu_key() {
  local key=$1 what=$2 deadline=$(($(date +%s) + step_seconds))
  while (($(date +%s) <= deadline)); do
    keys ctrl+Insert
    for _ in $(seq 10); do menu_open && break; sleep 0.1; done
    if menu_open; then
      keys "$key"
      for _ in $(seq 10); do no_menu && return 0; sleep 0.1; done
      keys Escape
      wait_for "the menu to close" no_menu
    fi
    keys Tab
  done
  fail "waited ${step_seconds} s for $what"
}
# A window that was not there when `known` was taken.
windows_now() { xdo search --onlyvisible --name . | sort; }
asked() { [ "$(windows_now)" != "$known" ]; }
# A menu key, then the menu gone.
choose() {
  local menu
  menu=$(menu_window)
  keys "$@"
  # The menu's window goes (a dialog that its command opens is another window of the class).
  [ -z "$menu" ] || wait_for "the menu to close" menu_gone "$menu"
}
menu_gone() { ! xdo search --onlyvisible --class QnConsole | grep -qx "$1"; }

# --- 1. the console starts and logs in to the local server ---
spawn "$work/console.out" "$bin/QnConsole"
console=$spawned
wait_for "the console's main window" has_window '^Quarn32 version'
main=$(window_named '^Quarn32 version')
xdo windowactivate --sync "$main"
shot start "1. The console logged in: the tree shows the local server"
tree_row2=(20 52 360 20)  # the explorer's second row, empty until a task stands there
row2_empty=$(looks "${tree_row2[@]}")
tree_row3=(20 72 360 16)  # the third row, empty until a second task stands there
row3_empty=$(looks "${tree_row3[@]}")
props=(404 28 370 40)  # the first lines of the property view
props_computer=$(looks "${props[@]}")
tabs_strip=(0 0 400 26)  # the main tab control's strip
state_row=(70 102 200 20)  # the progress view's state value
clock=(115 290 120 20)     # its run time value
list_rows=(12 392 780 54)  # the three rows of the results list
lower_pane=(12 360 780 180)
result_tree=(12 380 300 150)  # the folder tree of Explore results

# --- 2. Insert: a new task over the fixture folder with its report file ---
keys Insert
wait_for "the new task's dialog" has_window '^New task'
shot new-task "2. Insert opens the new task's settings"
# The page tree has the keyboard. Typing a page's name selects it (the tree's type-ahead: a
# pause before the name starts a new search); Tab goes into the page, Shift+Tab back.
page() { xdo sleep 0.5 type --delay 40 "$1" sleep 0.5; }
keys alt+a  # all pages
page Areas
keys Tab Insert
# The new row's editor opens on its own time: a pause, as for the page names.
xdo sleep 0.5
type_text "$fix"
keys Return Home Delete shift+Tab
shot areas "2. The areas: the fixture folder in place of the local drives"
page Report
keys Tab space shift+Tab
shot report "2. A report for every object"
page General
keys Tab ctrl+a
type_text "E2E scan"
shot name "2. The task's name"
keys Return
wait_for "the dialog to close" no_window '^New task'
activate "$main"
before=$row2_empty
wait_for "the new task in the explorer" looks_other "${tree_row2[@]}"
shot task-added "2. The new task \"E2E scan\" stands under the local server"

# --- 3. Enter runs the task; a results tab opens and its counters grow ---
# The explorer rebuilds its items while the new task's notices come in, and the item chosen
# then is the computer again (at times folded): Home Right Down are sent until the property view
# shows the task.
before=$props_computer
press_until "the task selected in the explorer" "Home Right Down" looks_other "${props[@]}"
shot selected "3. The task chosen in the explorer: its properties"
before=$(looks "${tabs_strip[@]}")
keys Return
wait_for "the task's results tab" looks_other "${tabs_strip[@]}"
shot results-tab "3. Enter runs the task: its results tab opens with the progress view"

# The first finding asks what to do ("Virus Found"): "Do not show this message for next virus"
# (five Tabs from Continue) and Continue let the scan go on without asking again. The run has
# ended when the report file has its closing lines.
report="$Quarn32_RWPath/E2E scan.rpt"
run_ended() { grep -q '^\* Processing end on' "$report" 2>/dev/null; }
report_lines() { wc -l <"$report" 2>/dev/null || echo 0; }
wait_for "the first finding's question" has_window '^Virus Found'
warning=$(window_named '^Virus Found')
activate "$warning"
keys Tab Tab Tab Tab Tab space
shot virus-found "3. The first finding asks what to do; not again for the next ones"
keys Return
wait_for "the question to close" no_window '^Virus Found'
activate "$main"
stop_point mid-run

# Pause from the progress view's menu: the state says so and the clock stands still; Continue.
clock_still() {
  local a
  a=$(looks "${clock[@]}")
  sleep 1.2
  [ "$a" = "$(looks "${clock[@]}")" ]
}
clock_runs() { ! clock_still || run_ended; }
if ! run_ended; then
  before=$(looks "${state_row[@]}")
  open_menu progress
  shot pause-menu "3. The progress view's menu (Ctrl+Insert) during the run"
  keys p
  # Pause is no longer offered once the run has ended.
  until no_menu || run_ended; do sleep 0.1; done
  menu_open && keys Escape
  wait_for "the menu to close" no_menu
  if run_ended; then
    log "the run ended before Pause took hold"
  else
    wait_for "the state to show the pause" looks_other "${state_row[@]}"
    wait_for "the clock to stop" clock_still
    lines=$(report_lines)
    shot paused "3. Paused: the state says paused and the run time stands still"
    open_menu progress
    choose c
    wait_for "the run to go on" clock_runs
    shot continued "3. Continue: the run goes on"
  fi
else
  log "the run ended before Pause (a longer fixture reaches it: run without --quick)"
fi

# Mid-run: the counters grow, and a key is answered within 1 s (Ctrl+Tab to the next tab and back).
if ! run_ended; then
  lines=$(report_lines)
  shot counters-1 "3. Mid-run: the counters so far"
  more_lines() { [ "$(report_lines)" -gt "$lines" ] || run_ended; }
  wait_for "the report to grow" more_lines
  shot counters-2 "3. Mid-run: the counters have grown"
fi
if ! run_ended; then
  before=$(looks "${tabs_strip[@]}")
  t0=$(date +%s%N)
  keys ctrl+Tab
  answered=0
  while (($(date +%s%N) - t0 < 1000000000)); do
    if looks_other "${tabs_strip[@]}"; then answered=1; break; fi
  done
  ms=$((($(date +%s%N) - t0) / 1000000))
  if [ "$answered" = 1 ]; then
    log "mid-run key answered in $ms ms"
  elif run_ended; then
    log "the run ended before the mid-run key could be measured"
  else
    fail "a key sent mid-run was not answered within 1 s"
  fi
  keys ctrl+shift+Tab
else
  log "the run ended before the mid-run key (a longer fixture measures it: run without --quick)"
fi

deadline=$(($(date +%s) + step_seconds * 4))
until run_ended; do
  (($(date +%s) > deadline)) && fail "the run did not end within $((step_seconds * 4)) s"
  has_window '^Virus Found' && fail "a finding asked again"
  sleep 0.1
done
activate "$main"
shot run-ended "4. The run has ended: 3 infected files, 3 rows in the results list"
cp "$report" "$work/report"
stop_point run-ended

# The results list has the keyboard when Ctrl+A selects its rows (Tab walks there from the
# progress view's buttons); Ctrl+A Ctrl+C copy them in their order on the screen.
# Ctrl+A and Ctrl+N change the rows' picture only where the results list has the keyboard (a
# selection looks the same with the focus elsewhere): Tab walks on until they do. The walk is
# bounded by stops, several rounds of the window's few, not by time: on a busy machine one stop's
# pictures take seconds, and a round could outlast any deadline.
list_names=(12 392 480 54)
list_stops=20
settled_rows() {
  local a b
  a=$(looks "${list_names[@]}")
  for _ in $(seq 10); do
    sleep 0.3
    b=$(looks "${list_names[@]}")
    [ "$a" = "$b" ] && break
    a=$b
  done
  echo "$a"
}
focus_list() {
  local all
  for _ in $(seq "$list_stops"); do
    keys Tab ctrl+a
    all=$(settled_rows)
    keys ctrl+n
    if [ "$(settled_rows)" != "$all" ]; then
      keys ctrl+a
      return 0
    fi
  done
  fail "the results list took the keyboard at none of $list_stops Tab stops"
}
# Copies the rows into FILE once the clipboard has three of them and TEXT.
copy_rows() {
  local file=$1 text=$2
  # An empty clipboard first (its xclip ends when the console takes the clipboard over).
  printf '' | xclip -sel clip
  keys ctrl+a ctrl+c
  wait_for "the rows in the clipboard" three_rows_with "$text"
  clipboard | tr -d '\r' >"$file"
}
three_rows_with() {
  local rows
  rows=$(clipboard | tr -d '\r')
  [ "$(grep -c $'\tInfection: EICAR-Test-File' <<<"$rows")" = 3 ] && grep -qF "$1" <<<"$rows"
}
# Selects row N (1 for the first) alone.
select_row() {
  local downs=() i
  for ((i = 1; i < $1; i++)); do downs+=(Down); done
  keys ctrl+n Home "${downs[@]}" space
}

# --- 4. Results list and Explore results ---
focus_list
copy_rows "$work/rows.txt" Infection
mapfile -t row_files < <(cut -f1 "$work/rows.txt")
log "rows: ${row_files[*]}"
for f in "$fix/top.com" "$fix/deep/er/nested.com" "$fix/with space ä/naïve file.com"; do
  grep -qxF "$f"$'\tInfection: EICAR-Test-File\t' "$work/rows.txt" ||
    fail "the results list has no whole row for $f (see logs/rows.txt)"
done
cp "$work/rows.txt" "$out/logs/rows.txt"
shot results-list "4. Results list: three rows \"Infection: EICAR-Test-File\""
before=$(looks "${lower_pane[@]}")
open_menu list
choose e
wait_for "the explorer of the results" looks_other "${lower_pane[@]}"
# The folder tree has the keyboard when Home selects its first item; "*" on "My Computer" unfolds
# everything below it.
before=$(looks "${result_tree[@]}")
press_until "the folder tree to take the keyboard" "Tab Home" looks_other "${result_tree[@]}"
before=$(looks "${result_tree[@]}")
keys Down asterisk
wait_for "the folders to unfold" looks_other "${result_tree[@]}"
shot explore "4. Explore results: the folders of the three findings"
# Back to the list: the explorer's views offer the same switch in their menus.
before=$(looks "${lower_pane[@]}")
menu_key l "the switch back to the results list"
wait_for "the results list again" looks_other "${lower_pane[@]}"
# A list made again shows the newest finding first: the rows' order is read again.
focus_list
copy_rows "$work/rows.txt" Infection
mapfile -t row_files < <(cut -f1 "$work/rows.txt")
log "rows now: ${row_files[*]}"

# --- 5. Virus information on a row: the Viruses tab shows the virus and its description ---
focus_list
select_row 1
open_menu list
before=$(looks "${tabs_strip[@]}")
# From the end of the menu: the two switch items, the three selection items, Virus information.
choose Up Up Up Up Up Up Return
wait_for "the Viruses tab" looks_other "${tabs_strip[@]}"
shot virus-info "5. Virus information: the Viruses tab, letter E, EICAR-Test-File selected and described"
keys ctrl+Tab
activate "$main"

# --- 6. Delete ... on one row, OK: "File was deleted successfully." ---
# Answers the delete question with its default button (Delete) and the notice after it.
delete_row() {
  local row=$1 name=$2
  focus_list
  select_row "$row"
  open_menu list
  known=$(windows_now)
  choose d
  wait_for "the delete question" has_window '^Delete file'
  activate "$(window_named '^Delete file')"
  shot "$name-question" "6. Delete ... on ${row_files[$((row - 1))]##*/}: the question"
  keys Return
  wait_for "the question to close" no_window '^Delete file'
  wait_for "the notice after the delete" asked
  local notice
  notice=$(comm -13 <(echo "$known") <(windows_now) | head -1)
  activate "$notice"
  shot "$name-notice" "6. The notice after the delete"
  keys Return
  wait_for "the notice to close" no_window_id "$notice"
  activate "$main"
}
deleted=${row_files[0]}
delete_row 1 delete
wait_for "the deleted file to go" test ! -e "$deleted"
shot deleted "6. The row says \"File was deleted successfully.\""

# A folder of another finding swapped for a link to a folder outside the fixture before a second
# Delete: the file behind the link stays and its row shows the error.
swap_row=0
for i in 2 3; do
  [ "$(dirname "${row_files[$((i - 1))]}")" != "$fix" ] && { swap_row=$i; break; }
done
linked=${row_files[$((swap_row - 1))]}
linked_dir=$(dirname "$linked")
behind="$work/data/behind-link"
mv "$linked_dir" "$behind"
ln -s "$behind" "$linked_dir"
delete_row "$swap_row" swapped
rm "$linked_dir"
mv "$behind" "$linked_dir"
[ -f "$linked" ] || fail "the file behind the link was deleted: $linked"
shot swapped "6. Through a folder swapped for a link: the file stays, the row shows the error"

# --- 7. Ctrl+C: the rows with the delete results; run again: No keeps the tab ---
focus_list
copy_rows "$out/clipboard.txt" "File was deleted successfully."
grep -qxF "$deleted"$'\tInfection: EICAR-Test-File\tFile was deleted successfully.' "$out/clipboard.txt" ||
  fail "the clipboard has no delete result for $deleted (see clipboard.txt)"
grep -qF "$linked"$'\tInfection: EICAR-Test-File\tError while deleting: ' "$out/clipboard.txt" ||
  fail "the clipboard has no delete error for $linked (see clipboard.txt)"
shot copied "7. Ctrl+C in the results list: the three rows, with the delete results, in the clipboard"
report_time=$(stat -c %Y "$report")
# Chooses from the progress view's menu and answers the question that it opens.
progress_question() {
  local choice=$1 name=$2 caption=$3 answer=$4 question
  known=$(windows_now)
  open_menu progress
  choose $choice
  wait_for "the question ($name)" asked
  question=$(comm -13 <(echo "$known") <(windows_now) | head -1)
  log "$name: $(xdo getwindowname "$question")"
  activate "$question"
  shot "$name" "$caption"
  keys "$answer"
  wait_for "the question to close" no_window_id "$question"
  activate "$main"
}
progress_question "Down Return" replace-question \
  "7. Run again: the question whether to replace the results" alt+n
[ "$(stat -c %Y "$report")" = "$report_time" ] || fail "No to the question still ran the task"
shot kept "7. No keeps the tab with its three rows"

# --- 8. Close the results from the progress view, confirm ---
before=$(looks "${tabs_strip[@]}")
progress_question "Up Return" close-question "8. Remove results: the question" alt+y
wait_for "the results tab to close" looks_other "${tabs_strip[@]}"
shot closed "8. The results tab has closed"

stop_point closed

# --- 9. F1: the help opens in a window of its own, beside the console, and closes ---
activate "$main"
known=$(windows_now)
keys F1
wait_for "the help window" asked
help=$(comm -13 <(echo "$known") <(windows_now) | head -1)
log "help: $(xdo getwindowname "$help")"
[ -n "$(xdo getwindowname "$help")" ] || fail "the help window has no title"
shot help "9. F1: the help in a window of its own beside the console"
activate "$help"
keys alt+F4
wait_for "the help window to close" no_window_id "$help"
activate "$main"
shot help-closed "9. The help closed; the console's menu bar and tabs are whole"

# --- 10. A task from the menu bar: EICAR in a .txt, a .pdf and inside a .zip, all found ---
# The explorer's commands are merged into the menu bar's page menu (the third). The page list's
# "1" brings the Tasks page back; with the computer chosen in the explorer "Add new ..." is the
# last command available there (Up from the first item reaches it).
activate "$main"
keys alt+w
wait_for "the menu" menu_open
choose 1
keys Home
keys alt+w
wait_for "the menu" menu_open
keys Up
shot types-menu "10. The menu bar's page menu: \"Add new ...\" among the explorer's commands"
choose Return
wait_for "the new task's dialog" has_window '^New task'
page Areas
keys Tab Insert
xdo sleep 0.5
type_text "$types"
keys Return Home Delete shift+Tab
# A new task's defaults check every file and look inside archives and mail: nothing to change.
page "File types"
page Archives
shot types-archives "10. A new task's defaults: every file, and inside ZIP archives and mail"
page Report
keys Tab space shift+Tab
page General
keys Tab ctrl+a
type_text "E2E types"
keys Return
wait_for "the dialog to close" no_window '^New task'
activate "$main"
# The keys below count rows: the new task must stand in the explorer first.
before=$row3_empty
wait_for "\"E2E types\" in the explorer" looks_other "${tree_row3[@]}"
types_report="$Quarn32_RWPath/E2E types.rpt"
quarantine="$Quarn32_RWPath/Quarantine"
types_ended() { grep -q '^\* Processing end on' "$types_report" 2>/dev/null; }
# The second task under the computer; Enter runs it.
keys Home Right Down Down Return
wait_for "the first finding of \"E2E types\"" has_window '^Virus Found - E2E types'
first_warning=$(window_named '^Virus Found')
activate "$first_warning"
shot types-found "10. The first finding of \"E2E types\""
# Move/Rename... asks where: the folder has the keyboard; into the quarantine.
keys alt+m
wait_for "the move dialog" has_window '^Rename/Move file'
activate "$(window_named '^Rename/Move file')"
shot move-default "10. Move/Rename...: the user's own folder for moved files offered"
[ "$(stat -c %a "$XDG_DATA_HOME/quarn32/moved" 2>/dev/null)" = 700 ] ||
  fail "no private folder for moved files: $(ls -ld "$XDG_DATA_HOME/quarn32/moved" 2>&1)"
keys ctrl+a
type_text "$quarantine"
shot move-dialog "10. Move/Rename...: the dialog, the quarantine as the destination"
keys Return
wait_for "the move dialog to close" no_window '^Rename/Move file'
# The question closes once the server has moved the file, on a loaded machine well after the
# move dialog: until then it is the only "Virus Found" window and must not take the next keys.
wait_for "the first finding's question to close" no_window_id "$first_warning"
# The next finding asks again: not again after it.
deadline=$(($(date +%s) + step_seconds))
until types_ended; do
  if has_window '^Virus Found'; then
    # "Do not show this message for next virus" (five Tabs from Continue; its D is Delete's
    # too) and Continue.
    warning=$(window_named '^Virus Found')
    activate "$warning"
    keys Tab Tab Tab Tab Tab space
    keys Return
    wait_for "the question to close" no_window_id "$warning"
    break
  fi
  (($(date +%s) > deadline)) && fail "waited ${step_seconds} s for the next finding of \"E2E types\""
  sleep 0.1
done
wait_for "\"E2E types\" to end" types_ended
activate "$main"
shot types-ended "10. \"E2E types\" has ended: the .txt, the .pdf and the ZIP's member found, one moved"
tr -d '\r' <"$types_report" >"$out/logs/types-report.txt"
types_lines="$out/logs/types-report.txt"
for f in "$types/eicar.txt" "$types/eicar.pdf" "$types/eicar.zip/inner/eicar.com"; do
  grep -qxF "$f [L] EICAR-Test-File" "$types_lines" || fail "\"E2E types\" did not find $f (logs/types-report.txt)"
done
[ "$(grep -c "\" was moved into \"$quarantine/" "$types_lines")" = 1 ] ||
  fail "not one file moved into the quarantine (logs/types-report.txt)"
moved=$(sed -n "s|^File \"\(.*\)\" was moved into \"$quarantine/.*|\1|p" "$types_lines")
[ ! -e "$moved" ] && [ -n "$(ls -A "$quarantine")" ] || fail "$moved is not in the quarantine"
# The results list says so on the moved file's row.
focus_list
printf '' | xclip -sel clip
keys ctrl+a ctrl+c
moved_row() { clipboard | tr -d '\r' | grep -qxF "$moved"$'\tInfection: EICAR-Test-File\tFile was moved/renamed successfully.'; }
wait_for "the moved file's row in the clipboard" moved_row
clipboard | tr -d '\r' >"$out/logs/types-rows.txt"
shot types-rows "10. The results list: the moved file's operation says so"
stop_point types

# --- 10b. An edit of "E2E types": the held task's padlock, the Icons page, counters kept ---
activate "$main"
keys alt+w
wait_for "the menu" menu_open
choose 1
activate "$main"
props_rows=(404 28 370 150)  # the property view's lines, the run's counters among them
# The explorer may still have the task chosen: the computer first, then the task.
keys Home
computer_shown() { [ "$(looks "${props[@]}")" = "$props_computer" ]; }
wait_for "the computer chosen in the explorer" computer_shown
before=$(looks "${props_rows[@]}")
keys Down Down
wait_for "\"E2E types\" chosen in the explorer" looks_other "${props_rows[@]}"
shot types-props "10b. \"E2E types\" chosen: the last run's counters"
types_props=$(looks "${props_rows[@]}")
# The status bar's last field shows the chosen task's comment.
status_bar() { looks 200 566 400 16; }
no_comment=$(status_bar)
keys space
wait_for "the task's settings" has_window '^Task settings'
activate "$(window_named '^Task settings')"
page Icons
shot held-icons "10b. The settings open: the task is held (a padlock in the explorer); the Icons page"
page General
keys alt+c
type_text "edited in the walk"
keys alt+t Return
wait_for "the task's settings to close" no_window '^Task settings'
activate "$main"
same_props() { [ "$(looks "${props_rows[@]}")" = "$types_props" ]; }
wait_for "the property view to show the counters as before the edit" same_props
# Chosen again, the task shows its new comment (the edit was saved) and still the same lines.
before=$types_props
keys Up
wait_for "\"E2E scan\" chosen" looks_other "${props_rows[@]}"
keys Down
wait_for "the property view to show the counters as before the edit" same_props
commented() { [ "$(status_bar)" != "$no_comment" ]; }
wait_for "the edited comment in the status bar" commented
shot types-edited "10b. After the edit (its comment in the status bar): the property view keeps the last run's counters"

# --- 11. Administrator: log in, the Updates page of the settings, F1 from that dialog ---
activate "$main"
keys alt+w
wait_for "the menu" menu_open
choose 1
activate "$main"
keys Home
known=$(windows_now)
keys ctrl+o
wait_for "the logout question" asked
activate "$(comm -13 <(echo "$known") <(windows_now) | head -1)"
keys alt+y
wait_for "the logout question to close" no_window '^Log out'
activate "$main"
keys ctrl+i
wait_for "the login dialog" has_window '^Login$'
activate "$(window_named '^Login$')"
type_text Administrator
keys Tab
type_text "$admin_password"
shot login "11. The login dialog: its fields in one column"
keys Return
wait_for "the login notice" has_window '^Logged in'
activate "$(window_named '^Logged in')"
keys Return
wait_for "the notice to close" no_window '^Logged in'
activate "$main"
keys Home Menu
wait_for "the computer's menu" menu_open
keys Down Down Down Down
shot computer-menu "11. The computer's menu as Administrator: Settings ..."
keys Return
wait_for "the settings" has_window '^Settings'
settings=$(window_named '^Settings')
activate "$settings"
page General
shot settings-general "11. The General page in the default look: its switches at the page's top"
page Updates
# The source's folder as the location (the scheme list's first entry is file://).
keys alt+l Home Tab ctrl+a
type_text "$source_dir"
keys alt+e
shot updates "11. The Updates page as Administrator: the folder source, manual update enabled"
# F1 over the modal settings: the help comes up and takes the keyboard while the dialog stays.
known=$(windows_now)
keys F1
wait_for "the help window" asked
help=$(comm -13 <(echo "$known") <(windows_now) | head -1)
activate "$help"
keys Next Next
shot help-modal "11. F1 in the settings: the help, paged down over the modal dialog"
keys alt+F4
wait_for "the help window to close" no_window_id "$help"
activate "$settings"
keys Return
wait_for "the settings to close" no_window '^Settings'
grep -q '^CheckManual=1' "$Quarn32_RWPath/Quarn32.ini" ||
  fail "the Updates page's manual update did not reach the server's settings"
activate "$main"
shot admin-done "11. The settings closed; manual update is on in the server's settings"

# --- 11b. Update... from the computer's menu: the definitions from the folder source ---
keys Home Menu
wait_for "the computer's menu" menu_open
keys Down Down Down
shot update-menu "11b. The computer's menu: Update ..."
keys Return
wait_for "the update dialog" has_window '^Update'
update_dialog=$(window_named '^Update')
activate "$update_dialog"
shot update-dialog "11b. Update: every kind the server allows"
keys Return
# The server starts the update program from its idle pass; the console waits for the outcomes
# and then says how each went (the other kinds have no files at the source: they fail, in words).
step_seconds=$((step_seconds * 6)) wait_for "the update's outcome" has_window '^Update failed'
outcome=$(window_named '^Update failed')
activate "$outcome"
shot update-outcome "11b. Update's outcome: the definitions installed, the kinds without files at the source failed, each in words"
keys Return
wait_for "the outcome to close" no_window_id "$outcome"
activate "$main"
ini="$Quarn32_RWPath/Quarn32.ini"
grep -q "^LastResultText=the virus definitions of $new_date are installed" "$ini" ||
  fail "the definitions update did not record its success (see logs/Quarn32.ini)"
grep -q '^LastResultText=.*could not be fetched' "$ini" ||
  fail "the failed kinds did not record why (see logs/Quarn32.ini)"
[ "$(definitions_date)" = "$new_date" ] ||
  fail "the definitions' date is $(definitions_date) after the update, not $new_date (before: $old_date)"
log "definitions' date: $old_date before the update, $new_date after"

# --- the end: the console quits, the server runs on ---
xdo windowactivate --sync "$main"
keys alt+F4
quit_deadline=$(($(date +%s) + 5))
while kill -0 "$console" 2>/dev/null; do
  (($(date +%s) > quit_deadline)) && fail "the console did not quit within 5 s"
  sleep 0.1
done
wait "$console"
console_rc=$?
shot quit "8. The console has quit; the display is empty"
[ "$console_rc" -eq 0 ] || fail "the console exited with $console_rc"
serving || fail "the server stopped with the console"

# --- QnLite against the same server: its window and its compact strip ---
. "$root/scripts/e2e-lite.sh"
lite_walk

# --- checks ---
problems=()
[ -z "$(ls -A "$TMPDIR")" ] || problems+=("the console left files in its temp folder: $(ls -A "$TMPDIR")")
cores=$(find "$work" "$home" -xdev -name 'core*' -type f 2>/dev/null)
[ -z "$cores" ] || problems+=("core files: $cores")
if ls "$work"/asan.* >/dev/null 2>&1; then
  cp "$work"/asan.* "$out/logs/"
  problems+=("sanitizer reports: $(ls "$work"/asan.*)")
fi
home_after=$(find "$home" -xdev -printf '%p %s %T@\n' 2>/dev/null | sort)
[ "$home_before" = "$home_after" ] ||
  problems+=("the home folder changed: $(diff <(echo "$home_before") <(echo "$home_after") | grep '^[<>]' | head -5)")
(cd "$fix" && find . -type f ! -name unreadable.com -print0 | sort -z | xargs -0 sha256sum) \
  >"$work/sums.after"
grep -vF "  ./${deleted#"$fix"/}" "$work/sums.before" >"$work/sums.expected"
diff -u "$work/sums.expected" "$work/sums.after" >"$out/logs/sums.diff" ||
  problems+=("fixture files changed: $(head -5 "$out/logs/sums.diff")")
# The report: one line per object (every fixture file once, the unreadable one as not tested),
# then the summary with the run's counts.
/usr/bin/python3 - "$fix" "$work/report" >"$work/report.check" <<'PY'
import os, sys
fix, report = sys.argv[1], sys.argv[2]
counts = {}
for root, _, files in os.walk(fix):
    for f in files:
        counts[os.path.join(root, f)] = 0
with open(report, encoding="utf-8", errors="replace") as r:
    for line in r:
        name = line.split(" [", 1)[0]
        if name in counts:
            counts[name] += 1
for name, n in sorted(counts.items()):
    if n != 1:
        print("the report has %d lines for %s" % (n, name))
PY
while IFS= read -r line; do problems+=("$line"); done <"$work/report.check"
summary() { tr -d '\r' <"$work/report" | sed -n "s/^Number of $1: \([0-9]*\)$/\1/p"; }
[ "$(summary 'tested files')" = "$((fixture_count - 1))" ] ||
  problems+=("tested files: $(summary 'tested files'), expected $((fixture_count - 1)) (all but the unreadable one)")
[ "$(summary 'infected files')" = 3 ] || problems+=("infected files: $(summary 'infected files')")
grep -qF "$fix/unreadable.com [E] not tested due to error 5" "$work/report" ||
  problems+=("the unreadable file is not reported as not tested")
if [ ${#problems[@]} -gt 0 ]; then
  printf 'check failed: %s\n' "${problems[@]}"
  fail "${problems[0]}"
fi
log "checks passed: the report's lines and counts, quit in time with 0, server runs, temp folder empty, no core, no sanitizer report, home and fixture unchanged"
