#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on fake V4L2 cameras, as a laptop with a built-in camera
# and a USB webcam shows them (/dev/video0 capture, 1 metadata, 2 capture,
# 3 metadata), both on one USB bus with room for two MJPG streams but not two
# YUYV ones; real clicks on Add camera; the views told apart by colour.
# Then each camera unplugged and plugged back under other numbers, another
# camera in a lost camera's port, the two plugged back into each other's
# ports, and a camera busy in another program.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait and e2e_wait_pixel.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg

# Pixels in the middle of each view, and the add-camera button.
# shellcheck disable=SC2034 # used through view_shows' name reference
VIEW1=(165 125) VIEW2=(495 125)
ADD=(505 275)
RED=c83228
BLUE=2850c8
GREEN=30a040
# One 640 x 480 YUYV stream at 30 fps needs 18.4 MB/s, MJPG a fifth of that.
BUS_BUDGET=30000000

# Colour predicates on "#RRGGBB": near WANT (live), or WANT dimmed (clearly
# darker, the same hue).
WANT=""
channels() {
  local hex=${1#\#}
  [[ ${#hex} -eq 6 ]] || return 1
  printf '%d %d %d\n' "$((16#${hex:0:2}))" "$((16#${hex:2:2}))" "$((16#${hex:4:2}))"
}
near() { (($1 - $2 <= $3 && $2 - $1 <= $3)); }
is_live() {
  local r g b wr wg wb
  read -r r g b < <(channels "$1") || return 1
  read -r wr wg wb < <(channels "$WANT")
  near "$r" "$wr" 14 && near "$g" "$wg" 14 && near "$b" "$wb" 14
}
is_dimmed() {
  local r g b wr wg wb
  read -r r g b < <(channels "$1") || return 1
  read -r wr wg wb < <(channels "$WANT")
  # At most 75 % of the brightness, and still visibly there.
  local sum=$((r + g + b)) want_sum=$((wr + wg + wb))
  ((4 * sum <= 3 * want_sum && 10 * sum >= want_sum)) || return 1
  # Same hue: each channel's share of the sum within 6 points of the live one's.
  local c w pair
  for pair in "$r $wr" "$g $wg" "$b $wb"; do
    read -r c w <<<"$pair"
    near $((100 * c / sum)) $((100 * w / want_sum)) 6 || return 1
  done
}
# e2e_wait_pixel with WANT set: VIEW PREDICATE COLOUR [TIMEOUT]
view_shows() {
  local -n view=$1
  WANT=$3
  e2e_wait_pixel "$win" "${view[0]}" "${view[1]}" "$2" "${4:-$E2E_TIMEOUT_S}"
}
count_lines() { grep -cxF -- "$1" "$dir/stdout.txt"; }
errors_printed() { grep -c '^Error' "$dir/stdout.txt"; }

e2e_start_xvfb

# --- A laptop: two cameras, one bus -------------------------------------------

dir=$(e2e_workdir)
fake_cameras_init "$(e2e_tempdir)"
fake_bus usb1 "$BUS_BUDGET"
fake_camera 1 "$RED" bus=usb1 'card="Integrated Camera"' bus_info=usb-0000:00:14.0-5
fake_camera 2 "$BLUE" bus=usb1 'card="USB Webcam"' bus_info=usb-0000:00:14.0-2
fake_nodes 1 0 1
fake_nodes 2 2 3
# The library's log of every open tells when the program has probed the nodes.
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}" ORVANTA_FAKE_V4L2_DEBUG=1
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

e2e_click "$win" "${ADD[@]}"
colour=$(view_shows VIEW1 is_live "$RED") && e2e_pass "first press: camera 1 live in view 1" ||
  e2e_fail "view 1 after the first press: $colour; printed: $(cat "$dir/stdout.txt")"
e2e_click "$win" "${ADD[@]}"
colour=$(view_shows VIEW2 is_live "$BLUE") &&
  e2e_pass "second press: camera 2 (/dev/video2) live in view 2 beside camera 1 on one bus" ||
  e2e_fail "view 2 after the second press: $colour; printed: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW1 is_live "$RED" 2) && e2e_pass "camera 1 still live" ||
  e2e_fail "view 1 after the second press: $colour"
e2e_expect_eq "$(errors_printed)" 0 "no error line with two cameras on one bus"

# --- Camera 2 unplugged, back under other numbers -----------------------------

fake_unplug 2
e2e_wait_line "$dir/stdout.txt" "Error: Camera 2 lost" && e2e_pass "camera 2 unplugged: lost line" ||
  e2e_fail "no lost line for camera 2: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW2 is_dimmed "$BLUE") && e2e_pass "view 2 dimmed, same colour ($colour)" ||
  e2e_fail "view 2 while lost: $colour, expected $BLUE dimmed"
colour=$(view_shows VIEW1 is_live "$RED" 2) && e2e_pass "camera 1 live while camera 2 is lost" ||
  e2e_fail "view 1 while camera 2 is lost: $colour"

fake_replug 2 4 5
e2e_wait_line "$dir/stdout.txt" "Camera 2 reconnected" &&
  e2e_pass "camera 2 back as /dev/video4: reconnected line" ||
  e2e_fail "no reconnected line for camera 2: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW2 is_live "$BLUE") && e2e_pass "view 2 shows camera 2 again at full brightness" ||
  e2e_fail "view 2 after the replug: $colour"
colour=$(view_shows VIEW1 is_live "$RED" 2) && e2e_pass "camera 1 untouched by camera 2's replug" ||
  e2e_fail "view 1 after camera 2's replug: $colour"
e2e_expect_eq "$(count_lines "Error: Camera 2 lost")" 1 "one lost line for camera 2"
e2e_expect_eq "$(count_lines "Camera 2 reconnected")" 1 "one reconnected line for camera 2"
e2e_expect_eq "$(count_lines "Error: Camera 1 lost")" 0 "camera 1 never lost"

# --- Camera 1 unplugged: the first capture node is now camera 2's -------------

fake_unplug 1
e2e_wait_line "$dir/stdout.txt" "Error: Camera 1 lost" && e2e_pass "camera 1 unplugged: lost line" ||
  e2e_fail "no lost line for camera 1: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW1 is_dimmed "$RED") && e2e_pass "view 1 dimmed red ($colour)" ||
  e2e_fail "view 1 while camera 1 is lost: $colour"
# Wait for reopen attempts to go through the nodes (camera 2's /dev/video4 is
# now the first capture node): camera 2 must not be taken for camera 1.
opens_of_4() { grep -c 'open /dev/video4 ' "$dir/stderr.txt"; }
opens_before=$(opens_of_4)
probed_again() { (($(opens_of_4) >= opens_before + 2)); }
e2e_wait 15 probed_again || e2e_log "note: no probe of /dev/video4 seen while camera 1 was lost"
colour=$(view_shows VIEW1 is_dimmed "$RED" 1) && e2e_pass "view 1 still camera 1's, dimmed, after reopen attempts" ||
  e2e_fail "view 1 after reopen attempts without camera 1: $colour (camera 2 is $BLUE)"
colour=$(view_shows VIEW2 is_live "$BLUE" 2) && e2e_pass "camera 2 still live in view 2" ||
  e2e_fail "view 2 while camera 1 is lost: $colour"

fake_replug 1 6 7
e2e_wait_line "$dir/stdout.txt" "Camera 1 reconnected" &&
  e2e_pass "camera 1 back as /dev/video6: reconnected line" ||
  e2e_fail "no reconnected line for camera 1: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW1 is_live "$RED") && e2e_pass "view 1 shows camera 1 again, not camera 2" ||
  e2e_fail "view 1 after camera 1's replug: $colour"
colour=$(view_shows VIEW2 is_live "$BLUE" 2) && e2e_pass "view 2 still camera 2" ||
  e2e_fail "view 2 after camera 1's replug: $colour"
e2e_expect_eq "$(count_lines "Error: Camera 1 lost")" 1 "one lost line for camera 1"
e2e_expect_eq "$(count_lines "Camera 1 reconnected")" 1 "one reconnected line for camera 1"
e2e_expect_eq "$(count_lines "Error: Camera 2 lost")" 1 "camera 2 not lost again"

# --- Another camera in a lost camera's port, then the two swapped ------------

PORT1=usb-0000:00:14.0-5 PORT2=usb-0000:00:14.0-2
lost_count() { count_lines "Error: Camera $1 lost"; }
back_count() { count_lines "Camera $1 reconnected"; }
lost_twice() { (($(lost_count "$1") == 2)); }
back_twice() { (($(back_count "$1") == 2)); }
# Waits until the program has opened /dev/videoN three times more: a lost
# camera's reopen attempts each look at every node once, so at least two
# whole attempts (probe, choice, opening) are over.
PROBED_NODE="" PROBES_BEFORE=0
opens_of_node() { grep -c "open /dev/video$PROBED_NODE " "$dir/stderr.txt"; }
probed_more() { (($(opens_of_node) >= PROBES_BEFORE + 3)); }
probed_attempts() {
  PROBED_NODE=$1
  PROBES_BEFORE=$(opens_of_node)
  e2e_wait 15 probed_more || e2e_log "note: no probe of /dev/video$1 seen"
}

fake_unplug 1
e2e_wait "$E2E_TIMEOUT_S" lost_twice 1 && e2e_pass "camera 1 unplugged again: lost line" ||
  e2e_fail "no second lost line for camera 1: $(cat "$dir/stdout.txt")"
# A camera no slot has, plugged into camera 1's port: not camera 1.
fake_camera 3 "$GREEN" bus=usb1 'card="Other Webcam"' bus_info="$PORT1"
fake_nodes 3 8 9
probed_attempts 8
colour=$(view_shows VIEW1 is_dimmed "$RED" 1) &&
  e2e_pass "view 1 still camera 1's, dimmed, with another camera in its port" ||
  e2e_fail "view 1 with another camera in camera 1's port: $colour (that camera is $GREEN)"
e2e_expect_eq "$(back_count 1)" 1 "camera 1 not reported back for another camera at its port"

# Camera 2 unplugged too, and each plugged into the other's port, camera 2
# first: camera 1's slot must not take it from camera 1's port.
fake_unplug 3
fake_unplug 2
e2e_wait "$E2E_TIMEOUT_S" lost_twice 2 && e2e_pass "camera 2 unplugged again: lost line" ||
  e2e_fail "no second lost line for camera 2: $(cat "$dir/stdout.txt")"
fake_replug_at 2 "$PORT1" 10 11
e2e_wait "$E2E_TIMEOUT_S" back_twice 2 && e2e_pass "camera 2 in camera 1's port: camera 2 reconnected" ||
  e2e_fail "no second reconnected line for camera 2: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW2 is_live "$BLUE") && e2e_pass "view 2 shows camera 2 from camera 1's port" ||
  e2e_fail "view 2 with camera 2 in camera 1's port: $colour"
probed_attempts 10
colour=$(view_shows VIEW1 is_dimmed "$RED" 1) && e2e_pass "view 1 still dimmed while camera 2 is in its port" ||
  e2e_fail "view 1 with camera 2 in camera 1's port: $colour (camera 2 is $BLUE)"
e2e_expect_eq "$(back_count 1)" 1 "camera 1 not reported back for camera 2"

fake_replug_at 1 "$PORT2" 12 13
e2e_wait "$E2E_TIMEOUT_S" back_twice 1 && e2e_pass "camera 1 in camera 2's port: camera 1 reconnected" ||
  e2e_fail "no second reconnected line for camera 1: $(cat "$dir/stdout.txt")"
colour=$(view_shows VIEW1 is_live "$RED") && e2e_pass "view 1 shows camera 1 from camera 2's port" ||
  e2e_fail "view 1 after the swap: $colour"
colour=$(view_shows VIEW2 is_live "$BLUE" 2) && e2e_pass "view 2 still camera 2 after the swap" ||
  e2e_fail "view 2 after the swap: $colour"
e2e_expect_eq "$(back_count 2)" 2 "camera 2 reported back once for the swap"
e2e_expect_eq "$(errors_printed)" 4 "no error line but the four lost lines"

e2e_close_request "$win"
e2e_wait_exit || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"

# --- A camera busy in another program -----------------------------------------

fake_replug 1 0 1
fake_replug 2 2 3
fake_busy 1 1
dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
E2E_WANTED_COLOUR=$(e2e_pixel "$win" "${VIEW1[@]}")
e2e_click "$win" "${ADD[@]}"
e2e_wait_line "$dir/stdout.txt" "Error: Could not open camera" &&
  e2e_pass "busy camera: could not open" || e2e_fail "busy camera printed: $(cat "$dir/stdout.txt")"
colour=$(e2e_wait_pixel "$win" "${VIEW1[@]}" e2e_is_colour 1) && e2e_pass "no view added for the busy camera" ||
  e2e_fail "view 1 area with the busy camera: $colour, before the press $E2E_WANTED_COLOUR"
# The window answers at once, and the camera is added once the other program
# lets it go.
fake_busy 1 0
e2e_click "$win" "${ADD[@]}"
colour=$(view_shows VIEW1 is_live "$RED") && e2e_pass "camera 1 added once free" ||
  e2e_fail "view 1 after the camera was freed: $colour; printed: $(cat "$dir/stdout.txt")"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "Error: Could not open camera" "only the one error line"

e2e_close_request "$win"
e2e_wait_exit || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"

e2e_finish
