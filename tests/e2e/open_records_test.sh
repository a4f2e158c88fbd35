#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# "Open records" on a desktop whose opener finds no file manager: a stand-in
# xdg-open first on PATH takes its time and exits 3 ("no method available"),
# as the real one does there. The window goes on meanwhile, the failure line
# comes once the opener has ended, and the opener's own output never reaches
# ours. With no camera the program rests, and a SIGTERM still ends it.
# Where records is a link into the videos folder, as the installed program's
# is, the opener is given the folder the link leads to.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. Helpers with
# optional arguments are called without them.
# shellcheck disable=SC2015,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

readonly RECORD=(181 277) STOP=(181 317) OPEN_RECORDS=(485 315) INDICATOR=(320 315)

scratch=$(e2e_tempdir)
mkdir "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >"$scratch/asked"
i=0
while [ ! -e "$scratch/go" ] && [ \$i -lt 400 ]; do sleep 0.05; i=\$((i + 1)); done
echo "xdg-open: no method available for opening '\$1'" >&2
echo "an opener's chatter"
exit 3
EOF
chmod +x "$scratch/bin/xdg-open"

e2e_start_xvfb
dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env PATH="$scratch/bin:$PATH"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

e2e_click "$win" "${RECORD[@]}" # makes records
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_red) ||
  e2e_die "record: indicator shows $colour"
e2e_click "$win" "${OPEN_RECORDS[@]}"
e2e_wait 10 test -s "$scratch/asked" || e2e_die "the stand-in xdg-open was not started"
e2e_expect_eq "$(cat "$scratch/asked")" "$(cd "$dir" && pwd -P)/records" "the opener is given records"

# The opener is still running: the window answers a press meanwhile.
E2E_WANTED_COLOUR="#383E49"
e2e_click "$win" "${STOP[@]}"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_colour) &&
  e2e_pass "the window goes on while the opener runs" || e2e_fail "indicator after stop: $colour"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "nothing said before the opener ends"

touch "$scratch/go"
e2e_wait_line "$dir/stdout.txt" "Error: Could not open folder records" &&
  e2e_pass "the opener's failure is said" || e2e_fail "stdout: $(cat "$dir/stdout.txt")"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "Error: Could not open folder records" "stdout: that line alone"
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "nothing of the opener's on stderr"

# Resting with no camera, it still hears a signal.
kill -TERM "$E2E_APP_PID"
e2e_wait_exit 10 || e2e_die "SIGTERM did not end the program"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "SIGTERM ends it cleanly"

# records a link into the videos folder, as the launcher makes it: the file
# manager is to show the videos folder's path, not the working folder's
# hidden link. The stand-in answers at once this time.
linked=$(e2e_workdir)
videos=$scratch/My\ Videos
mkdir -p "$videos/Orvanta/records"
ln -s "$videos/Orvanta/records" "$linked/records"
rm -f "$scratch/asked"
e2e_start_app "$linked" "$linked" env PATH="$scratch/bin:$PATH"
win=$(e2e_wait_window) || e2e_die "records a link: no window: $(cat "$linked/stderr.txt")"
e2e_click "$win" "${OPEN_RECORDS[@]}"
e2e_wait 10 test -s "$scratch/asked" || e2e_die "records a link: the stand-in xdg-open was not started"
e2e_expect_eq "$(cat "$scratch/asked")" "$videos/Orvanta/records" \
  "records a link: the opener is given the folder it leads to"
e2e_wait_line "$linked/stdout.txt" "Error: Could not open folder records" &&
  e2e_pass "records a link: the line names records as before" ||
  e2e_fail "records a link: stdout: $(cat "$linked/stdout.txt")"
kill -TERM "$E2E_APP_PID"
e2e_wait_exit 10 || e2e_die "records a link: SIGTERM did not end the program"

e2e_finish
