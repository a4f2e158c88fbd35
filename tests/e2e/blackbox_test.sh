#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program driven only through its window, as a user would: real
# pointer clicks on the buttons, checked by what it prints, the files it
# makes and the pixels it shows.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait, and helpers with optional
# arguments are called without them.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Window-relative centres of the buttons.
readonly RECORD=(181 277) STOP=(181 317) OPEN_RECORDS=(485 315) MOTION=(300 275)
readonly INDICATOR=(320 315)

e2e_start_xvfb
dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

# Open-records before anything was recorded.
e2e_click "$win" "${OPEN_RECORDS[@]}"
e2e_wait_line "$dir/stdout.txt" "Folder not found: records" &&
  e2e_pass "open records without a folder" || e2e_fail "open records printed: $(cat "$dir/stdout.txt")"
[[ -e "$dir/records" ]] && e2e_fail "opening the folder created it"

# Record with no camera: the folder appears and the red dot is drawn.
E2E_WANTED_COLOUR="#383E49"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_colour) &&
  e2e_pass "indicator empty at start" || e2e_fail "indicator at start: $colour"
e2e_click "$win" "${RECORD[@]}"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_red) &&
  e2e_pass "red dot while recording ($colour)" || e2e_fail "indicator while recording: $colour"
records_made() { [[ -d "$dir/records" ]]; }
e2e_wait 5 records_made && e2e_pass "records folder created" || e2e_fail "no records folder"
e2e_expect_eq "$(find "$dir/records" -mindepth 1 2>/dev/null | wc -l)" 0 "no file without a camera"

e2e_click "$win" "${STOP[@]}"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_colour) &&
  e2e_pass "stop removes the dot" || e2e_fail "indicator after stop: $colour"

# The motion button offers to switch on, then off, then on again.
pictures=$(e2e_tempdir)
e2e_flatten "$dir/onmotion.png" "$pictures/on.png"
e2e_flatten "$dir/offmotion.png" "$pictures/off.png"
[[ "$(e2e_pixels_differing "$pictures/on.png" "$pictures/off.png")" != 0 ]] ||
  e2e_die "onmotion.png and offmotion.png look the same"
e2e_wait_region "$win" 225 260 150 30 "$pictures/on.png" && e2e_pass "motion button offers on" ||
  e2e_fail "motion button at start does not show onmotion.png"
e2e_click "$win" "${MOTION[@]}"
e2e_wait_region "$win" 225 260 150 30 "$pictures/off.png" && e2e_pass "motion button offers off" ||
  e2e_fail "motion button after a click does not show offmotion.png"
e2e_click "$win" "${MOTION[@]}"
e2e_wait_region "$win" 225 260 150 30 "$pictures/on.png" && e2e_pass "motion button offers on again" ||
  e2e_fail "motion button after two clicks does not show onmotion.png"

# Nothing unforeseen was printed on the way.
e2e_expect_eq "$(cat "$dir/stdout.txt")" "Folder not found: records" "output"

# The window's close request ends the program cleanly.
e2e_close_request "$win"
e2e_wait_exit || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "nothing on standard error"

# A working folder that can't be written: recording is refused with one line
# and the dot stays off. Root writes anywhere, so as root the program runs as
# "nobody" in a folder that only root may change.
readonly_dir=$(e2e_workdir)
out=$(e2e_tempdir)
chmod 755 "$readonly_dir"
chmod 644 "$readonly_dir"/*
chmod 555 "$readonly_dir"
chmod 777 "$out"
as_user=()
program=$E2E_PROGRAM
if [[ $(id -u) -eq 0 ]]; then
  as_user=(runuser -u nobody --)
  # The build may sit in a folder "nobody" can't enter; the program needs
  # nothing beside it, so run a copy.
  bin=$(e2e_tempdir)
  chmod 755 "$bin"
  cp "$E2E_PROGRAM" "$bin/orvanta"
  E2E_PROGRAM=$bin/orvanta
fi
e2e_start_app "$readonly_dir" "$out" "${as_user[@]}"
E2E_PROGRAM=$program
win=$(e2e_wait_window) || e2e_die "no window in the read-only folder: $(cat "$out/stderr.txt")"
E2E_WANTED_COLOUR="#383E49"
e2e_click "$win" "${RECORD[@]}"
e2e_wait_line "$out/stdout.txt" "Error: Could not create folder records" &&
  e2e_pass "read-only folder: recording refused" || e2e_fail "read-only folder printed: $(cat "$out/stdout.txt")"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_colour) &&
  e2e_pass "read-only folder: no red dot" || e2e_fail "read-only folder: indicator shows $colour"
[[ -e "$readonly_dir/records" ]] && e2e_fail "a records folder appeared in the read-only folder"
e2e_close_request "$win"
e2e_wait_exit || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status in the read-only folder"

e2e_finish
