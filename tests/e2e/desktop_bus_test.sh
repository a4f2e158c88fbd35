#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop's buses and services at their worst, through the real program
# on a fake camera, started with no terminal:
# - A portal slow to start answers Inhibit after the program's limit: logind
#   is held meanwhile, and the portal's late request is closed the moment it
#   is known (its path named in advance by a handle_token).
# - A portal that ends its request (its Response) before answering holds
#   nothing: logind is asked at once.
# - A system bus whose daemon is stopped (SIGSTOP: it takes the connection
#   and never answers), met on logind's route: clicks and frames go on at
#   once, and closing ends the program, also while the bus is waited for;
#   nothing on standard error. (A stopped session bus can't be tried
#   through the window: Qt's own accessibility bridge joins it synchronously
#   while the first widgets are made. Our own joining of it is the same
#   BusConnector, tried in BusConnector.* .)
# Every bus here is a dbus-daemon of the test's own, with a configuration
# listing no service folder: nothing installed is ever started on it.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. Predicates
# are called through e2e_wait.
# shellcheck disable=SC2015,SC2317,SC2119

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg dbus-daemon gdbus

service_python=$(e2e_python 'from gi.repository import Gio') ||
  e2e_die "python3 can't import Gio from gi (scripts/install-deps.sh --test)"

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317) MOTION=(300 275) INDICATOR=(320 315)
readonly VIEW1=(165 125)
# SleepInhibitor::answer_wait_ms, in seconds.
readonly SleepInhibitor_answer_wait_s=5

scratch=$(e2e_tempdir)
bus_pids=()
standin_pid=""

# start_bus NAME: a dbus-daemon of our own; sets bus_address and bus_pid.
start_bus() {
  e2e_start_bus "$scratch/bus-$1"
  bus_pid=$E2E_BUS_PID
  bus_pids+=("$bus_pid")
  bus_address=$E2E_BUS_ADDRESS
}
stop_all() {
  [[ -z $standin_pid ]] || { kill "$standin_pid" 2>/dev/null; wait "$standin_pid" 2>/dev/null; }
  standin_pid=""
  local pid
  for pid in "${bus_pids[@]}"; do
    kill -CONT "$pid" 2>/dev/null
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  bus_pids=()
}
trap 'stop_all; e2e_cleanup' EXIT

# start_standins BUS MODE...: desktop_standin.py on that bus; calls go to $calls.
start_standins() {
  local address=$1
  shift
  calls=$scratch/calls-$RANDOM
  : >"$calls"
  DBUS_SESSION_BUS_ADDRESS=$address "$service_python" "$ORVANTA_SOURCE/tests/e2e/desktop_standin.py" \
    "$calls" "$@" 2>"$scratch/standin.log" &
  standin_pid=$!
  local name
  for name in "$@"; do
    case $name in
    portal=none) ;;
    portal=*) e2e_wait 10 name_owned "$address" org.freedesktop.portal.Desktop ||
      e2e_die "the stand-in has no portal: $(cat "$scratch/standin.log")" ;;
    login1=yes) e2e_wait 10 name_owned "$address" org.freedesktop.login1 ||
      e2e_die "the stand-in has no logind: $(cat "$scratch/standin.log")" ;;
    esac
  done
}
name_owned() {
  gdbus call --address "$1" --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$2" 2>/dev/null | grep -q true
}

