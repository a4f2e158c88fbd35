# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced first, before lib.sh, by a test that needs a session bus of its
# own: the script runs itself again inside a private one (dbus-run-session),
# and everything on that bus ends with the script.
# shellcheck shell=bash
if [[ -z "${E2E_SESSION_BUS:-}" ]]; then
  command -v dbus-run-session >/dev/null || {
    echo "missing tool 'dbus-run-session' (scripts/install-deps.sh --test)" >&2
    exit 1
  }
  E2E_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi
