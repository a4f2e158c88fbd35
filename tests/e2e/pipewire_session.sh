# SPDX-License-Identifier: GPL-3.0-or-later
# A PipeWire desktop of the test's own, for the end-to-end scripts: a
# session bus, the PipeWire daemon and WirePlumber, all with their runtime,
# configuration, state and home folders inside one folder of the test, so
# nothing of the machine's own session is met and nothing is written outside
# the test. Source it after lib.sh:
#
#   source "$(dirname "$0")/pipewire_session.sh"
#   pw_session_start "$(e2e_tempdir)"     # exports XDG_*, HOME, the bus address
#   pw_fake_camera 1 c83228 mjpg          # a fake camera node, waited for
#   pw_fake_camera_stop 1
#
# The bus has a configuration of its own (private-bus.conf), which lists no
# service folder: no service installed on the machine is ever activated.
# WirePlumber watches no device (ALSA, V4L2, libcamera, Bluetooth are off),
# so the only cameras in the graph are the fake ones the test starts.

# shellcheck shell=bash

PW_SESSION_DIR=""
PW_SESSION_PIDS=()
declare -gA PW_FAKE_PIDS=() # camera id -> producer pid
PW_FAKE_PROGRAM="$ORVANTA_BUILD/tests/fakepipewire/orvanta-fake-pipewire-camera"