calls_of() { grep -F "\"call\": \"$1\"" "$calls"; }
count_calls() { calls_of "$1" | wc -l; }
has_calls() { (($(count_calls "$1") >= $2)); }
field() { "$service_python" -c 'import json, sys
print(json.loads(sys.argv[1])[sys.argv[2]])' "$1" "$2"; }
closed() { calls_of Close | grep -qF "\"handle\": \"$1\""; }
dot_lit() { e2e_is_red "$(e2e_pixel "$win" "${INDICATOR[@]}")"; }
dot_out() { ! dot_lit; }
view_red() { e2e_is_red "$(e2e_pixel "$win" "${VIEW1[@]}")"; }
view_blue() { [[ $(e2e_pixel "$win" "${VIEW1[@]}") == \#2[0-9A-F]5[0-9A-F]C[0-9A-F] ]]; }

# start_program ENV...: the program with its output in files (as from the
# menu), one fake camera added; sets dir and win. ENV is env's arguments.
start_program() {
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env "$@" "${FAKE_CAMERAS_ENV[@]}"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
  e2e_click "$win" "${ADD[@]}"
  e2e_wait 10 view_red || e2e_die "camera 1 not shown: $(cat "$dir/stdout.txt")"
}
# end_program WHAT: closing ends the program soon, nothing on standard error.
end_program() {
  e2e_close_request "$win"
  e2e_wait_exit 20 && e2e_pass "$1: closing ends the program" || e2e_die "$1: the program did not end"
  e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "$1: nothing on standard error"
}
# responsive WHAT: a click and a frame are acted on at once. (Motion off
# first: a REC with detection on ends at once when nothing moves.) A window
# waiting for a bus would answer late or never: 3 s tell the two apart and
# leave a loaded machine room.
responsive() {
  e2e_click "$win" "${RECORD[@]}"
  e2e_wait 3 dot_lit && e2e_pass "$1: REC lights the dot at once" || e2e_fail "$1: no dot within 3 s"
  FAKE_CAMERA_LINES[1]="colour=2850c8 jpeg=$blue_jpeg"
  fake_write
  e2e_wait 3 view_blue && e2e_pass "$1: the view follows the camera at once" ||
    e2e_fail "$1: view 1 shows $(e2e_pixel "$win" "${VIEW1[@]}")"
  e2e_click "$win" "${STOP[@]}"
  e2e_wait 3 dot_out && e2e_pass "$1: STOP at once" || e2e_fail "$1: the dot stays"
  FAKE_CAMERA_LINES[1]=$red_line
  fake_write
  e2e_wait 3 view_red || e2e_fail "$1: the view did not follow the camera back"
}

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_nodes 1 0
red_line=${FAKE_CAMERA_LINES[1]}
blue_jpeg=$scratch/blue.jpg
ffmpeg -loglevel error -f lavfi -i color=c=0x2850c8:s=640x480 -frames:v 1 "$blue_jpeg" ||
  e2e_die "ffmpeg could not make $blue_jpeg"

# --- A portal that answers after the limit --------------------------------------

start_bus desktop
desktop_bus=$bus_address
late_s=$((SleepInhibitor_answer_wait_s + 3))
start_standins "$desktop_bus" portal=late late_s=$late_s login1=yes
start_program DBUS_SESSION_BUS_ADDRESS="$desktop_bus" DBUS_SYSTEM_BUS_ADDRESS="$desktop_bus"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Inhibit 1 || e2e_die "motion on: the portal was not asked"
asked=$(calls_of Inhibit | head -n1)
token=$(field "$asked" token)
handle=$(field "$asked" handle)
[[ $token =~ ^[A-Za-z0-9_]+$ && $handle == /org/freedesktop/portal/desktop/request/*/"$token" ]] &&
  e2e_pass "the request named in advance ($handle)" || e2e_fail "handle_token '$token', request '$handle'"
e2e_wait $((SleepInhibitor_answer_wait_s + 10)) has_calls login1.Inhibit 1 &&
  e2e_pass "past the limit: logind holds meanwhile" || e2e_fail "past the limit: logind not asked"
e2e_wait $((late_s + 10)) has_calls answered 1 || e2e_fail "the stand-in never answered"
e2e_wait 5 closed "$handle" && e2e_pass "the late request closed as soon as it came" ||
  e2e_fail "the late request is never closed"
answered_t=$(field "$(calls_of answered | head -n1)" t)
closed_t=$(field "$(calls_of Close | grep -F "$handle" | head -n1)" t)
"$service_python" -c 'import sys; sys.exit(not float(sys.argv[1]) >= float(sys.argv[2]))' \
  "$closed_t" "$answered_t" && e2e_pass "closed after its answer came (${answered_t} s, ${closed_t} s)" ||
  e2e_fail "closed at ${closed_t} s, answered at ${answered_t} s"
e2e_expect_eq "$(count_calls Inhibit)" 1 "the portal asked once for the run"
e2e_expect_eq "$(count_calls "lock released")" 0 "logind's lock held while motion is on"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls "lock released" 1 && e2e_pass "motion off: logind's lock given back" ||
  e2e_fail "motion off: the lock still held"
end_program "late portal"
stop_all

# --- A portal that ends its request at once ------------------------------------

# Its Response comes before its answer: listened for before the call, it
# tells that nothing is held, and logind is asked at once (well before the
# limit).
start_bus refusing
start_standins "$bus_address" portal=refusing login1=yes
start_program DBUS_SESSION_BUS_ADDRESS="$bus_address" DBUS_SYSTEM_BUS_ADDRESS="$bus_address"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls Response 1 || e2e_die "the portal was not asked"
e2e_wait $((SleepInhibitor_answer_wait_s - 2)) has_calls login1.Inhibit 1 &&
  e2e_pass "a request ended by the portal holds nothing: logind at once" ||
  e2e_fail "a request the portal ended taken for a hold"
e2e_click "$win" "${MOTION[@]}"
e2e_wait 5 has_calls "lock released" 1 || e2e_fail "motion off: the lock still held"
end_program "refusing portal"
stop_all

# --- A stopped system bus -------------------------------------------------------

start_bus session
session_address=$bus_address
start_bus stopped
stopped_address=$bus_address
stopped_pid=$bus_pid
kill -STOP "$stopped_pid"
# No portal on the session bus: logind's route is taken at once, and meets
# the stopped bus.
start_program DBUS_SESSION_BUS_ADDRESS="$session_address" DBUS_SYSTEM_BUS_ADDRESS="$stopped_address"
e2e_click "$win" "${MOTION[@]}"
e2e_click "$win" "${MOTION[@]}"
responsive "stopped system bus"
end_program "stopped system bus"
# Closing while the bus is being waited for.
start_program DBUS_SESSION_BUS_ADDRESS="$session_address" DBUS_SYSTEM_BUS_ADDRESS="$stopped_address"
e2e_click "$win" "${MOTION[@]}"
end_program "closed while waiting for the system bus"

stop_all

e2e_finish
