#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Bad input from the graph: two fake camera nodes that spoil some of their
# frames (one MJPG frame in 5 cut in half, one YUY2 buffer in 7 half its
# size). While both are recorded, every screenshot of each view shows its
# camera's picture whole, every frame of both files is the picture, no
# camera is reported lost, and nothing reaches standard error.

# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=pipewire_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_session.sh"
# shellcheck source-path=SCRIPTDIR source=whole_views.sh
source "$(dirname "${BASH_SOURCE[0]}")/whole_views.sh"

readonly RECORD_S=5
PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
[[ -x "$PATTERN" ]] || e2e_die "no picture checker at $PATTERN"

e2e_start_xvfb
session=$(e2e_tempdir)
pw_session_start "$session"
pw_fake_camera 1 c83228 mjpg --broken-every 5
pw_fake_camera 2 2850c8 yuy2 --broken-every 7
PICTURES=("$session/camera-1.jpg" "$session/camera-2.jpg")

dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

whole_views_added "camera 1 (MJPG, cut frames)" "camera 2 (YUY2, short buffers)"
whole_views_while_recording "$RECORD_S"

e2e_close_request "$win"
e2e_wait_exit 60 || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
[[ ! -s "$dir/stderr.txt" ]] && e2e_pass "nothing on standard error" ||
  e2e_fail "$(wc -l <"$dir/stderr.txt") lines on standard error, the first: $(head -n1 "$dir/stderr.txt")"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "nothing printed at all (no camera lost)"

whole_views_files_checked "$RECORD_S"

e2e_finish
