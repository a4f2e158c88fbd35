# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced first, before lib.sh, by a test that needs a session bus of its
# own: the script runs itself again inside a private one (dbus-run-session),
# and everything on that bus ends with the script. The bus has a
# configuration of its own (private-bus.conf), which activates nothing: on a
# desktop with a portal or a notification daemon installed, only the
# script's own stand-ins answer.
# shellcheck shell=bash
if [[ -z "${E2E_SESSION_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null || {
    echo "missing tool 'dbus-run-session' (scripts/install-deps.sh --test)" >&2
    exit 1
  }
  E2E_SESSION_BUS=1 exec dbus-run-session --config-file="$(dirname "${BASH_SOURCE[0]}")/private-bus.conf" \
    -- bash "$0" "$@"
fi
# Whatever the machine has installed, nothing on this bus can be started by
# a call: the only activatable name is the bus's own.
if activatable=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.ListActivatableNames 2>&1) &&
  [[ $activatable != "(['org.freedesktop.DBus'],)" ]]; then
  echo "the private session bus would start installed services: $activatable" >&2
  exit 1
fi

# The accessibility bus, for a script that reads the program as a screen
# reader does. A desktop's bus would start it on the first request; this one
# starts nothing by itself, so the launcher is started here, and ends with
# the bus it serves.
session_bus_start_accessibility() {
  local launcher
  for launcher in /usr/libexec/at-spi-bus-launcher /usr/lib/at-spi2-core/at-spi-bus-launcher; do
    [[ -x $launcher ]] && break
  done
  [[ -x $launcher ]] || {
    echo "missing at-spi-bus-launcher (scripts/install-deps.sh --test)" >&2
    exit 1
  }
  "$launcher" </dev/null >/dev/null 2>&1 &
  local _
  for _ in $(seq 100); do
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.a11y.Bus 2>/dev/null | grep -q true && return 0
    sleep 0.1
  done
  echo "the accessibility bus did not start" >&2
  exit 1
}
