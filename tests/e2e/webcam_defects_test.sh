#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two fake webcams sending what cheap webcams on a busy hub send, through
# OpenCV's real V4L2 path: junk bytes before the end marker, frames cut short
# by a lost USB transfer, empty buffers. Real clicks add both cameras and
# record a few seconds. Nothing may reach standard error, neither view nor
# file may show a picture that is not whole (each frame is decoded and
# compared with the camera's picture), both views stay live, and no camera
# is reported lost.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
# shellcheck source-path=SCRIPTDIR source=whole_views.sh
source "$(dirname "${BASH_SOURCE[0]}")/whole_views.sh"
e2e_require ffmpeg

PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
[[ -x "$PATTERN" ]] || e2e_die "no picture checker at $PATTERN"
RECORD_S=8

e2e_start_xvfb
pictures=$(e2e_tempdir)
"$PATTERN" make c83228 640x480 "$pictures/red.jpg" && "$PATTERN" make 2850c8 640x480 "$pictures/blue.jpg" ||
  e2e_die "could not make the cameras' pictures"
PICTURES=("$pictures/red.jpg" "$pictures/blue.jpg")

dir=$(e2e_workdir)
fake_cameras_init "$(e2e_tempdir)"
fake_bus usb1 30000000
# One frame in 3 or 5 with junk, one in 7 or 6 cut short, one in 11 or 9
# empty: different rates, so the cameras' defects don't keep in step.
fake_camera 1 c83228 bus=usb1 'card="Integrated Camera"' bus_info=usb-0000:00:14.0-5 \
  "picture=${PICTURES[0]}" stray=3 cut=7 empty=11
fake_camera 2 2850c8 bus=usb1 'card="USB Webcam"' bus_info=usb-0000:00:14.0-2 \
  "picture=${PICTURES[1]}" stray=5 cut=6 empty=9
fake_nodes 1 0 1
fake_nodes 2 2 3
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

whole_views_added "camera 1's picture" "camera 2's picture"
whole_views_while_recording "$RECORD_S"

e2e_close_request "$win"
e2e_wait_exit 60 || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
[[ ! -s "$dir/stderr.txt" ]] && e2e_pass "nothing on standard error" ||
  e2e_fail "$(wc -l <"$dir/stderr.txt") lines on standard error, the first: $(head -n1 "$dir/stderr.txt")"
e2e_expect_eq "$(grep -c 'lost' "$dir/stdout.txt")" 0 "no camera reported lost"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "nothing printed at all"

whole_views_files_checked "$RECORD_S"

e2e_finish
