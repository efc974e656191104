# QnLite's part of the end to end walk, sourced by e2e-console.sh and run once the console has
# quit: the simple console starts against the same server as the same account, its full window
# and its compact strip are captured on their own for the contact sheet, and it closes through
# its close button with exit code 0. Uses the walk's spawn, xdo, wait_for, fail, shot (whose
# third argument captures one window: the small window would be lost in the display), work and
# bin.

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

lite_walk() {
  spawn "$work/lite.out" "$bin/QnLite"
  local lite=$spawned window
  wait_for "QnLite's window" has_window '^Quarn32'
  window=$(window_named '^Quarn32')
  wait_for "QnLite's full window" lite_size "$window" 368x220
  shot lite "9. QnLite: each button shows its symbol" "$window"
  lite_click "$window" 306 25  # the compact strip
  wait_for "QnLite's compact strip" lite_size "$window" 368x28
  shot lite-compact "10. QnLite's compact strip" "$window"
  lite_click "$window" 323 14  # back
  wait_for "QnLite's full window again" lite_size "$window" 368x220
  lite_click "$window" 346 25  # close
  local deadline=$(($(date +%s) + step_seconds))
  while kill -0 "$lite" 2>/dev/null; do
    (($(date +%s) > deadline)) && fail "QnLite did not close within ${step_seconds} s"
    sleep 0.1
  done
  wait "$lite" || fail "QnLite exited with $?"
}
