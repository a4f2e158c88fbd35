#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Left watching an empty room: the real program on a fake camera, started
# with no terminal, against stand-ins for the desktop portal, the
# notification service and logind on a private session bus.
# - Watching alone keeps nothing awake; motion detection takes the portal's
#   hold with the Suspend flag (4, never Idle 8) and lets go when switched
#   off; REC takes one and STOP lets go once the file is finished.
# - Without a portal, logind's lock is taken (its descriptor closed on exec)
#   and given back.
# - A lost camera is its line on standard output and one notification; a
#   camera lost and back every few seconds is one more, with the count.
# - A portal that never answers slows no click or frame; neither that nor a
#   session without any bus puts anything on standard error.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. Predicates
# are called through e2e_wait.
# shellcheck disable=SC2015,SC2317,SC2119

# shellcheck source-path=SCRIPTDIR source=session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_bus.sh"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg ffprobe gdbus

service_python=$(e2e_python 'from gi.repository import Gio') ||
  e2e_die "python3 can't import Gio from gi (scripts/install-deps.sh --test)"

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317) MOTION=(300 275) INDICATOR=(320 315)
readonly VIEW1=(165 125)
# SleepInhibitor::answer_wait_ms, in seconds.
readonly SleepInhibitor_answer_wait_s=5

scratch=$(e2e_tempdir)
standin_pid=""
# start_standins MODE...: the stand-ins with these options (see
# desktop_standin.py); their calls go to $calls.
start_standins() {
  stop_standins
  calls=$scratch/calls-$RANDOM
  : >"$calls"
  "$service_python" "$ORVANTA_SOURCE/tests/e2e/desktop_standin.py" "$calls" "$@" \
    2>"$scratch/standin.log" &
  standin_pid=$!
  local name
  for name in org.freedesktop.Notifications org.freedesktop.portal.Desktop org.freedesktop.login1; do
    [[ " $* " == *" notifications=yes "* || $name != org.freedesktop.Notifications ]] || continue
    [[ " $* " != *" portal=none "* || $name != org.freedesktop.portal.Desktop ]] || continue
    [[ " $* " == *" login1=yes "* || $name != org.freedesktop.login1 ]] || continue
    e2e_wait 10 name_owned "$name" || e2e_die "the stand-in did not take $name: $(cat "$scratch/standin.log")"
  done
}
name_owned() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
stop_standins() {
  [[ -n $standin_pid ]] || return 0
  kill "$standin_pid" 2>/dev/null
  wait "$standin_pid" 2>/dev/null
  standin_pid=""
}
trap 'stop_standins; e2e_cleanup' EXIT

