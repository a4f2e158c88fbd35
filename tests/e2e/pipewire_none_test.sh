#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A desktop without PipeWire: a session bus of the test's own, no PipeWire
# daemon, and a fake V4L2 camera. Cameras come through V4L2 as before:
# first with no camera portal on the bus at all, then with Debian's real
# camera portal, which grants access but has no PipeWire to give.

# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
# shellcheck source-path=SCRIPTDIR source=pipewire_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_session.sh"

readonly ADD=(505 275)
readonly VIEW1=(5 5) VIEW_SIZE=(320 240)
PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
[[ -x "$PATTERN" ]] || e2e_die "no picture checker at $PATTERN"

e2e_start_xvfb
session=$(e2e_tempdir)
pw_session_start "$session" no-pipewire
picture=$session/red.jpg
"$PATTERN" make c83228 640x480 "$picture" || e2e_die "could not make the camera's picture"
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228 "picture=$picture" 'card="USB Webcam"' bus_info=usb-0000:00:14.0-2
fake_nodes 1 0 1

shot=$(e2e_tempdir)/window.png
view1_camera() {
  e2e_import -window "$win" "$shot" 2>/dev/null &&
    "$PATTERN" image "$shot" "$picture" "${VIEW1[@]}" "${VIEW_SIZE[@]}"
}
traced() { grep -F "orvanta.cameras" "$dir/stderr.txt" | grep -qF -- "$1"; }

# run_once WHAT: one run of the program, one press, camera 1 through V4L2.
run_once() {
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}" QT_LOGGING_RULES="orvanta.cameras=true"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
  e2e_click "$win" "${ADD[@]}"
  e2e_wait "$E2E_TIMEOUT_S" view1_camera && e2e_pass "$1: camera 1 in view 1" ||
    e2e_fail "$1: view 1 never showed the camera; printed: $(cat "$dir/stdout.txt"); $(tail -n 5 "$dir/stderr.txt")"
  traced "cameras through V4L2 for this run: no PipeWire daemon answered" &&
    e2e_pass "$1: V4L2 chosen, traced" || e2e_fail "$1: no trace of V4L2: $(cat "$dir/stderr.txt")"
  e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "$1: nothing printed"
  e2e_close_request "$win"
  e2e_wait_exit 60 || e2e_die "program did not end on the close request"
  e2e_expect_eq "$(grep -vF "orvanta." "$dir/stderr.txt")" "" "$1: nothing on standard error but the trace"
}

run_once "no portal"
traced "camera portal: AccessCamera failed" && e2e_pass "no portal: asked, and told there is none" ||
  e2e_fail "no portal: the portal was not asked: $(cat "$dir/stderr.txt")"
pw_session_portal
run_once "a portal without PipeWire"
traced "camera portal: OpenPipeWireRemote failed" &&
  e2e_pass "a portal without PipeWire: granted, no remote to give" ||
  e2e_fail "a portal without PipeWire: $(cat "$dir/stderr.txt")"

e2e_finish
