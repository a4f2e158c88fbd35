#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program as a native Wayland client, in a headless weston with its
# socket in a private runtime folder: it comes up on Qt's wayland platform
# (never falling back to X: there is none), its window asks for its fixed
# size and the app id the menu entry has, a fake camera is added and REC and
# STOP are pressed through the accessibility bus (there is no xdotool on
# Wayland), the file decodes, and nothing reaches standard error.

# The cleanup runs from the EXIT trap.
# shellcheck disable=SC2015,SC2119,SC2317
# A private session bus for the program, its accessibility bus and the reader.
# shellcheck source-path=SCRIPTDIR source=session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_bus.sh"
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require weston ffmpeg ffprobe

reader_python=$(e2e_python 'import pyatspi') ||
  e2e_die "python3 can't import pyatspi (scripts/install-deps.sh --test)"

# The compositor's socket in a runtime folder of this script's own.
XDG_RUNTIME_DIR=$(e2e_tempdir)
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
unset DISPLAY
export QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=orvanta-test
unset NO_AT_BRIDGE
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

WESTON_PID=""
wayland_cleanup() {
  e2e_cleanup_app
  if [[ -n "$WESTON_PID" ]] && kill -0 "$WESTON_PID" 2>/dev/null; then
    kill "$WESTON_PID" 2>/dev/null
    wait "$WESTON_PID" 2>/dev/null
  fi
  e2e_cleanup
}
e2e_cleanup_app() {
  if [[ -n "$E2E_APP_PID" ]] && kill -0 "$E2E_APP_PID" 2>/dev/null; then
    kill "$E2E_APP_PID" 2>/dev/null
    wait "$E2E_APP_PID" 2>/dev/null
  fi
}
trap wayland_cleanup EXIT

scratch=$(e2e_tempdir)
# No X server, no shell clients to wait for: only the compositor's socket.
weston --backend=headless-backend.so --socket="$WAYLAND_DISPLAY" --idle-time=0 \
  --log="$scratch/weston.log" >"$scratch/weston.out" 2>&1 &
WESTON_PID=$!
e2e_wait "$E2E_TIMEOUT_S" test -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ||
  e2e_die "weston did not start: $(cat "$scratch/weston.log" "$scratch/weston.out")"
e2e_log "weston on $WAYLAND_DISPLAY"

session_bus_start_accessibility
dir=$(e2e_workdir)
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_nodes 1 0 1

# --- What the window asks of the compositor ------------------------------------
# libwayland's own trace of the requests (on standard error, so in a run of
# its own): the fixed size as equal least and largest sizes, and the app id
# GNOME's dock matches with the menu entry, org.orvanta.Orvanta.desktop.
traced=$(e2e_workdir)
e2e_start_app "$traced" "$traced" env WAYLAND_DEBUG=client NO_AT_BRIDGE=1
e2e_wait "$E2E_TIMEOUT_S" grep -q 'set_app_id' "$traced/stderr.txt" ||
  e2e_die "no toplevel window: $(tail -n 5 "$traced/stderr.txt")"
e2e_cleanup_app
# An object is xdg_toplevel@N in libwayland's trace up to 1.22, and
# xdg_toplevel#N from 1.23 (Debian 13).
request() {
  grep -oE "xdg_toplevel[@#][0-9]+\.$1\([^)]*\)" "$traced/stderr.txt" | head -n1 |
    sed -E 's/^xdg_toplevel[@#][0-9]+\.//'
}
e2e_expect_eq "$(request set_app_id)" 'set_app_id("org.orvanta.Orvanta")' "app id"
e2e_expect_eq "$(request set_title)" 'set_title("Orvanta")' "title"
e2e_expect_eq "$(request set_min_size)" 'set_min_size(660, 360)' "least size"
e2e_expect_eq "$(request set_max_size)" 'set_max_size(660, 360)' "largest size"

