# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for the end-to-end scripts: the real program in a private X server,
# driven by real pointer events. Source it from a script run by ctest, which
# sets ORVANTA_BUILD (the build folder) and ORVANTA_SOURCE (the repository).
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_start_xvfb
#   dir=$(e2e_workdir)
#   e2e_start_app "$dir"
#   win=$(e2e_wait_window)
#   e2e_click "$win" 100 270
#
# Every helper that waits polls with a timeout; nothing sleeps a fixed time
# where a condition can be waited for.

# shellcheck shell=bash
set -u -o pipefail

: "${ORVANTA_BUILD:?set ORVANTA_BUILD to the build folder}"
: "${ORVANTA_SOURCE:?set ORVANTA_SOURCE to the repository}"

E2E_PROGRAM="$ORVANTA_BUILD/orvanta"
E2E_TIMEOUT_S=${E2E_TIMEOUT_S:-20}
E2E_XVFB_PID=""
E2E_APP_PID=""
E2E_TEMP_DIRS=()
E2E_RUNTIME_DIR=""
E2E_FAILURES=0

# A stray setting from the caller's shell would keep Qt off the X server.
export QT_QPA_PLATFORM=xcb
# A runtime folder of the script's own, always: a desktop session's own one
# holds its session bus, its sound and camera server and its compositor, and
# a test must meet none of them. (Without any, Qt warns on standard error,
# which would hide what the program itself prints there.)
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-runtime.XXXXXX")
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
E2E_RUNTIME_DIR=$XDG_RUNTIME_DIR
# No bus of the desktop either: a script with a private session bus
# (session_bus.sh) has it in DBUS_SESSION_BUS_ADDRESS; every other one gets
# an address where nothing listens. A system bus is only ever a stand-in
# that a script names itself.
[[ -n ${E2E_SESSION_BUS:-} ]] || export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/no-system-bus"
# The desktop's PipeWire is reached through the runtime folder, unless the
# caller's shell names another one: a script that wants PipeWire starts its
# own (pipewire_session.sh).
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

# ImageMagick's import, bounded: Debian 13's waits without end on a window
# that is gone (a program that crashed), which would hold up the script until
# CTest's limit instead of failing its check.
e2e_import() { timeout 10 import "$@"; }

e2e_log() { printf '[%3ss] %s\n' "$SECONDS" "$*" >&2; }

# Stops the script at once: the rest depends on what just failed.
e2e_die() {
  e2e_log "FAIL: $*"
  exit 1
}

# Records a failed check and goes on, so one run reports every broken check.
e2e_fail() {
  e2e_log "FAIL: $*"
  E2E_FAILURES=$((E2E_FAILURES + 1))
}

e2e_pass() { e2e_log "ok: $*"; }

# e2e_expect_eq ACTUAL EXPECTED WHAT
e2e_expect_eq() {
  if [[ "$1" == "$2" ]]; then
    e2e_pass "$3"
  else
    e2e_fail "$3: got '$1', expected '$2'"
  fi
}

# The script's exit status: non-zero if any check failed.
e2e_finish() {
  if ((E2E_FAILURES > 0)); then
    e2e_log "$E2E_FAILURES check(s) failed"
    exit 1
  fi
  e2e_log "all checks passed"
  exit 0
}

e2e_cleanup() {
  if [[ -n "$E2E_APP_PID" ]] && kill -0 "$E2E_APP_PID" 2>/dev/null; then
    kill "$E2E_APP_PID" 2>/dev/null
    wait "$E2E_APP_PID" 2>/dev/null
  fi
  if [[ -n "$E2E_XVFB_PID" ]] && kill -0 "$E2E_XVFB_PID" 2>/dev/null; then
    kill "$E2E_XVFB_PID" 2>/dev/null
    wait "$E2E_XVFB_PID" 2>/dev/null
  fi
  local dir
  for dir in "${E2E_TEMP_DIRS[@]}" ${E2E_RUNTIME_DIR:+"$E2E_RUNTIME_DIR"}; do
    chmod -R u+rwx "$dir" 2>/dev/null
    rm -rf "$dir"
  done
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM HUP

e2e_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || e2e_die "missing tool '$tool' (scripts/install-deps.sh --test installs the test packages)"
  done
}

# e2e_python CODE: prints the distribution's python3 (the one Debian's python3-*
# packages install into; a python3 first on PATH may be another), failing
# when it can't run CODE, e.g. 'import pyatspi'.
e2e_python() {
  local python=/usr/bin/python3
  [[ -x "$python" ]] || python=$(command -v python3)
  "$python" -c "$1" 2>/dev/null || return 1
  echo "$python"
}