# calls_of KIND: the stand-ins' calls of that kind, one JSON line each.
calls_of() { grep -F "\"call\": \"$1\"" "$calls"; }
count_calls() { calls_of "$1" | wc -l; }
has_calls() { (($(count_calls "$1") >= $2)); }
count_lines() { grep -cxF -- "$1" "$dir/stdout.txt"; }
has_lines() { (($(count_lines "$1") >= $2)); }
field() { "$service_python" -c 'import json, sys
print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
dot_lit() { e2e_is_red "$(e2e_pixel "$win" "${INDICATOR[@]}")"; }
dot_out() { ! dot_lit; }

# start_program [ENV...]: the program with its output in a file (as from the
# menu), one fake camera added; sets dir and win. ENV is env's arguments.
start_program() {
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env "$@" "${FAKE_CAMERAS_ENV[@]}"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
  e2e_click "$win" "${ADD[@]}"
  e2e_wait 10 e2e_is_colour_near_red || e2e_die "camera 1 not shown: $(cat "$dir/stdout.txt")"
}
e2e_is_colour_near_red() { e2e_is_red "$(e2e_pixel "$win" "${VIEW1[@]}")"; }
end_program() {
  e2e_close_request "$win"
  e2e_wait_exit 30 || e2e_die "the program did not end"
  e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "$1: nothing on standard error"
}

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_nodes 1 0
red_line=${FAKE_CAMERA_LINES[1]}
blue_jpeg=$scratch/blue.jpg
ffmpeg -loglevel error -f lavfi -i color=c=0x2850c8:s=640x480 -frames:v 1 "$blue_jpeg" ||
  e2e_die "ffmpeg could not make $blue_jpeg"

# --- The portal ---------------------------------------------------------------

start_standins portal=answering notifications=yes
start_program
sleep 1 # long enough for a hold to have been asked, were watching a reason
e2e_expect_eq "$(count_calls Inhibit)" 0 "watching alone takes no hold"

e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Inhibit 1 || e2e_fail "motion on: the portal was not asked"
hold=$(calls_of Inhibit | tail -n1)
e2e_expect_eq "$(field "$hold" flags) $(field "$hold" reason)" "4 Watching for motion" \
  "motion on: a hold with the Suspend flag only"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Close 1 || e2e_fail "motion off: the hold was not let go"
e2e_expect_eq "$(field "$(calls_of Close | tail -n1)" handle)" "$(field "$hold" handle)" \
  "motion off: the motion hold's request closed"

e2e_click "$win" "${RECORD[@]}"
e2e_wait 5 has_calls Inhibit 2 || e2e_fail "REC: the portal was not asked"
hold=$(calls_of Inhibit | tail -n1)
e2e_expect_eq "$(field "$hold" flags) $(field "$hold" reason)" "4 Recording" "REC: a hold for recording"
sleep 2
e2e_click "$win" "${STOP[@]}"
e2e_wait 10 has_calls Close 2 || e2e_fail "STOP: the hold was not let go"
e2e_expect_eq "$(field "$(calls_of Close | tail -n1)" handle)" "$(field "$hold" handle)" \
  "STOP: the recording's request closed"
# Let go only once the file was finished: a regular MP4, fragments gone.
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$dir/records/record1.mp4")
((${frames:-0} >= 30)) && e2e_pass "the recording decodes ($frames frames)" ||
  e2e_fail "record1.mp4: ${frames:-no} frames"
e2e_expect_eq "$(calls_of Inhibit | grep -vc '"flags": 4,')" 0 "every hold with flag 4 alone"

# A new hold lets the old one go once it is granted: motion on holds for
# watching, then REC asks for recording (before the first goes).
asked=$(count_calls Inhibit)
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Inhibit $((asked + 1)) || e2e_fail "motion on again: the portal was not asked"
watching=$(calls_of Inhibit | tail -n1)
e2e_click "$win" "${RECORD[@]}"
e2e_wait 5 has_calls Inhibit $((asked + 2)) || e2e_fail "REC with motion on: the portal was not asked"
closed() { calls_of Close | grep -qF "\"handle\": \"$1\""; }
e2e_wait 5 closed "$(field "$watching" handle)" &&
  e2e_pass "a new hold granted: the old one let go" || e2e_fail "the old hold kept beside the new one"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 10 dot_out || e2e_fail "motion off: still recording"

# --- Notifications: one per loss, bursts counted ------------------------------

e2e_expect_eq "$(count_calls Notify)" 0 "no notification before a failure"
fake_unplug 1
e2e_wait 10 has_lines "Error: Camera 1 lost" 1 || e2e_fail "no lost line: $(cat "$dir/stdout.txt")"
e2e_wait 5 has_calls Notify 1 || e2e_fail "the loss was not notified"
note=$(calls_of Notify | head -n1)
e2e_expect_eq "$(field "$note" summary): $(field "$note" body)" "Orvanta: Error: Camera 1 lost" \
  "one notification, the line's own words"
fake_replug 1 0
e2e_wait 15 has_lines "Camera 1 reconnected" 1 || e2e_fail "no reconnected line"
# Lost and back four more times, a few seconds apart.
for round in 2 3 4 5; do
  fake_unplug 1
  e2e_wait 10 has_lines "Error: Camera 1 lost" "$round" || e2e_fail "round $round: no lost line"
  fake_replug 1 0
  e2e_wait 15 has_lines "Camera 1 reconnected" "$round" || e2e_fail "round $round: no reconnected line"
done
e2e_expect_eq "$(count_calls Notify)" 1 "the burst: no notification per loss"
e2e_wait 40 has_calls Notify 2 || e2e_fail "the burst's count was never sent"
e2e_expect_eq "$(field "$(calls_of Notify | tail -n1)" body)" "Error: Camera 1 lost (4 more times)" \
  "the burst: one notification that says how often"
e2e_expect_eq "$(count_calls Notify)" 2 "two notifications for five losses"
end_program "portal and notifications"
e2e_wait 5 has_calls Close "$(count_calls Inhibit)"
e2e_expect_eq "$(count_calls Close)" "$(count_calls Inhibit)" "every hold let go"

# --- No portal: logind's lock ---------------------------------------------------

start_standins portal=none login1=yes
start_program DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 10 has_calls login1.Inhibit 1 || e2e_fail "no portal: logind was not asked"
lock=$(calls_of login1.Inhibit | tail -n1)
e2e_expect_eq "$(field "$lock" what) $(field "$lock" who) $(field "$lock" mode): $(field "$lock" why)" \
  "sleep Orvanta block: Watching for motion" "no portal: logind's sleep lock"
# The lock's descriptor is the program's, closed on exec.
inode=$(field "$lock" lock)
lock_flags=""
for fd in /proc/"$E2E_APP_PID"/fd/*; do
  [[ $(readlink "$fd") == "pipe:[$inode]" ]] || continue
  lock_flags=$(awk '/^flags:/ { print $2 }' "/proc/$E2E_APP_PID/fdinfo/${fd##*/}")