# Drives the running program over the accessibility bus: checks the window's
# size, adds the camera, presses REC, and STOP three seconds later unless
# the first argument is "running".
record_through_the_reader() {
  local stop=1
  [[ "${1:-}" == running ]] && stop=0
  E2E_STOP=$stop E2E_DIR="$(dirname "${BASH_SOURCE[0]}")" E2E_APP_PID="$E2E_APP_PID" E2E_TIMEOUT_S="$E2E_TIMEOUT_S" "$reader_python" - <<'PY'
import os
import sys
import time

sys.path.insert(0, os.environ["E2E_DIR"])
import pyatspi  # noqa: E402
from atspi_reader import check, descendants, finish, log, program_window, wait_for  # noqa: E402

frame = program_window()
extents = frame.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
check((extents.width, extents.height) == (660, 360),
      f"the window is 660 x 360 (got {extents.width} x {extents.height})")


def button(name):
    return next((n for n in descendants(frame)
                 if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name), None)


def press(name):
    node = button(name)
    check(node is not None, f"a button {name!r}")
    if node is not None:
        node.queryAction().doAction(0)


status = next((n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR), None)
if status is None:
    log("FAIL: no recording status")
    sys.exit(1)
press("Add camera")
press("Record")
check(wait_for(lambda: status.name == "Recording"), f"REC: the status says 'Recording' (got {status.name!r})")
# Three seconds of a 20 fps recording.
time.sleep(3)
if os.environ["E2E_STOP"] == "1":
    press("Stop")
    check(wait_for(lambda: status.name == "Not recording"),
          f"STOP: the status says 'Not recording' (got {status.name!r})")
finish()
PY
}

# expect_recording WHAT DIR: one file in DIR/records, MPEG-4 at 640 x 480,
# a whole regular MP4 that decodes cleanly with about three seconds of frames.
expect_recording() {
  local what=$1 files frames
  files=("$2"/records/*.mp4)
  e2e_expect_eq "${#files[@]}" 1 "$what: one recorded file"
  local file=${files[0]}
  [[ -f $file ]] || return
  e2e_expect_eq "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height \
    -of csv=p=0 "$file")" "mpeg4,640,480" "$what: $(basename "$file"), MPEG-4 at 640 x 480"
  e2e_expect_eq "$(ffprobe -v trace "$file" 2>&1 | grep -c "type:'moof'")" 0 \
    "$what: a whole regular MP4"
  e2e_expect_eq "$(ffmpeg -v error -i "$file" -f null - 2>&1)" "" "$what: decodes cleanly"
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$file")
  ((frames >= 40 && frames <= 90)) && e2e_pass "$what: $frames frames for about 3 s at 20 fps" ||
    e2e_fail "$what: ${frames:-no} frames for about 3 s at 20 fps"
}

# --- A recording, driven over the accessibility bus -----------------------------
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"

record_through_the_reader || e2e_fail "the checks over the accessibility bus"

maps=$(cat "/proc/$E2E_APP_PID/maps" 2>/dev/null)
[[ $maps == *libqwayland* && $maps != *libqxcb* ]] &&
  e2e_pass "on Qt's wayland platform" || e2e_fail "not on Qt's wayland platform"

# A termination request closes the window like its close button: the file is
# finished before the program ends.
kill -TERM "$E2E_APP_PID"
e2e_wait_exit 60 || e2e_die "the program did not end on SIGTERM"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status"

expect_recording "REC, STOP, SIGTERM" "$dir"
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "nothing on standard error"
e2e_expect_eq "$(grep -v '^Finishing video files' "$dir/stdout.txt")" "" "no line but the finish's"

# --- The compositor dies during a recording ------------------------------------
# As a logout or a crashed compositor ends the session: Qt ends the process,
# but only once the file is finished, and its warning is not printed.
dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
record_through_the_reader running || e2e_fail "lost compositor: the checks over the accessibility bus"
kill "$WESTON_PID"
wait "$WESTON_PID" 2>/dev/null
WESTON_PID=""
e2e_wait_exit 60 || e2e_die "lost compositor: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 1 "lost compositor: exit status, as Qt ends it"
expect_recording "lost compositor" "$dir"
e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "lost compositor: nothing on standard error"

e2e_finish
