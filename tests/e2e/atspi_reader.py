# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end tests share when they read the program as a screen
reader does: the program found on the accessibility bus by its process id
(E2E_APP_PID), waits bounded by E2E_TIMEOUT_S, and checks that are counted
rather than ending the run at the first failure."""
import os
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(os.environ["E2E_APP_PID"])
timeout_s = float(os.environ["E2E_TIMEOUT_S"])
failures = 0


def log(line):
    print(line, file=sys.stderr, flush=True)


def check(ok, what):
    global failures
    log(("ok: " if ok else "FAIL: ") + what)
    if not ok:
        failures += 1


def wait_for(condition):
    """The condition's value once it is true, or None after the timeout."""
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.05)


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except GLib.Error:
            pass
    return None


def program_window():
    """The program's window; ends the run when it never appears."""
    app = wait_for(find_app)
    if app is None:
        log("FAIL: the program never appeared on the accessibility bus")
        sys.exit(1)
    return wait_for(lambda: next((c for c in app if c is not None), None))


def finish():
    sys.exit(1 if failures else 0)
