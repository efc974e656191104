# QnLite's part of the end to end walk, sourced by e2e-console.sh and run once the console has
# quit: the simple console starts against the same server as the same account, its full window
# and its compact strip are captured on their own for the contact sheet; a second start hands it
# a folder with a finding under a long path, whose results list and Delete question (which must
# stand over QnLite) are captured; with Details on, Start scans that folder again, Stop in its
# warning stops it, and Start after the stop runs; it closes through its close button, the
# question about the unhandled finding answered yes, with exit code 0. Uses the walk's spawn,
# as_user, xdo, keys, activate, wait_for, fail, shot (whose third argument captures one window:
# the small window would be lost in the display), windows_now, asked, work, eicar and bin.

# A click at a point of a window's client area.
lite_click() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdo getwindowgeometry --shell "$1")"
  xdo mousemove --sync $((X + $2)) $((Y + $3)) click 1
}
lite_size() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdo getwindowgeometry --shell "$1")"
  [ "${WIDTH}x${HEIGHT}" = "$2" ]
}
# "x y" of a window's centre.
lite_centre() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdo getwindowgeometry --shell "$1")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
# The first window's centre lies within 64 pixels of the second's each way (the window
# manager's title bar moves a dialog's client area down).
lite_centred_over() {
  local a b
  read -r -a a <<<"$(lite_centre "$1")"
  read -r -a b <<<"$(lite_centre "$2")"
  local dx=$((a[0] - b[0])) dy=$((a[1] - b[1]))
  ((dx >= -64 && dx <= 64 && dy >= -64 && dy <= 64))
}

# Start (again and again until the scan that may still be ending takes it), yes to the question
# about the unhandled finding, then the finding's warning: in `warning`, captured as $2 with
# caption $3.
lite_start_again() {
  local what=$1 known question deadline=$(($(date +%s) + step_seconds))
  known=$(windows_now)
  until asked; do
    (($(date +%s) > deadline)) && fail "$what: no question from QnLite's Start"
    lite_click "$window" 52 113
    sleep 1
  done
  question=$(comm -13 <(echo "$known") <(windows_now) | head -1)
  activate "$question"
  keys alt+y
  wait_for "$what: the warning of the folder's finding" has_window '^Virus Found'
  warning=$(window_named '^Virus Found')
  shot "$2" "$3"
}

lite_walk() {
  local found="$work/data/lite/a-folder-with-a-rather-long-name/and-a-second-long-name"
  mkdir -p "$found"
  printf '%s' "$eicar" >"$found/found-by-qnlite.com"
  spawn "$work/lite.out" "$bin/QnLite"
  local lite=$spawned window warning
  wait_for "QnLite's window" has_window '^Quarn32'
  window=$(window_named '^Quarn32')
  wait_for "QnLite's full window" lite_size "$window" 368x220
  shot lite "9. QnLite: each button shows its symbol" "$window"
  lite_click "$window" 306 25  # the compact strip
  wait_for "QnLite's compact strip" lite_size "$window" 368x28
  shot lite-compact "10. QnLite's compact strip" "$window"
  lite_click "$window" 323 14  # back
  wait_for "QnLite's full window again" lite_size "$window" 368x220

  # A second start hands the folder over and ends; the running QnLite scans it. The finding's
  # warning: Continue (its default), the finding stays to be handled.
  as_user "$bin/QnLite" "$found" >"$work/lite-second.out" 2>&1 ||
    fail "QnLite's second start exited with $?"
  wait_for "QnLite's virus warning" has_window '^Virus Found'
  local warning
  warning=$(window_named '^Virus Found')
  activate "$warning"
  keys Return
  wait_for "the warning to close" no_window_id "$warning"
  wait_for "QnLite's panel" lite_size "$window" 368x480

  # Once the scan has ended the panel shows the results list: its row chosen, then Delete
  # (the third of the four buttons on its bottom line), again until the question comes.
  local deadline=$(($(date +%s) + step_seconds))
  until has_window '^Delete file'; do
    (($(date +%s) > deadline)) && fail "no Delete question from QnLite's results list"
    lite_click "$window" 100 262
    lite_click "$window" 225 456
    sleep 1
  done
  local question
  question=$(window_named '^Delete file')
  shot lite-delete "11. QnLite's Delete question stands over QnLite"
  lite_centred_over "$question" "$window" ||
    fail "QnLite's Delete question at $(lite_centre "$question"), not over QnLite at $(lite_centre "$window")"
  activate "$question"
  keys Escape
  wait_for "the question to close" no_window_id "$question"
  shot lite-results "11. QnLite's results list: its columns 106 px wide, not halved" "$window"

  # Details is on and the second start's folder is the custom area: Start scans that folder again
  # (after the question about the unhandled finding); its warning's Stop stops the scan, and
  # Start once more runs (a failed start would show "Can't run tests" and no warning).
  lite_start_again "Details then Start" lite-again \
    "12. Details then Start: the folder shown scanned again, its finding's warning"
  activate "$warning"
  keys alt+s
  wait_for "the warning to close" no_window_id "$warning"
  shot lite-stopped "13. QnLite after Stop: the scan stopped, the folder still the area" "$window"
  lite_start_again "Start after Stop" lite-restarted "14. Start after Stop: the scan runs again"
  activate "$warning"
  keys Return
  wait_for "the warning to close" no_window_id "$warning"

  local known
  known=$(windows_now)
  lite_click "$window" 346 25  # close: the finding is not handled, the question
  wait_for "QnLite's question about the unhandled finding" asked
  question=$(comm -13 <(echo "$known") <(windows_now) | head -1)
  activate "$question"
  keys alt+y
  deadline=$(($(date +%s) + step_seconds))
  while kill -0 "$lite" 2>/dev/null; do
    (($(date +%s) > deadline)) && fail "QnLite did not close within ${step_seconds} s"
    sleep 0.1
  done
  wait "$lite" || fail "QnLite exited with $?"
}
