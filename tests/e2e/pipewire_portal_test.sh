#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Cameras through the camera portal: Debian's real xdg-desktop-portal with
# a stand-in permission dialog on a PipeWire desktop of the test's own, the program kept
# from the PipeWire socket (PIPEWIRE_REMOTE names a socket that does not
# exist, so its direct connection is refused, as in a sandbox). Granted:
# AccessCamera, OpenPipeWireRemote, and both fake cameras in their views
# over the portal's one connection. Denied: "Error: Could not open camera"
# at that press and no view; once the user allows the camera, the next press
# asks again and both cameras open.

# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=pipewire_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_session.sh"
# shellcheck source-path=SCRIPTDIR source=whole_views.sh
source "$(dirname "${BASH_SOURCE[0]}")/whole_views.sh"

readonly ADD=(505 275)
PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
[[ -x "$PATTERN" ]] || e2e_die "no picture checker at $PATTERN"

e2e_start_xvfb
session=$(e2e_tempdir)
pw_session_start "$session"
pw_session_portal
pw_fake_camera 1 c83228 mjpg
pw_fake_camera 2 2850c8 yuy2
PICTURES=("$session/camera-1.jpg" "$session/camera-2.jpg")

view1_camera1() { view_whole 0; }
view2_camera2() { view_whole 1; }
traced() { grep -F "orvanta.cameras" "$dir/stderr.txt" | grep -qF -- "$1"; }
start_withheld() {
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env PIPEWIRE_REMOTE=orvanta-withheld QT_LOGGING_RULES="orvanta.cameras=true"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
}
close_app() {
  e2e_close_request "$win"
  e2e_wait_exit 60 || e2e_die "program did not end on the close request"
  e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
  e2e_expect_eq "$(grep -vF "orvanta." "$dir/stderr.txt")" "" "nothing on standard error but the trace"
}

# --- Denied, then granted at a later press -------------------------------------

pw_session_portal_answer deny
start_withheld
e2e_click "$win" "${ADD[@]}"
e2e_wait_line "$dir/stdout.txt" "Error: Could not open camera" && e2e_pass "denied: the press fails" ||
  e2e_fail "no error line after a denial: $(cat "$dir/stdout.txt"); $(tail -n 3 "$dir/stderr.txt")"
traced "through the camera portal: PipeWire refused a direct connection" &&
  e2e_pass "the portal route traced" || e2e_fail "no trace of the portal route: $(head -n 5 "$dir/stderr.txt")"
view1_camera1 && e2e_fail "a camera shown although denied" || e2e_pass "no camera shown after the denial"
# The user allows the camera in the desktop's privacy settings: the stored
# denial goes, and the dialog grants.
pw_session_portal_forget
pw_session_portal_answer grant
e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view1_camera1 && e2e_pass "the next press asks again: granted, camera 1 shown" ||
  e2e_fail "view 1 after the second press: printed $(cat "$dir/stdout.txt"); $(tail -n 5 "$dir/stderr.txt")"
traced "camera portal: access granted" && e2e_pass "AccessCamera granted" ||
  e2e_fail "no grant traced: $(cat "$dir/stderr.txt")"
e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view2_camera2 && e2e_pass "camera 2 in view 2 over the same remote" ||
  e2e_fail "view 2 never showed camera 2; printed: $(cat "$dir/stdout.txt")"
e2e_expect_eq "$(grep -c 'camera portal: access' "$dir/stderr.txt")" 2 \
  "the portal asked at the denied press and once more for both cameras"
# The real portal put both questions to the desktop's dialog: no, then yes.
e2e_expect_eq "$(grep -o '"granted": [a-z]*' "$session/access-calls" | tr '\n' ' ')" \
  '"granted": false "granted": true ' "the permission dialog asked twice: denied, then granted"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "Error: Could not open camera" "one line, at the denied press"
close_app

e2e_finish