pw_session_cleanup() {
  local id pid
  for id in "${!PW_FAKE_PIDS[@]}"; do
    pw_fake_camera_stop "$id"
  done
  # Last started, first stopped: WirePlumber before the daemon before the bus.
  for ((i = ${#PW_SESSION_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PW_SESSION_PIDS[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  PW_SESSION_PIDS=()
}

# pw_session_bus DIR: a private session bus (it starts no installed
# service); exports DBUS_SESSION_BUS_ADDRESS.
pw_session_bus() {
  e2e_start_bus "$1/bus"
  PW_SESSION_PIDS+=("$E2E_BUS_PID")
  export DBUS_SESSION_BUS_ADDRESS=$E2E_BUS_ADDRESS
}

# WirePlumber 0.4 (Debian 12) reads Lua files, 0.5 (Debian 13) SPA-JSON
# ones; both are written, each is ignored by the other.
pw_session_wireplumber_config() {
  local config=$XDG_CONFIG_HOME/wireplumber
  mkdir -p "$config/main.lua.d" "$config/bluetooth.lua.d" "$config/wireplumber.conf.d"
  cat >"$config/main.lua.d/60-orvanta-test.lua" <<'LUA'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
LUA
  echo 'bluez_monitor.enabled = false' >"$config/bluetooth.lua.d/60-orvanta-test.lua"
  cat >"$config/wireplumber.conf.d/90-orvanta-test.conf" <<'CONF'
wireplumber.profiles = {
  main = {
    monitor.alsa = disabled
    monitor.alsa-midi = disabled
    monitor.v4l2 = disabled
    monitor.libcamera = disabled
    monitor.bluez = disabled
    monitor.bluez-midi = disabled
  }
}
CONF
}

# pw_session_start DIR [no-pipewire]: the bus, PipeWire and WirePlumber.
# With "no-pipewire", only the bus and the private folders: a desktop
# without PipeWire.
pw_session_start() {
  PW_SESSION_DIR=$1
  e2e_require dbus-daemon
  local name
  for name in runtime config state home data; do
    mkdir -p "$PW_SESSION_DIR/$name"
  done
  chmod 700 "$PW_SESSION_DIR/runtime"
  export XDG_RUNTIME_DIR=$PW_SESSION_DIR/runtime XDG_CONFIG_HOME=$PW_SESSION_DIR/config
  export XDG_STATE_HOME=$PW_SESSION_DIR/state XDG_DATA_HOME=$PW_SESSION_DIR/data
  export HOME=$PW_SESSION_DIR/home
  # Nothing from the caller's session: its PipeWire remote or its debug level.
  unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_DEBUG WIREPLUMBER_DEBUG
  pw_session_bus "$PW_SESSION_DIR"
  trap 'pw_session_cleanup; e2e_cleanup' EXIT
  [[ "${2:-}" == no-pipewire ]] && return 0
  e2e_require pipewire wireplumber pw-cli
  [[ -x "$PW_FAKE_PROGRAM" ]] || e2e_die "no fake camera program at $PW_FAKE_PROGRAM"
  pw_session_wireplumber_config
  pipewire >"$PW_SESSION_DIR/pipewire.log" 2>&1 &
  PW_SESSION_PIDS+=($!)
  e2e_wait "$E2E_TIMEOUT_S" test -S "$XDG_RUNTIME_DIR/pipewire-0" ||
    e2e_die "PipeWire did not start: $(cat "$PW_SESSION_DIR/pipewire.log")"
  wireplumber >"$PW_SESSION_DIR/wireplumber.log" 2>&1 &
  PW_SESSION_PIDS+=($!)
  e2e_wait "$E2E_TIMEOUT_S" pw_session_has_client WirePlumber ||
    e2e_die "WirePlumber did not start: $(cat "$PW_SESSION_DIR/wireplumber.log")"
  e2e_log "PipeWire and WirePlumber in $PW_SESSION_DIR"
}

# pw_session_portal: Debian's real camera portal on the session's bus, with
# our stand-in for the desktop's permission dialog (access_standin.py, the
# backend interface GNOME's and KDE's portals serve), and the permission
# store both of them and WirePlumber consult. Started directly, never
# through bus activation. The portal finds the stand-in through a portal
# file of the test's own, chosen both ways the portal's releases read: the
# desktop name it is used in (1.16) and a portals.conf (1.18 on). Call after
# pw_session_start; the dialog grants until pw_session_portal_answer.
pw_session_portal() {
  local portal=/usr/libexec/xdg-desktop-portal store=/usr/libexec/xdg-permission-store
  [[ -x $portal && -x $store ]] ||
    e2e_die "missing xdg-desktop-portal or its permission store (scripts/install-deps.sh --test)"
  e2e_require gdbus
  local python
  python=$(e2e_python 'from gi.repository import Gio') ||
    e2e_die "python3 can't import Gio from gi (scripts/install-deps.sh --test)"
  local portals=$PW_SESSION_DIR/portals
  mkdir -p "$portals" "$XDG_CONFIG_HOME/xdg-desktop-portal"
  cat >"$portals/orvanta-test.portal" <<'PORTAL'
[portal]
DBusName=org.freedesktop.impl.portal.OrvantaTest
Interfaces=org.freedesktop.impl.portal.Access;
UseIn=orvanta-test
PORTAL
  printf '[preferred]\ndefault=orvanta-test\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"
  pw_session_portal_answer grant
  "$store" --replace >"$PW_SESSION_DIR/permission-store.log" 2>&1 &
  PW_SESSION_PIDS+=($!)
  pw_session_wait_name org.freedesktop.impl.portal.PermissionStore
  "$python" "$ORVANTA_SOURCE/tests/e2e/access_standin.py" "$PW_SESSION_DIR/access-answer" \
    "$PW_SESSION_DIR/access-calls" >"$PW_SESSION_DIR/portal-backend.log" 2>&1 &
  PW_SESSION_PIDS+=($!)
  pw_session_wait_name org.freedesktop.impl.portal.OrvantaTest
  XDG_DESKTOP_PORTAL_DIR=$portals XDG_CURRENT_DESKTOP=orvanta-test \
    "$portal" --replace >"$PW_SESSION_DIR/portal.log" 2>&1 &
  PW_SESSION_PIDS+=($!)
  pw_session_wait_name org.freedesktop.portal.Desktop
}

# The permission the portal stored for the camera (the user's earlier
# answer) is forgotten, as the desktop's privacy settings do.
pw_session_portal_forget() {
  gdbus call --session --dest org.freedesktop.impl.portal.PermissionStore \
    --object-path /org/freedesktop/impl/portal/PermissionStore \
    --method org.freedesktop.impl.portal.PermissionStore.DeletePermission devices camera '' >/dev/null
}

pw_session_wait_name() {
  e2e_wait "$E2E_TIMEOUT_S" pw_session_has_name "$1" ||
    e2e_die "$1 not on the bus: $(tail -n 5 "$PW_SESSION_DIR"/*.log)"
}
pw_session_has_name() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}

# pw_session_portal_answer grant|deny: what the permission dialog answers
# from now on, as the user's click would.
pw_session_portal_answer() {
  echo "$1" >"$PW_SESSION_DIR/access-answer"
}

# The graph lists a client whose application name is NAME.
pw_session_has_client() {
  pw-cli ls Client 2>/dev/null | grep -q "application.name = \"$1\""
}

# The graph lists a node whose node.name is NAME.
pw_session_has_node() {
  pw-cli ls Node 2>/dev/null | grep -q "node.name = \"$1\""
}

# pw_fake_camera ID RRGGBB FORMAT [OPTION...]: a fake camera node showing the
# checkerboard of that colour (orvanta-pattern's picture), 640 x 480 at 30
# fps in FORMAT (mjpg or yuy2), named orvanta-fake-ID with the bus path
# fake-bus-ID, until pw_fake_camera_stop. Waited for until it is in the graph.
pw_fake_camera() {
  local id=$1 colour=$2 format=$3
  shift 3
  local picture="$PW_SESSION_DIR/camera-$id.jpg"
  [[ -f "$picture" ]] || "$ORVANTA_BUILD/tests/orvanta-pattern" make "$colour" 640x480 "$picture" ||
    e2e_die "could not make the picture of camera $id"
  "$PW_FAKE_PROGRAM" --name "orvanta-fake-$id" --bus-path "fake-bus-$id" --format "$format" \
    --picture "$picture" "$@" >>"$PW_SESSION_DIR/camera-$id.log" 2>&1 &
  PW_FAKE_PIDS[$id]=$!
  e2e_wait "$E2E_TIMEOUT_S" pw_session_has_node "orvanta-fake-$id" ||
    e2e_die "fake camera $id not in the graph: $(cat "$PW_SESSION_DIR/camera-$id.log")"
}

pw_fake_camera_stop() {
  local pid=${PW_FAKE_PIDS[$1]:-}
  [[ -n "$pid" ]] || return 0
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  unset "PW_FAKE_PIDS[$1]"
  e2e_wait "$E2E_TIMEOUT_S" bash -c "! pw-cli ls Node 2>/dev/null | grep -q 'node.name = \"orvanta-fake-$1\"'"
}