# e2e_wait TIMEOUT_S COMMAND...: polls COMMAND until it succeeds, for
# TIMEOUT_S seconds from now. (A deadline made of $SECONDS, which counts
# whole seconds, may come at any point of the last one: "1 s" could be none.)
e2e_wait() {
  local timeout_s=$1
  shift
  local deadline_us=$((${EPOCHREALTIME//[!0-9]/} + timeout_s * 1000000))
  while ! "$@"; do
    ((${EPOCHREALTIME//[!0-9]/} < deadline_us)) || return 1
    sleep 0.05
  done
}

# A private X server on the first free display; DISPLAY points at it. The
# server itself picks the display number (-displayfd), so scripts running
# side by side never collide.
e2e_start_xvfb() {
  e2e_require Xvfb xdotool xwininfo xprop import compare convert python3
  local dir
  dir=$(e2e_tempdir)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
  E2E_XVFB_PID=$!
  # The number is written once the server accepts clients.
  e2e_wait "$E2E_TIMEOUT_S" test -s "$dir/display" ||
    e2e_die "Xvfb did not start: $(cat "$dir/xvfb.log")"
  DISPLAY=":$(head -n1 "$dir/display")"
  export DISPLAY
  e2e_log "Xvfb on $DISPLAY"
}

e2e_tempdir() {
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-e2e.XXXXXX") || e2e_die "mktemp failed"
  E2E_TEMP_DIRS+=("$dir")
  printf '%s\n' "$dir"
}

# A working folder with the nine assets, minus any file named as argument.
e2e_workdir() {
  local dir file skip
  dir=$(e2e_tempdir)
  for file in "$ORVANTA_SOURCE"/assets/*.png "$ORVANTA_SOURCE"/assets/*.ico; do
    for skip in "$@"; do
      [[ "$(basename "$file")" == "$skip" ]] && continue 2
    done
    cp "$file" "$dir/"
  done
  printf '%s\n' "$dir"
}

# e2e_start_bus DIR: a bus daemon of the script's own, listening in DIR,
# with the private configuration (private-bus.conf: it starts no installed
# service); sets E2E_BUS_ADDRESS and E2E_BUS_PID. The caller stops it.
e2e_start_bus() {
  local dir=$1
  mkdir -p "$dir"
  dbus-daemon --config-file="$ORVANTA_SOURCE/tests/e2e/private-bus.conf" \
    --address="unix:path=$dir/socket" --nofork --nosyslog --print-address=3 \
    3>"$dir/address" >"$dir/log" 2>&1 &
  # shellcheck disable=SC2034 # read by the scripts, as E2E_BUS_ADDRESS
  E2E_BUS_PID=$!
  e2e_wait 10 test -s "$dir/address" || e2e_die "no bus daemon: $(cat "$dir/log")"
  # shellcheck disable=SC2034
  E2E_BUS_ADDRESS=$(head -n1 "$dir/address")
}

# Starts the program in DIR; its output goes to DIR/stdout.txt and
# DIR/stderr.txt (or OUT/… when a second argument names another folder, for a
# DIR that can't be written). Further arguments are a command prefix such as
# "runuser -u nobody --". Sets E2E_APP_PID.
e2e_start_app() {
  local dir=$1 out=${2:-$1}
  shift 2 2>/dev/null || shift
  [[ -x "$E2E_PROGRAM" ]] || e2e_die "no program at $E2E_PROGRAM"
  (cd "$dir" && exec "$@" "$E2E_PROGRAM" >"$out/stdout.txt" 2>"$out/stderr.txt") &
  E2E_APP_PID=$!
}

# Waits for the program to end and sets E2E_EXIT_STATUS; fails after the
# timeout. (Not through $(...): only this shell can wait for its child.)
# shellcheck disable=SC2034 # read by the scripts
E2E_EXIT_STATUS=""
e2e_wait_exit() {
  local timeout_s=${1:-$E2E_TIMEOUT_S}
  E2E_EXIT_STATUS=""
  e2e_wait "$timeout_s" e2e_app_ended || return 1
  E2E_EXIT_STATUS=0
  # shellcheck disable=SC2034
  wait "$E2E_APP_PID" || E2E_EXIT_STATUS=$?
  E2E_APP_PID=""
}

e2e_app_ended() { ! kill -0 "$E2E_APP_PID" 2>/dev/null; }

# Ids of the visible top-level windows of the running program with exactly
# this title (default "Orvanta").
e2e_find_windows() {
  local title=${1:-Orvanta}
  xdotool search --onlyvisible --pid "$E2E_APP_PID" --name "^${title}\$" 2>/dev/null
}

# Waits for the program's window and prints its id.
e2e_wait_window() {
  local title=${1:-Orvanta} timeout_s=${2:-$E2E_TIMEOUT_S}
  local deadline=$((SECONDS + timeout_s)) ids
  while :; do
    ids=$(e2e_find_windows "$title")
    if [[ -n "$ids" ]]; then
      printf '%s\n' "$ids" | head -n1
      return 0
    fi
    e2e_app_ended && return 1
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# "WIDTHxHEIGHT" of a window's interior.
e2e_geometry() {
  xwininfo -id "$1" | awk '/^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print w "x" h }'
}

e2e_title() { xprop -id "$1" -notype _NET_WM_NAME | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'; }

# A real pointer click at window-relative (X, Y).
e2e_click() {
  local win=$1 x=$2 y=$3
  # No --sync: it hangs when the pointer is already there, and the server
  # handles the move before the click anyway.
  xdotool mousemove --window "$win" "$x" "$y" click 1
}

# The colour "#RRGGBB" of one pixel at window-relative (X, Y).
e2e_pixel() {
  local win=$1 x=$2 y=$3
  e2e_import -window "$win" -crop "1x1+$x+$y" -depth 8 txt:- 2>/dev/null |
    sed -n '2s/.*\(#[0-9A-Fa-f]\{6\}\).*/\1/p' | tr 'a-f' 'A-F'
}

# e2e_wait_pixel WIN X Y PREDICATE [TIMEOUT]: waits until PREDICATE "#RRGGBB"
# holds for that pixel; prints the last colour seen.
e2e_wait_pixel() {
  local win=$1 x=$2 y=$3 predicate=$4 timeout_s=${5:-$E2E_TIMEOUT_S}
  local deadline_us=$((${EPOCHREALTIME//[!0-9]/} + timeout_s * 1000000)) colour
  while :; do
    colour=$(e2e_pixel "$win" "$x" "$y")
    if "$predicate" "$colour"; then
      printf '%s\n' "$colour"
      return 0
    fi
    if ((${EPOCHREALTIME//[!0-9]/} >= deadline_us)); then
      printf '%s\n' "$colour"
      return 1
    fi
    sleep 0.05
  done
}

# Colour predicates for e2e_wait_pixel.
e2e_is_red() {
  local hex=${1#\#}
  [[ ${#hex} -eq 6 ]] || return 1
  local r=$((16#${hex:0:2})) g=$((16#${hex:2:2})) b=$((16#${hex:4:2}))
  ((r >= 180 && g <= 80 && b <= 80))
}
E2E_WANTED_COLOUR=""
e2e_is_colour() { [[ "$1" == "$E2E_WANTED_COLOUR" ]]; }

# Saves a window-relative rectangle as a PNG file.
e2e_capture() {
  local win=$1 x=$2 y=$3 w=$4 h=$5 out=$6
  e2e_import -window "$win" -crop "${w}x${h}+${x}+${y}" +repage "$out" 2>/dev/null
}

# Number of pixels in which two images of the same size differ.
e2e_pixels_differing() {
  compare -metric AE "$1" "$2" null: 2>&1 | awk '{ print int($1) }'
}

# A picture as a flat button shows it: on the window's colour.
e2e_flatten() {
  convert "$1" -background '#262930' -flatten "$2"
}

# e2e_wait_region WIN X Y W H PNG [TIMEOUT]: waits until the rectangle shows
# exactly the picture in PNG.
e2e_wait_region() {
  local win=$1 x=$2 y=$3 w=$4 h=$5 want=$6 timeout_s=${7:-$E2E_TIMEOUT_S}
  local shot
  shot=$(mktemp "${TMPDIR:-/tmp}/orvanta-shot.XXXXXX.png")
  # shellcheck disable=SC2317 # called through e2e_wait
  e2e_region_matches() {
    e2e_capture "$win" "$x" "$y" "$w" "$h" "$shot" && [[ "$(e2e_pixels_differing "$shot" "$want")" == 0 ]]
  }
  local status=0
  e2e_wait "$timeout_s" e2e_region_matches || status=1
  rm -f "$shot"
  return $status
}

# Waits until FILE holds a line exactly equal to TEXT.
e2e_wait_line() {
  local file=$1 text=$2 timeout_s=${3:-$E2E_TIMEOUT_S}
  e2e_wait "$timeout_s" grep -qxF -- "$text" "$file"
}

# The window manager's close request (WM_DELETE_WINDOW), sent the way a
# window manager sends it. Needs no window manager: xdotool's windowclose
# destroys the window instead of asking, and wmctrl needs a window manager to
# pass its request on, so this talks to libX11 directly.
e2e_close_request() {
  python3 - "$1" <<'PY'
import ctypes, ctypes.util, sys

x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                           ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open display")
window = int(sys.argv[1], 0)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
event.xclient.data[1] = 0  # CurrentTime
if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
    sys.exit("XSendEvent failed")
x11.XFlush(display)
x11.XCloseDisplay(display)
PY
}
