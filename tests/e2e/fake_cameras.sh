# SPDX-License-Identifier: GPL-3.0-or-later
# Fake V4L2 cameras for the end-to-end scripts (the library and its layout
# file: tests/fakev4l2/README.md). Source it after lib.sh:
#
#   source "$(dirname "$0")/fake_cameras.sh"
#   fake_cameras_init "$(e2e_tempdir)"
#   fake_bus usb1 30000000
#   fake_camera 1 c83228 bus=usb1 'card="Integrated Camera"' bus_info=usb-0000:00:14.0-5
#   fake_nodes 1 0 1                      # capture /dev/video0, metadata /dev/video1
#   e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
#   fake_unplug 1; fake_replug 1 4 5; fake_replug_at 1 usb-0000:00:14.0-2 6 7; fake_busy 1 1
#
# Every change rewrites the layout at once, in one rename: the program sees
# the old layout or the new one, never half of one.

# shellcheck shell=bash

FAKE_CAMERAS_LIBRARY="$ORVANTA_BUILD/tests/fakev4l2/liborvanta-fake-v4l2.so"
FAKE_CAMERAS_DIR=""
FAKE_CAMERAS_LAYOUT=""
FAKE_CAMERAS_ENV=()
declare -gA FAKE_BUSES=()        # name -> budget in bytes/s
declare -gA FAKE_CAMERA_LINES=() # id -> the camera line's fields after the id
declare -gA FAKE_PLUGS=()        # id -> plug count (a replug is a new device)
declare -gA FAKE_BUSY=()         # id -> 0 or 1
declare -gA FAKE_PORTS=()        # id -> bus_info after a move to another port
declare -gA FAKE_NODES=()        # node number -> "id capture" or "id meta"
FAKE_CAMERA_ORDER=()

# fake_cameras_init DIR: the layout and the pictures live in DIR. Sets
# FAKE_CAMERAS_ENV, the environment the program is started with.
fake_cameras_init() {
  FAKE_CAMERAS_DIR=$1
  FAKE_CAMERAS_LAYOUT="$1/layout"
  [[ -f "$FAKE_CAMERAS_LIBRARY" ]] || e2e_die "no fake camera library at $FAKE_CAMERAS_LIBRARY"
  # shellcheck disable=SC2034 # read by the scripts
  FAKE_CAMERAS_ENV=("LD_PRELOAD=$FAKE_CAMERAS_LIBRARY" "ORVANTA_FAKE_V4L2=$FAKE_CAMERAS_LAYOUT")
  fake_write
}

# fake_bus NAME BUDGET: a bus shared by the cameras naming it, BUDGET bytes/s.
fake_bus() {
  FAKE_BUSES[$1]=$2
  fake_write
}

# fake_camera ID RRGGBB [FIELD=VALUE...]: a camera showing one colour, in
# YUYV and, through a JPEG of that colour, in MJPG. Fields as in the layout
# (bus=, card=, bus_info=, formats=, size=, rates=, stray=, cut=, empty=), and
# picture=FILE: a JPEG of the camera's size sent as its MJPG frames instead.
# Not plugged in until fake_nodes.
fake_camera() {
  local id=$1 colour=$2
  shift 2
  local size=640x480 picture="" field fields=()
  for field in "$@"; do
    case $field in
    picture=*) picture=${field#picture=} ;;
    size=*)
      size=${field#size=}
      fields+=("$field")
      ;;
    *) fields+=("$field") ;;
    esac
  done
  local jpeg="$FAKE_CAMERAS_DIR/camera-$id.jpg"
  if [[ -n "$picture" ]]; then
    cp "$picture" "$jpeg" || e2e_die "cannot copy $picture"
  else
    ffmpeg -loglevel error -y -f lavfi -i "color=c=0x$colour:s=$size" -frames:v 1 -q:v 3 "$jpeg" ||
      e2e_die "ffmpeg could not make $jpeg"
  fi
  FAKE_CAMERA_LINES[$id]="colour=$colour jpeg=$jpeg ${fields[*]}"
  FAKE_PLUGS[$id]=${FAKE_PLUGS[$id]:-0}
  FAKE_BUSY[$id]=0
  FAKE_CAMERA_ORDER+=("$id")
  fake_write
}

# fake_nodes ID CAPTURE [META]: the camera's /dev/video numbers.
fake_nodes() {
  FAKE_NODES[$2]="$1 capture"
  [[ -n "${3:-}" ]] && FAKE_NODES[$3]="$1 meta"
  fake_write
}

# fake_unplug ID: its nodes vanish; open fds fail with ENODEV.
fake_unplug() {
  local node
  for node in "${!FAKE_NODES[@]}"; do
    [[ "${FAKE_NODES[$node]%% *}" == "$1" ]] && unset "FAKE_NODES[$node]"
  done
  fake_write
}

# fake_replug ID CAPTURE [META]: back as a new device under these numbers;
# fds from before the unplug stay dead.
fake_replug() {
  local id=$1
  shift
  fake_unplug "$id"
  FAKE_PLUGS[$id]=$((FAKE_PLUGS[$id] + 1))
  fake_nodes "$id" "$@"
}

# fake_replug_at ID PORT CAPTURE [META]: back as a new device in another
# USB port (its bus_info), under these numbers.
fake_replug_at() {
  local id=$1
  FAKE_PORTS[$id]=$2
  shift 2
  fake_replug "$id" "$@"
}

# fake_busy ID 1|0: the camera is held by another program (buffers and
# streaming refused with EBUSY), or free again.
fake_busy() {
  FAKE_BUSY[$1]=$2
  fake_write
}

# Writes the layout from the state above, atomically.
fake_write() {
  [[ -n "$FAKE_CAMERAS_LAYOUT" ]] || return 0
  local tmp="$FAKE_CAMERAS_LAYOUT.tmp" name id node
  {
    for name in "${!FAKE_BUSES[@]}"; do
      printf 'bus %s budget=%s\n' "$name" "${FAKE_BUSES[$name]}"
    done
    for id in "${FAKE_CAMERA_ORDER[@]}"; do
      # A field given twice counts as its last value: a move overrides the port.
      printf 'camera %s %s%s plug=%s busy=%s\n' "$id" "${FAKE_CAMERA_LINES[$id]}" \
        "${FAKE_PORTS[$id]:+ bus_info=${FAKE_PORTS[$id]}}" "${FAKE_PLUGS[$id]}" "${FAKE_BUSY[$id]}"
    done
    for node in "${!FAKE_NODES[@]}"; do
      printf 'node %s %s\n' "$node" "${FAKE_NODES[$node]}"
    done
  } >"$tmp" || e2e_die "cannot write $tmp"
  mv -f "$tmp" "$FAKE_CAMERAS_LAYOUT" || e2e_die "cannot replace $FAKE_CAMERAS_LAYOUT"
}
