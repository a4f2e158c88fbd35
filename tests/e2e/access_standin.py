# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for the desktop's permission dialog behind the real camera
portal: the backend interface org.freedesktop.impl.portal.Access, as GNOME's
or KDE's portal backend serves it, on the session bus the test made.

    access_standin.py ANSWER_FILE CALLS

Each AccessDialog answers what ANSWER_FILE says at that moment, as the
user's click would: "grant" (response 0) or "deny" (response 2). Every
dialog is written down as one JSON line in CALLS (its title and the app id
the portal sent).
"""
import json
import sys

from gi.repository import Gio, GLib

answer_file, calls_file = sys.argv[1], sys.argv[2]

ACCESS_XML = """<node><interface name="org.freedesktop.impl.portal.Access">
  <method name="AccessDialog">
    <arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/>
    <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
  </method></interface></node>"""


def on_access(connection, sender, path, iface, method, params, invocation):
    handle, app_id, parent, title, subtitle, body, options = params.unpack()
    with open(answer_file) as answer:
        granted = answer.read().strip() == "grant"
    with open(calls_file, "a") as out:
        out.write(json.dumps({"call": "AccessDialog", "app_id": app_id, "title": title,
                              "granted": granted}) + "\n")
    invocation.return_value(GLib.Variant("(ua{sv})", (0 if granted else 2, {})))


def on_bus(connection, name):
    connection.register_object("/org/freedesktop/portal/desktop",
                               Gio.DBusNodeInfo.new_for_xml(ACCESS_XML).interfaces[0],
                               on_access, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.impl.portal.OrvantaTest",
                 Gio.BusNameOwnerFlags.NONE, on_bus, None, None)
GLib.MainLoop().run()
