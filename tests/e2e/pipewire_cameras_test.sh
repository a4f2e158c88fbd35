#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on a PipeWire desktop of the test's own: two fake camera
# nodes (one MJPG, one YUY2) shown in their views after two real clicks on
# Add camera; REC and STOP give two files that decode as the cameras'
# pictures; another program reads camera 1 while Orvanta records it; each
# camera's producer stopped and started again gives the lost and back
# lines, the views never swapped; nothing on standard error.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=pipewire_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_session.sh"
# shellcheck source-path=SCRIPTDIR source=whole_views.sh
source "$(dirname "${BASH_SOURCE[0]}")/whole_views.sh"
e2e_require ffprobe

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317)
readonly RECORD_S=4
PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
READER="$ORVANTA_BUILD/tests/fakepipewire/orvanta-pipewire-reader"
[[ -x "$PATTERN" && -x "$READER" ]] || e2e_die "no picture checker or reader in $ORVANTA_BUILD/tests"

e2e_start_xvfb
session=$(e2e_tempdir)
pw_session_start "$session"
pw_fake_camera 1 c83228 mjpg
pw_fake_camera 2 2850c8 yuy2
PICTURES=("$session/camera-1.jpg" "$session/camera-2.jpg")

dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env QT_LOGGING_RULES="orvanta.cameras=true"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

view1_camera1() { view_whole 0; }
view2_camera2() { view_whole 1; }
both_views() { view_whole 0 && view_whole 1; }
trace() { grep -F "orvanta.cameras" "$dir/stderr.txt" | grep -F -- "$1"; }

e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view1_camera1 && e2e_pass "first press: camera 1 (MJPG) in view 1" ||
  e2e_fail "view 1 never showed camera 1; printed: $(cat "$dir/stdout.txt") $(cat "$dir/stderr.txt")"
e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view2_camera2 && e2e_pass "second press: camera 2 (YUY2) in view 2" ||
  e2e_fail "view 2 never showed camera 2; printed: $(cat "$dir/stdout.txt")"
trace "through PipeWire" >/dev/null && e2e_pass "the choice of PipeWire traced" ||
  e2e_fail "no trace of the source chosen: $(head -n5 "$dir/stderr.txt")"

# --- Recording, with another program reading camera 1 meanwhile ----------------

e2e_click "$win" "${RECORD[@]}"
records_made() { compgen -G "$dir/records/cam2record*.mp4" >/dev/null; }
e2e_wait "$E2E_TIMEOUT_S" records_made || e2e_die "no recording started: $(cat "$dir/stdout.txt")"
# 60 frames at 30 fps while Orvanta records the same camera.
if reader_frames=$("$READER" --target orvanta-fake-1 --frames 60 --seconds 20); then
  e2e_pass "another program read $reader_frames frames of camera 1 while it was recorded"
else
  e2e_fail "the other program got only ${reader_frames:-no} frames of camera 1"
fi
start=$SECONDS
e2e_wait "$E2E_TIMEOUT_S" both_views && e2e_pass "both views live while recording and shared" ||
  e2e_fail "a view lost its picture while camera 1 was shared"
while ((SECONDS - start < RECORD_S)); do sleep 0.2; done
e2e_click "$win" "${STOP[@]}"

# --- Producers stopped and started again: lost and back, never swapped ---------

for camera in 2 1; do
  other=$((3 - camera))
  pw_fake_camera_stop "$camera"
  e2e_wait_line "$dir/stdout.txt" "Error: Camera $camera lost" &&
    e2e_pass "camera $camera's producer stopped: lost line" ||
    e2e_fail "no lost line for camera $camera: $(cat "$dir/stdout.txt")"
  view_other() { view_whole $((other - 1)); }
  view_lost() { ! view_whole $((camera - 1)); }
  e2e_wait "$E2E_TIMEOUT_S" view_lost && e2e_pass "view $camera no longer shows the live picture (dimmed)" ||
    e2e_fail "view $camera still shows camera $camera's live picture while it is lost"
  e2e_wait 5 view_other && e2e_pass "camera $other live while camera $camera is lost" ||
    e2e_fail "view $other lost its picture while camera $camera was gone"
  if [[ $camera == 2 ]]; then format=yuy2; else format=mjpg; fi
  pw_fake_camera "$camera" "$([[ $camera == 1 ]] && echo c83228 || echo 2850c8)" "$format"
  e2e_wait_line "$dir/stdout.txt" "Camera $camera reconnected" &&
    e2e_pass "camera $camera's producer back: reconnected line" ||
    e2e_fail "no reconnected line for camera $camera: $(cat "$dir/stdout.txt")"
  e2e_wait "$E2E_TIMEOUT_S" both_views && e2e_pass "after camera $camera came back: each view its own camera" ||
    e2e_fail "views after camera $camera came back do not show their own cameras"
done
for camera in 1 2; do
  e2e_expect_eq "$(grep -cxF "Error: Camera $camera lost" "$dir/stdout.txt")" 1 "one lost line for camera $camera"
  e2e_expect_eq "$(grep -cxF "Camera $camera reconnected" "$dir/stdout.txt")" 1 "one reconnected line for camera $camera"
done

e2e_close_request "$win"
e2e_wait_exit 60 || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
stray=$(grep -vF "orvanta." "$dir/stderr.txt")
e2e_expect_eq "$stray" "" "nothing on standard error but the trace asked for"
e2e_expect_eq "$(grep -c '^Error' "$dir/stdout.txt")" 2 "no error line but the two lost lines"

# Each file decoded: 640 x 480 MPEG-4 part 2, every frame the camera's picture.
for camera in 1 2; do
  file=$(compgen -G "$dir/records/cam${camera}record*.mp4" | head -n1)
  [[ -n "$file" ]] || {
    e2e_fail "no file for camera $camera: $(ls "$dir/records")"
    continue
  }
  e2e_expect_eq "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
    -of csv=p=0 "$file")" "mpeg4,640,480" "camera $camera: codec and size of $(basename "$file")"
  read -r frames broken < <("$PATTERN" video "$file" "${PICTURES[camera - 1]}")
  ((${frames:-0} >= 20 * (RECORD_S - 1))) &&
    e2e_pass "camera $camera: $frames frames in $(basename "$file")" ||
    e2e_fail "camera $camera: only ${frames:-no} frames in $file for about $RECORD_S s"
  e2e_expect_eq "${broken:-unread}" 0 "camera $camera: frames that are not the camera's picture"
done

e2e_finish
