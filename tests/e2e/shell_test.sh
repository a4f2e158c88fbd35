#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program in a bare X server: its window, a real click on a machine
# without a camera, and start-up with a missing or broken picture.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait, and helpers with optional
# arguments are called without them.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_require xev

e2e_start_xvfb

# --- The window ---------------------------------------------------------------

dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

e2e_expect_eq "$(e2e_geometry "$win")" 660x360 "window size"
e2e_expect_eq "$(e2e_title "$win")" Orvanta "window title"
# What tells a window manager that the size is fixed.
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q 'minimum size: 660 by 360' <<<"$hints" && grep -q 'maximum size: 660 by 360' <<<"$hints" &&
  e2e_pass "size hints fix 660x360" || e2e_fail "size hints: $hints"

# With no window manager the X server carries out any client's resize, so
# the window has to take its size back itself; the controls never move.
xdotool windowsize "$win" 800 600
window_is_fixed() { [[ "$(e2e_geometry "$win")" == 660x360 ]]; }
e2e_wait 5 window_is_fixed && e2e_pass "resize request refused" ||
  e2e_fail "resize request: window is $(e2e_geometry "$win")"
flat_on=$(e2e_tempdir)/onmotion.png
e2e_flatten "$dir/onmotion.png" "$flat_on"
e2e_wait_region "$win" 225 260 150 30 "$flat_on" 5 && e2e_pass "motion button in place after resize" ||
  e2e_fail "motion button moved or changed after resize"
E2E_WANTED_COLOUR="#383E49"
colour=$(e2e_wait_pixel "$win" 320 315 e2e_is_colour 5) && e2e_pass "indicator in place after resize" ||
  e2e_fail "indicator after resize: $colour"

# A real click on add-camera, here where no camera exists.
if compgen -G "/dev/video*" >/dev/null; then
  e2e_log "skip: this machine has a video device, the no-camera click means nothing here"
else
  e2e_click "$win" 505 275
  e2e_wait_line "$dir/stdout.txt" "Error: Could not open camera" &&
    e2e_pass "add camera without a camera" || e2e_fail "add camera printed: $(cat "$dir/stdout.txt")"
  e2e_click "$win" 505 275
  two_lines() { [[ $(grep -cxF "Error: Could not open camera" "$dir/stdout.txt") == 2 ]]; }
  e2e_wait 10 two_lines && e2e_pass "second press tries again" ||
    e2e_fail "second press: $(cat "$dir/stdout.txt")"
  e2e_expect_eq "$(grep -cvxF "Error: Could not open camera" "$dir/stdout.txt")" 0 "nothing else printed"
  e2e_expect_eq "$(e2e_geometry "$win")" 660x360 "window unchanged after failed add"
fi

e2e_close_request "$win"
e2e_wait_exit || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
# The capture library's own warnings for the missing camera stay quiet.
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "nothing on standard error"

# --- Start-up with a broken picture -------------------------------------------

# Watch the whole screen for any window being shown; a second xev with its
# own window proves the watcher is listening before the runs begin.
watch_log=$(e2e_tempdir)/maps.log
xev -root -event substructure >"$watch_log" 2>&1 &
watcher=$!
sentinel_seen() { grep -q MapNotify "$watch_log"; }
# The watcher may not be listening yet when the first sentinel maps: try again.
for _ in 1 2 3 4 5; do
  xev -name orvanta-e2e-sentinel >/dev/null 2>&1 &
  sentinel=$!
  e2e_wait 2 sentinel_seen
  listening=$?
  kill "$sentinel"
  wait "$sentinel" 2>/dev/null
  ((listening == 0)) && break
done
sentinel_seen || e2e_die "X event watcher not listening"
maps_before=$(grep -c MapNotify "$watch_log")

# expect_startup_refused CASE FILE: the program in $dir must refuse to
# start because of FILE.
expect_startup_refused() {
  local name=$1 file=$2
  e2e_start_app "$dir"
  if ! e2e_wait_exit; then
    e2e_fail "$name: still running"
    kill "$E2E_APP_PID"
    return
  fi
  local lines
  lines=$(wc -l <"$dir/stderr.txt")
  if [[ "$E2E_EXIT_STATUS" != 0 && "$lines" == 1 ]] && grep -qF "$file" "$dir/stderr.txt"; then
    e2e_pass "$name: status $E2E_EXIT_STATUS, '$(cat "$dir/stderr.txt")'"
  else
    e2e_fail "$name: status $E2E_EXIT_STATUS, stderr: $(cat "$dir/stderr.txt")"
  fi
  [[ -s "$dir/stdout.txt" ]] && e2e_fail "$name: printed on stdout: $(cat "$dir/stdout.txt")"
  [[ -e "$dir/records" ]] && e2e_fail "$name: created records"
}

# Every one of the nine files once, each broken in its own way.
# name | file | how it is broken
refusals=(
  "missing logo.ico|logo.ico|missing"
  "garbage logo.ico|logo.ico|garbage"
  "missing Orvantalogo1.png|Orvantalogo1.png|missing"
  "empty stop.png|stop.png|empty"
  "garbage record.png|record.png|garbage"
  "onmotion.png is a folder|onmotion.png|folder"
  "garbage offmotion.png|offmotion.png|garbage"
  "truncated addcam.png|addcam.png|truncated"
  "missing openrecords.png|openrecords.png|missing"
  "missing indi.png|indi.png|missing"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r name file how <<<"$row"
  dir=$(e2e_workdir)
  rm "$dir/$file"
  case $how in
  missing) ;;
  garbage) head -c 4096 /dev/urandom >"$dir/$file" ;;
  empty) : >"$dir/$file" ;;
  truncated) head -c 200 "$ORVANTA_SOURCE/assets/$file" >"$dir/$file" ;;
  folder) mkdir "$dir/$file" ;;
  esac
  expect_startup_refused "$name" "$file"
done

maps_after=$(grep -c MapNotify "$watch_log")
e2e_expect_eq "$((maps_after - maps_before))" 0 "no window shown by a refused start"
kill "$watcher"
wait "$watcher" 2>/dev/null

e2e_finish