done
[[ -n $lock_flags ]] && (((8#$lock_flags & 8#2000000) != 0)) &&
  e2e_pass "the lock is held, close-on-exec" || e2e_fail "the lock: flags '${lock_flags}'"
e2e_expect_eq "$(count_calls "lock released")" 0 "held while motion is on"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls "lock released" 1 && e2e_pass "motion off: the lock given back" ||
  e2e_fail "motion off: the lock still held"
# A new lock lets the old one go once it is granted.
e2e_click "$win" "${MOTION[@]}"
e2e_wait 10 has_calls login1.Inhibit 2 || e2e_fail "motion on again: logind was not asked"
watching=$(field "$(calls_of login1.Inhibit | tail -n1)" lock)
e2e_click "$win" "${RECORD[@]}"
e2e_wait 10 has_calls login1.Inhibit 3 || e2e_fail "REC with motion on: logind was not asked"
released() { calls_of "lock released" | grep -qF "\"lock\": $1,"; }
e2e_wait 5 released "$watching" && e2e_pass "a new lock granted: the old one given back" ||
  e2e_fail "the old lock kept beside the new one"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 10 dot_out || e2e_fail "motion off: still recording"
end_program "logind"

# --- A portal that never answers ----------------------------------------------

start_standins portal=silent
start_program
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Inhibit 1 || e2e_fail "the silent portal was not asked"
# The window answers at once while the portal keeps the call. (Motion off
# first: a REC with detection on ends at once when nothing moves.) A window
# that waited for the portal would answer only after its 5 s: 3 s tell the
# two apart and leave a loaded machine room.
e2e_click "$win" "${MOTION[@]}"
e2e_click "$win" "${RECORD[@]}"
e2e_wait 3 dot_lit && e2e_pass "silent portal: REC lights the dot at once" ||
  e2e_fail "silent portal: no dot within 3 s"
FAKE_CAMERA_LINES[1]="colour=2850c8 jpeg=$blue_jpeg"
fake_write
is_blue() { [[ $(e2e_pixel "$win" "${VIEW1[@]}") == \#2[0-9A-F]5[0-9A-F]C[0-9A-F] ]]; }
e2e_wait 3 is_blue && e2e_pass "silent portal: the view follows the camera at once" ||
  e2e_fail "silent portal: view 1 shows $(e2e_pixel "$win" "${VIEW1[@]}")"
e2e_click "$win" "${STOP[@]}"
e2e_wait 3 dot_out && e2e_pass "silent portal: STOP at once" || e2e_fail "silent portal: the dot stays"
FAKE_CAMERA_LINES[1]=$red_line
fake_write
# The portal's wait runs out meanwhile, and logind (none here) is tried.
sleep $((SleepInhibitor_answer_wait_s + 1))
end_program "silent portal"
stop_standins

# --- No session bus -------------------------------------------------------------

nobus=$(e2e_tempdir)
start_program -u DBUS_SESSION_BUS_ADDRESS -u DBUS_SYSTEM_BUS_ADDRESS XDG_RUNTIME_DIR="$nobus"
e2e_click "$win" "${MOTION[@]}"
e2e_click "$win" "${MOTION[@]}"
e2e_click "$win" "${RECORD[@]}"
e2e_wait 2 dot_lit || e2e_fail "no bus: no recording"
fake_unplug 1
e2e_wait 10 has_lines "Error: Camera 1 lost" 1 && e2e_pass "no bus: the lost line on standard output" ||
  e2e_fail "no bus: no lost line"
fake_replug 1 0
e2e_click "$win" "${STOP[@]}"
end_program "no session bus"

e2e_finish
