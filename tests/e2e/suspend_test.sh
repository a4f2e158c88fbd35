#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A suspend as the cameras see it: with motion detection on and a motion
# recording running, both fake cameras vanish for 20 s and come back at the
# same numbers. Each comes back as itself in its own view, detection goes on,
# and the recording that was running goes on in the same two files: nothing
# recorded before the pause is lost (the files decode to one frame per 1/20 s
# of the whole recording, the pause held as the last picture before it).

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg ffprobe

readonly ADD=(505 275) MOTION=(300 275) INDICATOR=(320 315)
readonly VIEW1=(165 125) VIEW2=(495 125)
readonly PAUSE_S=20

scratch=$(e2e_tempdir)
e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_camera 2 2850c8
fake_nodes 1 0
fake_nodes 2 2
# Motion: camera 1's picture swaps between red and white, camera 2's between
# blue and green, so each view still tells which camera it shows.
red_line=${FAKE_CAMERA_LINES[1]}
blue_line=${FAKE_CAMERA_LINES[2]}
other_line() { # other_line COLOUR: a camera line showing that colour
  local jpeg=$scratch/$1.jpg
  ffmpeg -loglevel error -f lavfi -i "color=c=0x$1:s=640x480" -frames:v 1 "$jpeg" ||
    e2e_die "ffmpeg could not make $jpeg"
  echo "colour=$1 jpeg=$jpeg"
}
white_line=$(other_line f0f0f0)
green_line=$(other_line 30c050)
# wave SECONDS: something moves in front of both cameras for that long.
wave() {
  local until=$((SECONDS + $1)) turn=0
  while ((SECONDS < until)); do
    turn=$((1 - turn))
    if ((turn)); then
      FAKE_CAMERA_LINES[1]=$white_line FAKE_CAMERA_LINES[2]=$green_line
    else
      FAKE_CAMERA_LINES[1]=$red_line FAKE_CAMERA_LINES[2]=$blue_line
    fi
    fake_write
    sleep 0.3
  done
}
dot_lit() { e2e_is_red "$(e2e_pixel "$win" "${INDICATOR[@]}")"; }
count_lines() { grep -cxF -- "$1" "$dir/stdout.txt"; }
pixel_hex() { e2e_pixel "$win" "$@" | tr -d '#'; }
near_colour() { # near_colour RRGGBB RRGGBB
  local a=$1 b=$2 c
  for c in 0 2 4; do
    local d=$((16#${a:c:2} - 16#${b:c:2}))
    ((d >= -20 && d <= 20)) || return 1
  done
}
view1_camera1() { near_colour "$(pixel_hex "${VIEW1[@]}")" c83228 || near_colour "$(pixel_hex "${VIEW1[@]}")" f0f0f0; }
view2_camera2() { near_colour "$(pixel_hex "${VIEW2[@]}")" 2850c8 || near_colour "$(pixel_hex "${VIEW2[@]}")" 30c050; }

dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
e2e_click "$win" "${ADD[@]}"
e2e_wait 10 view1_camera1 || e2e_die "camera 1 not shown"
e2e_click "$win" "${ADD[@]}"
e2e_wait 10 view2_camera2 || e2e_die "camera 2 not shown"
e2e_click "$win" "${MOTION[@]}"

started=$SECONDS
wave 1
e2e_wait 2 dot_lit || e2e_die "motion started no recording: $(cat "$dir/stdout.txt")"
wave 3

# The suspend: both cameras gone, back at the same numbers.
paused=$SECONDS
fake_unplug 1
fake_unplug 2
e2e_wait 10 grep -qxF "Error: Camera 2 lost" "$dir/stdout.txt" || e2e_fail "camera 2 not lost"
e2e_wait 10 grep -qxF "Error: Camera 1 lost" "$dir/stdout.txt" || e2e_fail "camera 1 not lost"
sleep $((PAUSE_S - (SECONDS - paused)))
fake_replug 1 0
fake_replug 2 2
# Whoever comes back first sees motion at once: the cameras reopen each on
# its own 2 s rhythm, and a camera back alone with a still picture would end
# the recording after its quiet second. The layout now holds both cameras'
# nodes, so a wave in the background writes nothing else.
wave 60 &
wave_pid=$!
e2e_wait 15 grep -qxF "Camera 1 reconnected" "$dir/stdout.txt" || e2e_fail "camera 1 not back"
e2e_wait 15 grep -qxF "Camera 2 reconnected" "$dir/stdout.txt" || e2e_fail "camera 2 not back"
sleep 2
e2e_wait 1 view1_camera1 && e2e_pass "camera 1 back in view 1" ||
  e2e_fail "view 1 after the pause: $(pixel_hex "${VIEW1[@]}")"
e2e_wait 1 view2_camera2 && e2e_pass "camera 2 back in view 2" ||
  e2e_fail "view 2 after the pause: $(pixel_hex "${VIEW2[@]}")"
dot_lit && e2e_pass "the recording goes on after the pause" || e2e_fail "the recording ended"

# Motion off ends it.
e2e_click "$win" "${MOTION[@]}"
ended=$SECONDS
e2e_wait 2 eval '! dot_lit' || e2e_fail "motion off: the dot stays"
kill "$wave_pid" 2>/dev/null
wait "$wave_pid" 2>/dev/null
e2e_close_request "$win"
e2e_wait_exit 30 || e2e_die "the program did not end"

e2e_expect_eq "$(find "$dir/records" -name '*.mp4' -printf '%f\n' | sort | tr '\n' ' ')" \
  "cam1record1.mp4 cam2record2.mp4 " "one recording, one file per camera"
e2e_expect_eq "$(count_lines "Error: Camera 1 lost") $(count_lines "Error: Camera 2 lost")" "1 1" \
  "each camera lost once"
# From the motion that started it to motion off: the whole time, pause and
# all, less a second at each end for the clicks and the first motion.
least=$((20 * (ended - started - 2)))
for file in cam1record1.mp4 cam2record2.mp4; do
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$dir/records/$file")
  ((${frames:-0} >= least)) && e2e_pass "$file: $frames frames, at least $least" ||
    e2e_fail "$file: ${frames:-no} frames, expected at least $least (recorded $((ended - started)) s)"
done
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "nothing on standard error"
e2e_finish
