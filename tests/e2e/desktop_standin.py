# SPDX-License-Identifier: GPL-3.0-or-later
"""Stand-ins for the desktop services Orvanta talks to, on the session bus the
test made: the portal's Inhibit, the notification service and logind's
Inhibit (for the last, the test points the system bus address at the same
bus). Every call is written down as one JSON line in the file named first.

    desktop_standin.py CALLS portal=answering|late|refusing|silent|none notifications=yes|no
        login1=yes|no [late_s=SECONDS] [markup=yes]

A portal hold is a request object whose Close is written down, made where
the portal makes it: .../request/SENDER/TOKEN for the caller's handle_token.
A late portal (one slow to start) makes it and answers only after late_s
seconds (7 unless told), and writes "answered" then. A logind lock is the
write end of a pipe handed over, and "lock released" is written once every
copy of it has been closed. A refusing portal ends each request with its
Response (code 2) just before it answers, and writes "Response". With
markup=yes the notification service says it
reads markup in a body ("body-markup"). Every call carries "t", seconds on
the monotonic clock.
"""
import json
import os
import sys
import time

from gi.repository import Gio, GLib

calls_file = sys.argv[1]
options = dict(argument.split("=", 1) for argument in sys.argv[2:])


def note(**call):
    call["t"] = round(time.monotonic(), 3)
    with open(calls_file, "a") as out:
        out.write(json.dumps(call) + "\n")


PORTAL_XML = """<node><interface name="org.freedesktop.portal.Inhibit">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="u" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
  </method></interface></node>"""
REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request">
  <method name="Close"/></interface></node>"""
NOTIFY_XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method></interface></node>"""
LOGIN_XML = """<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/>
  </method></interface></node>"""


def interface(xml):
    return Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]


held = []  # calls never answered
requests = 0


def on_portal(connection, sender, path, iface, method, params, invocation):
    global requests
    window, flags, options_ = params.unpack()
    if options["portal"] == "silent":
        note(call="Inhibit", flags=flags, reason=options_.get("reason"), handle=None)
        held.append(invocation)
        return
    requests += 1
    token = options_.get("handle_token")
    if token:
        handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (
            sender.lstrip(":").replace(".", "_"), token)
    else:
        handle = "/org/freedesktop/portal/desktop/request/orvanta/r%d" % requests

    def on_request(connection, sender, path, iface, method, params, invocation):
        note(call="Close", handle=path)
        invocation.return_value(None)

    note(call="Inhibit", flags=flags, reason=options_.get("reason"), handle=handle, token=token)

    def answer():
        connection.register_object(handle, interface(REQUEST_XML), on_request)
        if options["portal"] == "late":
            note(call="answered", handle=handle)
        if options["portal"] == "refusing":
            connection.emit_signal(sender, handle, "org.freedesktop.portal.Request", "Response",
                                   GLib.Variant("(ua{sv})", (2, {})))
            note(call="Response", handle=handle)
        invocation.return_value(GLib.Variant("(o)", (handle,)))
        return False

    if options["portal"] == "late":
        GLib.timeout_add(int(float(options.get("late_s", "7")) * 1000), answer)
    else:
        answer()


def on_notify(connection, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        capabilities = ["body"] + (["body-markup"] if options.get("markup") == "yes" else [])
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        return
    app, _, icon, summary, body, _, hints, _ = params.unpack()
    note(call="Notify", app=app, summary=summary, body=body,
         entry=hints.get("desktop-entry"))
    invocation.return_value(GLib.Variant("(u)", (1,)))


def on_login(connection, sender, path, iface, method, params, invocation):
    what, who, why, mode = params.unpack()
    read_end, write_end = os.pipe()
    note(call="login1.Inhibit", what=what, who=who, why=why, mode=mode,
         lock=os.fstat(write_end).st_ino)

    def on_closed(fd, condition):
        note(call="lock released", lock=os.fstat(fd).st_ino)
        os.close(fd)
        return False

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, read_end, GLib.IOCondition.HUP, on_closed)
    fds = Gio.UnixFDList.new()
    fds.append(write_end)
    os.close(write_end)
    invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)


def serve(name, path, xml, handler):
    def on_bus(connection, _name):
        connection.register_object(path, interface(xml), handler)

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, None, None)


if options.get("portal", "none") != "none":
    serve("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML,
          on_portal)
if options.get("notifications") == "yes":
    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFY_XML,
          on_notify)
if options.get("login1") == "yes":
    serve("org.freedesktop.login1", "/org/freedesktop/login1", LOGIN_XML, on_login)
GLib.MainLoop().run()
