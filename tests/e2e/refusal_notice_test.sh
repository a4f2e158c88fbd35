#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A refusal as someone who starts Orvanta from the menu meets it: the
# launcher, installed from the test build into a scratch folder, refuses a
# missing videos folder and a real "records" folder with one line on standard
# error and the same words in a desktop notification. The notification
# service is a stand-in on a private session bus that writes down every call
# (one that reads markup gets a path's & and < escaped).
# Without a service, with one that never answers, and without any bus (and
# no terminal) the launcher still ends at once with its line.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. Helpers with
# optional arguments are called without them.
# shellcheck disable=SC2015,SC2119

# A private session bus; everything on it ends with this script.
# shellcheck source-path=SCRIPTDIR source=session_bus.sh
source "$(dirname "${BASH_SOURCE[0]}")/session_bus.sh"

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_require gdbus timeout cmake

service_python=$(e2e_python 'from gi.repository import Gio') ||
  e2e_die "python3 can't import Gio from gi (scripts/install-deps.sh --test)"

scratch=$(e2e_tempdir)
prefix=$scratch/prefix
cmake --install "$ORVANTA_BUILD" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
  e2e_die "cmake --install failed: $(tail -n 5 "$scratch/install.log")"
app_id=$(sed -n 's|^ *<id>\(.*\)</id>$|\1|p' "$prefix"/share/metainfo/*.metainfo.xml)
[[ -n $app_id ]] || e2e_die "no AppStream id in $prefix/share/metainfo"

# The stand-in: owns org.freedesktop.Notifications and writes each Notify
# call as one JSON line. With "silent" it never answers one; with "markup" it
# says it reads markup in a notification's body.
service_pid=""
start_service() {
  local mode=$1
  stop_service
  notes=$scratch/notes-$mode
  : >"$notes"
  "$service_python" - "$notes" "$mode" 2>"$scratch/service.log" <<'PY' &
import json, sys
from gi.repository import Gio, GLib

notes, mode = sys.argv[1], sys.argv[2]
XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
</interface></node>"""
interface = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
held = []  # calls never answered in silent mode

def on_call(connection, sender, path, iface, method, params, invocation):
    if method == "GetCapabilities":
        capabilities = ["body", "body-markup"] if mode == "markup" else ["body"]
        invocation.return_value(GLib.Variant("(as)", (capabilities,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "orvanta", "1", "1.2")))
    else:
        app, _, icon, summary, body, _, hints, _ = params.unpack()
        with open(notes, "a") as out:
            out.write(json.dumps({"app": app, "icon": icon, "summary": summary, "body": body,
                                  "desktop-entry": hints.get("desktop-entry")}) + "\n")
        if mode == "silent":
            held.append(invocation)
        else:
            invocation.return_value(GLib.Variant("(u)", (1,)))

def on_bus(connection, name):
    connection.register_object("/org/freedesktop/Notifications", interface, on_call)

loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications",
                 Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *a: loop.quit())
loop.run()
PY
  service_pid=$!
  e2e_wait 10 gdbus call --session --dest org.freedesktop.Notifications \
    --object-path /org/freedesktop/Notifications \
    --method org.freedesktop.Notifications.GetCapabilities >/dev/null 2>&1 ||
    [[ $mode == silent ]] || e2e_die "the stand-in did not start: $(cat "$scratch/service.log")"
}
stop_service() {
  [[ -n $service_pid ]] || return 0
  kill "$service_pid" 2>/dev/null
  wait "$service_pid" 2>/dev/null
  service_pid=""
}
trap 'stop_service; e2e_cleanup' EXIT

home=$scratch/home
mkdir -p "$home/.config"
# refuse CASE LINE [ENV...]: the launcher, with no terminal (standard input
# from nowhere, its own session), ends within 15 s with status 1 and exactly
# LINE on standard error.
refuse() {
  local what=$1 line=$2 status
  shift 2
  local started=$SECONDS
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME "$@" HOME="$home" \
    timeout 15 setsid -w "$prefix/bin/orvanta" </dev/null >"$scratch/stdout" 2>"$scratch/stderr"
  status=$?
  e2e_expect_eq "$status $(cat "$scratch/stderr")" "1 $line" "$what: refused"
  e2e_expect_eq "$(cat "$scratch/stdout")" "" "$what: nothing on standard output"
  e2e_log "$what: ended after $((SECONDS - started)) s"
}
# notes_say CASE BODY: the stand-in was sent one notification, saying BODY.
notes_say() {
  local expected
  expected=$("$service_python" -c 'import json, sys
print(json.dumps({"app": "Orvanta", "icon": "orvanta", "summary": "Orvanta did not start",
                  "body": sys.argv[1], "desktop-entry": sys.argv[2]}))' "$2" "$app_id")
  e2e_expect_eq "$(cat "$notes")" "$expected" "$1: the notification"
}

# The videos folder is missing (a disk that is not plugged in, say).
start_service answering
# shellcheck disable=SC2016 # $HOME is written as it stands in that file
printf 'XDG_VIDEOS_DIR="$HOME/Gone"\n' >"$home/.config/user-dirs.dirs"
line="Videos folder not found: $home/Gone (plug in the disk it is on, or choose another videos folder:"
line+=" xdg-user-dirs-update --set VIDEOS FOLDER)"
refuse "videos folder missing" "$line"
notes_say "videos folder missing" "$line"

# A real records folder in the working folder, for a user whose home holds
# a quote and a backslash, which the notification must carry.
home="$scratch/Bob's \\home"
work=$home/.local/share/orvanta
mkdir -p "$home/Videos" "$work/records"
start_service answering
line="Error: $work/records is in the way of the link to $home/Videos/Orvanta/records; move what it holds there and remove it"
refuse "records a real folder" "$line"
notes_say "records a real folder" "$line"
stop_service

# Nobody on the bus answers for notifications.
refuse "no notification service" "$line"

# A service that takes the call and never answers: the wait is bounded.
start_service silent
refuse "a service that never answers" "$line"
e2e_wait 5 test -s "$notes" && e2e_pass "the silent service was asked" ||
  e2e_fail "the silent service was never asked"
stop_service

# No session bus at all, and no terminal.
refuse "no session bus" "$line" -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$scratch"

# A service that reads markup gets & and < as markup's escapes, and shows
# the same words.
home="$scratch/Tom & Jerry <home>"
work=$home/.local/share/orvanta
mkdir -p "$home/Videos" "$work/records"
start_service markup
refuse "records a real folder, markup" \
  "Error: $work/records is in the way of the link to $home/Videos/Orvanta/records; move what it holds there and remove it"
escaped="$scratch/Tom &amp; Jerry &lt;home&gt;"
notes_say "records a real folder, markup" \
  "Error: $escaped/.local/share/orvanta/records is in the way of the link to $escaped/Videos/Orvanta/records; move what it holds there and remove it"
stop_service

e2e_finish
