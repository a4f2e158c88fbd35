#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program driven from the keyboard in a bare X server: R and S
# start and stop a recording (the indicator turns red and back), Ctrl+Q
# closes the window like its close button.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails; helpers
# with optional arguments are called without them.
# shellcheck disable=SC2015,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_start_xvfb

dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
# Without a window manager nothing gives the window the keyboard by itself.
xdotool windowfocus --sync "$win"

# send_key KEYS: a real key press and release through the X server.
send_key() { xdotool key --window "$win" --clearmodifiers "$1"; }

send_key r
colour=$(e2e_wait_pixel "$win" 320 315 e2e_is_red 10) && e2e_pass "R lights the red dot" ||
  e2e_fail "after R the indicator is $colour"
[[ -d "$dir/records" ]] && e2e_pass "R made the records folder" || e2e_fail "no records folder after R"

send_key s
E2E_WANTED_COLOUR="#383E49"
colour=$(e2e_wait_pixel "$win" 320 315 e2e_is_colour 10) && e2e_pass "S puts the dot out" ||
  e2e_fail "after S the indicator is $colour"

send_key ctrl+q
e2e_wait_exit || e2e_die "program did not end on Ctrl+Q"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after Ctrl+Q"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "nothing printed"

e2e_finish
