#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program as a screen reader meets it, over the accessibility bus:
# Tab reaches the five buttons in order, each with its key binding; Space on
# REC turns the recording status to "Recording", and the change is announced;
# the indicator's backdrop is not read as a nameless picture.

# Helpers with optional arguments are called without them.
# shellcheck disable=SC2119

# A private session bus for the program, the accessibility bus it starts and
# the reader; everything on it ends with this script.
# shellcheck source-path=SCRIPTDIR source=session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_bus.sh"

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

reader_python=$(e2e_python 'import pyatspi') ||
  e2e_die "python3 can't import pyatspi (scripts/install-deps.sh --test)"

e2e_start_xvfb
session_bus_start_accessibility

# The other scripts keep the program off the accessibility bus; this one is
# about that bus. Without a desktop saying a screen reader runs, Qt would
# stay off it too.
unset NO_AT_BRIDGE
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
# Without a window manager nothing gives the window the keyboard by itself.
xdotool windowfocus --sync "$win"

E2E_WINDOW="$win" E2E_DIR="$(dirname "${BASH_SOURCE[0]}")" E2E_APP_PID="$E2E_APP_PID" E2E_TIMEOUT_S="$E2E_TIMEOUT_S" \
  "$reader_python" - <<'PY' || e2e_fail "the screen reader's checks"
import os
import subprocess
import sys

sys.path.insert(0, os.environ["E2E_DIR"])
import pyatspi  # noqa: E402
from atspi_reader import check, descendants, finish, log, program_window, timeout_s, wait_for  # noqa: E402
from gi.repository import GLib  # noqa: E402

window = os.environ["E2E_WINDOW"]


def key(name):
    subprocess.run(["xdotool", "key", "--window", window, "--clearmodifiers", name], check=True)


frame = program_window()


def focused():
    for node in descendants(frame):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


check(focused() is None, "nothing has focus when the window opens")

expected = [("Record", "R"), ("Stop", "S"), ("Open records", "O"),
            ("Turn motion detection on", "M"), ("Add camera", "C")]
previous = None
for name, binding in expected:
    key("Tab")
    node = wait_for(lambda: (lambda f: f if f is not None and f.name != previous else None)(focused()))
    got = node.name if node is not None else None
    check(got == name, f"Tab lands on {name!r} (got {got!r})")
    if node is None:
        continue
    previous = node.name
    check(node.getRole() == pyatspi.ROLE_PUSH_BUTTON, f"{name!r} is a push button")
    action = node.queryAction()
    keys = [action.getKeyBinding(i) for i in range(action.nActions)]
    check(binding in keys, f"{name!r} has the key binding {binding!r} (got {keys!r})")

# Once round: the sixth Tab is back on REC.
key("Tab")
node = wait_for(lambda: (lambda f: f if f is not None and f.name == "Record" else None)(focused()))
check(node is not None, "the sixth Tab is back on 'Record'")

statuses = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_STATUS_BAR]
check(len(statuses) == 1, f"one status (got {len(statuses)})")
if statuses:
    status = statuses[0]
    check(status.name == "Not recording", f"the status says 'Not recording' (got {status.name!r})")

    # What a screen reader hears: the name-changed event of the status.
    heard = []

    def on_name(event):
        if event.source == status:
            heard.append(event.source.name)
            if event.source.name == "Recording":
                pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    GLib.timeout_add(100, lambda: key("space") and False)
    GLib.timeout_add(int(timeout_s * 1000), lambda: pyatspi.Registry.stop() and False)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name, "object:property-change:accessible-name")
    check("Recording" in heard, f"Space on 'Record' announces 'Recording' (heard {heard!r})")
    check(status.name == "Recording", f"the status says 'Recording' (got {status.name!r})")

    key("s")
    check(wait_for(lambda: status.name == "Not recording"),
          f"S puts the status back to 'Not recording' (got {status.name!r})")

images = [n for n in descendants(frame) if n.getRole() in (pyatspi.ROLE_IMAGE, pyatspi.ROLE_LABEL)]
names = sorted(n.name for n in images)
check("" not in names, f"no picture without a name (pictures: {names!r})")
check("Orvanta" in names, f"the logo is named 'Orvanta' (pictures: {names!r})")
finish()
PY

xdotool key --window "$win" --clearmodifiers ctrl+q
e2e_wait_exit || e2e_die "program did not end on Ctrl+Q"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after Ctrl+Q"

e2e_finish
