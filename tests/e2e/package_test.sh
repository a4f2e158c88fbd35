#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: built by CPack from the test build,
# checked by its file list, its computed dependencies, lintian, its desktop
# entry, AppStream listing, icons, manual page, licence and changelog, then
# unpacked into a scratch root (dpkg -x, nothing
# installed) and started through its launcher by a user with a scratch home
# in a private X server.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait, and helpers with optional
# arguments are called without them.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_require cpack dpkg-deb dpkg-shlibdeps dpkg-query ldd desktop-file-validate xdg-user-dir groff \
  identify lintian appstreamcli

# The program's id on the desktop: its desktop file and its AppStream listing.
readonly APP_ID=org.orvanta.Orvanta

# Window-relative centre of the record button and of the indicator.
readonly RECORD=(181 277) INDICATOR=(320 315)
readonly PICTURES=(Orvantalogo1.png addcam.png indi.png logo.ico offmotion.png onmotion.png
  openrecords.png record.png stop.png)
readonly ICON_SIZES=(16 32 48 64 128 256)
# Each picture but the icon file also at twice its size, for screens of
# scale 2.
readonly VARIANTS=(Orvantalogo1@2x.png addcam@2x.png indi@2x.png offmotion@2x.png onmotion@2x.png
  openrecords@2x.png record@2x.png stop@2x.png)

scratch=$(e2e_tempdir)

# --- The package --------------------------------------------------------------

# The test build is complete when this runs, so CPack's own build step has
# nothing to do; only staging and the package land in the scratch folder.
cpack --config "$ORVANTA_BUILD/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  e2e_die "cpack failed: $(tail -n 5 "$scratch/cpack.log")"
debs=("$scratch"/package/orvanta_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || e2e_die "expected one orvanta_*.deb, found: ${debs[*]}"
deb=${debs[0]}
e2e_log "package: $(basename "$deb")"

# Every file with its mode; folders are left out.
expected=(
  "-rwxr-xr-x ./usr/bin/orvanta"
  "-rwxr-xr-x ./usr/lib/orvanta/orvanta"
  "-rw-r--r-- ./usr/share/applications/$APP_ID.desktop"
  "-rw-r--r-- ./usr/share/doc/orvanta/changelog.Debian.gz"
  "-rw-r--r-- ./usr/share/doc/orvanta/copyright"
  "-rw-r--r-- ./usr/share/lintian/overrides/orvanta"
  "-rw-r--r-- ./usr/share/man/man1/orvanta.1.gz"
  "-rw-r--r-- ./usr/share/metainfo/$APP_ID.metainfo.xml"
)
for size in "${ICON_SIZES[@]}"; do
  expected+=("-rw-r--r-- ./usr/share/icons/hicolor/${size}x$size/apps/orvanta.png")
done
for picture in "${PICTURES[@]}"; do
  expected+=("-rw-r--r-- ./usr/share/orvanta/$picture")
done
for variant in "${VARIANTS[@]}"; do
  expected+=("-rw-r--r-- ./usr/share/orvanta/$variant")
done
e2e_expect_eq "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $6 }' | sort)" \
  "$(printf '%s\n' "${expected[@]}" | sort)" "file list"

field() { dpkg-deb -f "$deb" "$1"; }
e2e_expect_eq "$(field Package)" orvanta "package name"
e2e_expect_eq "$(field Section)" video "section"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] && e2e_pass "maintainer: $(field Maintainer)" ||
  e2e_fail "maintainer: '$(field Maintainer)'"
[[ "$(field Description)" == *"videos folder"* ]] && e2e_pass "description" ||
  e2e_fail "description: $(field Description)"
# The package dpkg says holds a file (with merged /usr, under either of its
# names). A diverted file's lines "diversion by PACKAGE from/to: PATH" name
# who diverted it, not who holds it, and are passed over.
owner_of() {
  local variant line
  for variant in "$1" "${1/#\/usr\/lib\//\/lib\/}" "${1/#\/lib\//\/usr\/lib\/}"; do
    while IFS= read -r line; do
      [[ $line == "diversion by "* || $line == "local diversion "* ]] && continue
      line=${line%%: /*}
      line=${line%%,*}
      echo "${line%%:*}"
      return 0
    done < <(dpkg-query -S "$variant" 2>/dev/null)
  done
  return 1
}
# The libraries as dpkg-shlibdeps found them in the program, named by the
# packages that hold the very files it loads on this release (libqt6core6 on
# Debian 12, libqt6core6t64 on Debian 13), with the versions it read from
# their symbols files where they have them; and the launcher's helper.
depends=$(field Depends)
libraries=$(ldd "$ORVANTA_BUILD/orvanta")
for row in "libc.so.6 (>= " "libstdc++.so.6 (>= " "libQt6Core.so.6 (>= " "libQt6Gui.so.6 (>= " \
  "libQt6Widgets.so.6 (>= " "libopencv_core.so " "libopencv_imgproc.so " "libopencv_videoio.so " \
  "libpipewire-0.3.so.0 "; do
  soname=${row%% *} relation=${row#* }
  file=$(awk -v name="$soname" 'index($1, name) == 1 && $3 ~ /^\// { print $3; exit }' <<<"$libraries")
  package=$([[ -n $file ]] && owner_of "$file") || {
    e2e_fail "no package holds $soname (${file:-not loaded}): $libraries"
    continue
  }
  [[ ", $depends," == *", $package $relation"* || ", $depends," == *", $package,"* && -z ${relation// /} ]] &&
    e2e_pass "depends on $package ($soname)" || e2e_fail "Depends lacks '$package $relation': $depends"
done
[[ ", $depends," == *", xdg-user-dirs,"* ]] && e2e_pass "depends on xdg-user-dirs" ||
  e2e_fail "Depends lacks xdg-user-dirs: $depends"

e2e_expect_eq "$(field Recommends)" \
  "fonts-liberation, libglib2.0-bin, libxcursor1, pipewire, qt6-wayland, wireplumber, xdg-utils" \
  "recommends (gdbus for the launcher's notification, Qt's Wayland plugin, PipeWire among them)"

# Lintian as Debian runs it on an upload: no error, no warning, and no
# informational tag either. (executable-in-usr-lib is an experimental tag,
# not shown here: the program is private to its launcher, which sets up the
# working folder it needs. The one override, packaging/lintian-overrides,
# says why it applies.)
status=0
lintian --fail-on error,warning,info -I "$deb" >"$scratch/lintian.log" 2>&1 || status=$?
report=$(grep -v '^running with root privileges' "$scratch/lintian.log")
[[ $status == 0 && -z $report ]] && e2e_pass "lintian: no error, warning or informational tag" ||
  e2e_fail "lintian (status $status): $report"

root=$scratch/root
dpkg-deb -x "$deb" "$root" || e2e_die "dpkg-deb -x failed"
share=$root/usr/share
doc=$share/doc/orvanta

# The licence in Debian's machine-readable form, naming the GPL version 3 or
# later; the changelog compressed without a time stamp, its version the
# package's own.
copyright=$(cat "$doc/copyright")
[[ $copyright == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"* &&
  $copyright == *$'\nLicense: GPL-3+\n'* && $copyright == *"Copyright: 2026 The Orvanta developers"* ]] &&
  e2e_pass "copyright: machine-readable, GPL-3+" || e2e_fail "copyright: $copyright"
cmp -s <(tail -n +2 "$ORVANTA_SOURCE/LICENSE") <(tail -n +2 /usr/share/common-licenses/GPL-3) &&
  e2e_pass "LICENSE holds the GPL version 3" || e2e_fail "LICENSE differs from the GPL version 3"
e2e_expect_eq "$(od -An -tx1 -j4 -N4 "$doc/changelog.Debian.gz" | tr -d ' ')" 00000000 \
  "changelog without a time stamp"
changelog=$(zcat "$doc/changelog.Debian.gz")
e2e_expect_eq "$(sed -n '1s/^orvanta (\(.*\)) .*/\1/p' <<<"$changelog")" "$(field Version)" \
  "changelog's version"

# The listing in software centres: valid as AppStream, known by the desktop
# file's id, with the licence and the package's version. It names no
# homepage, since the project has no web address yet: AppStream 1.0 warns of
# that (url-homepage-missing), and that warning, alone, is let through; the
# package's lintian override for it is there exactly when the warning is.
metainfo=$share/metainfo/$APP_ID.metainfo.xml
status=0
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || status=$?
kept=$(grep -c '^W: [^ ]*: url-homepage-missing$' <<<"$report")
problems=$(grep -E '^[EW]: ' <<<"$report" | grep -v '^W: [^ ]*: url-homepage-missing$')
[[ -z $problems && ($status == 0 || $kept == 1) ]] &&
  e2e_pass "AppStream metadata validates (homepage warning: $kept)" ||
  e2e_fail "appstreamcli validate (status $status): $report"
override=$(grep -c '^orvanta: appstream-metadata-validation-failed$' "$share/lintian/overrides/orvanta")
e2e_expect_eq "$override" "$kept" "lintian override for the missing homepage exactly with its warning"
listing=$(python3 - "$metainfo" <<'PY'
import sys, xml.etree.ElementTree as ET
c = ET.parse(sys.argv[1]).getroot()
print(c.findtext("id"), c.findtext("project_license"), c.find("launchable").text,
      c.find("content_rating").get("type"), c.find("releases/release").get("version"))
PY
)
e2e_expect_eq "$listing" "$APP_ID GPL-3.0-or-later $APP_ID.desktop oars-1.1 $(field Version | cut -d- -f1)" \
  "AppStream id, licence, desktop id, content rating, release"

desktop=$share/applications/$APP_ID.desktop
report=$(desktop-file-validate "$desktop" 2>&1) && [[ -z $report ]] &&
  e2e_pass "desktop entry validates" || e2e_fail "desktop-file-validate: $report"
entry() { sed -n "s/^$1=//p" "$desktop"; }
e2e_expect_eq "$(entry Exec)" orvanta "desktop entry starts the launcher"
e2e_expect_eq "$(entry Icon)" orvanta "desktop entry's icon"
e2e_expect_eq "$(entry Categories)" "AudioVideo;Video;Recorder;" "desktop entry's categories"
e2e_expect_eq "$(entry Terminal)" false "desktop entry needs no terminal"

# Each icon has its size, and the sizes logo.ico also holds are the same
# PNG bytes there: both come from one drawing in tools/assetgen.
icons=$(python3 - "$share/icons/hicolor" "$share/orvanta/logo.ico" "${ICON_SIZES[@]}" <<'PY'
import struct, sys
theme, ico, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
data = open(ico, "rb").read()
entries = {}
for i in range(struct.unpack_from("<H", data, 4)[0]):
    w, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    entries[w or 256] = data[offset:offset + length]
for size in sizes:
    png = open(f"{theme}/{size}x{size}/apps/orvanta.png", "rb").read()
    w, h = struct.unpack_from(">II", png, 16) if png[:8] == b"\x89PNG\r\n\x1a\n" else (0, 0)
    same = "none in logo.ico" if size not in entries else "same" if entries[size] == png else "differs"
    print(f"{size}: {w}x{h} {same}")
PY
)
e2e_expect_eq "$icons" "$(printf '%s\n' "16: 16x16 same" "32: 32x32 same" "48: 48x48 same" \
  "64: 64x64 same" "128: 128x128 none in logo.ico" "256: 256x256 same")" "icons"

manual=$(zcat "$share/man/man1/orvanta.1.gz" | groff -man -ww -z 2>&1) && [[ -z $manual ]] &&
  e2e_pass "manual page formats without warnings" || e2e_fail "manual page: $manual"
# The keys and the cameras, as the README tells them.
manual_text=$(zcat "$share/man/man1/orvanta.1.gz" | groff -man -Tutf8 -P-cbou 2>/dev/null)
keys=$(sed -n '/^KEYS$/,/^[A-Z]/p' <<<"$manual_text" | grep -oE '^ {7}(C|R|S|M|O|Ctrl\+Q|Tab, Shift\+Tab|Space, Enter)( |$)' |
  sed 's/^ *//; s/ $//' | tr '\n' ';')
e2e_expect_eq "$keys" "C;R;S;M;O;Ctrl+Q;Tab, Shift+Tab;Space, Enter;" "manual page lists the keys"
[[ $manual_text == *"/dev/video0"* && $manual_text == *"/dev/video2"* ]] &&
  e2e_pass "manual page tells which camera is which" || e2e_fail "manual page: no camera devices"

# --- The launcher as a user starts it ------------------------------------------

e2e_start_xvfb
E2E_PROGRAM=$root/usr/bin/orvanta
home=$scratch/home
work=$home/.local/share/orvanta
out=$scratch/out
mkdir -p "$home/.config" "$out"

# launch [VAR=VALUE...]: the unpacked launcher as the scratch user, with only
# the settings a desktop session would give it; output in $out.
launch() {
  e2e_start_app "$out" "$out" env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME \
    -u XDG_STATE_HOME -u XDG_VIDEOS_DIR HOME="$home" "$@"
}
# The desktop's videos folder as xdg-user-dirs-update writes it.
# shellcheck disable=SC2016 # $HOME is written as it stands in that file
set_videos() { printf 'XDG_VIDEOS_DIR="$HOME/%s"\n' "$1" >"$home/.config/user-dirs.dirs"; }
# Every path under the folders with its type, link target, mode, inode, time
# of change and content: a file rewritten or replaced, even with the same
# bytes, shows.
snapshot() {
  local dir
  for dir in "$@"; do
    (cd "$dir" && find . -printf '%p %y %l %m %i %T@\n' -type f -exec sha256sum {} + | sort)
  done
}
close_window() {
  e2e_close_request "$1"
  e2e_wait_exit || e2e_die "$2: program did not end on the close request"
  e2e_expect_eq "$E2E_EXIT_STATUS" 0 "$2: exit status passed on"
}
# expect_refused CASE LINE: the launcher ends with status 1 and exactly LINE
# on standard error, without starting the program.
expect_refused() {
  launch
  e2e_wait_exit || e2e_die "$1: still running"
  e2e_expect_eq "$E2E_EXIT_STATUS $(cat "$out/stderr.txt")" "1 $2" "$1: refused"
}
# not_found_line FOLDER: the launcher's line for a configured videos folder
# that is not there, with what to do about it.
not_found_line() {
  echo "Videos folder not found: $1 (plug in the disk it is on, or choose another videos folder:" \
    "xdg-user-dirs-update --set VIDEOS FOLDER)"
}
# shows_picture WIN FILE X Y: the window shows the picture FILE at (X, Y).
shows_picture() {
  local flat
  flat=$scratch/flat-$(basename "$2").png
  e2e_flatten "$2" "$flat"
  read -r w h < <(identify -format '%w %h' "$flat")
  e2e_wait_region "$1" "$3" "$4" "$w" "$h" "$flat" 5
}

# First start: a desktop whose videos folder has a space in its name.
mkdir "$home/My Videos"
set_videos "My Videos"
videos=$home/My\ Videos
launch
win=$(e2e_wait_window) || e2e_die "first start: no window: $(cat "$out/stderr.txt")"
e2e_expect_eq "$(cat "$out/stderr.txt")" "" "first start: nothing on standard error"
e2e_expect_eq "$(find "$work" -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" \
  "$(printf '%s\n' "${PICTURES[@]}" "${VARIANTS[@]}" records | LC_ALL=C sort | tr '\n' ' ')" \
  "working folder made"
for picture in "${PICTURES[@]}" "${VARIANTS[@]}"; do
  cmp -s "$share/orvanta/$picture" "$work/$picture" || e2e_fail "$picture not copied as installed"
done
e2e_expect_eq "$(readlink "$work/records")" "$videos/Orvanta/records" "records leads to the videos folder"
[[ -d $videos/Orvanta/records ]] && e2e_pass "Orvanta/records made in the videos folder" ||
  e2e_fail "no Orvanta/records in the videos folder"
# The pictures in their places (the indicator's backdrop right of its dot).
for row in "Orvantalogo1.png 10 255" "record.png 145 260" "stop.png 145 300" "onmotion.png 225 260" \
  "addcam.png 440 260" "openrecords.png 420 300"; do
  read -r picture x y <<<"$row"
  shows_picture "$win" "$work/$picture" "$x" "$y" && e2e_pass "window shows $picture" ||
    e2e_fail "window does not show $picture at $x,$y"
done
convert "$work/indi.png" -crop 60x30+60+0 +repage "$scratch/indi-right.png"
shows_picture "$win" "$scratch/indi-right.png" 342 300 && e2e_pass "window shows indi.png" ||
  e2e_fail "window does not show indi.png"
# Read it whole first: grep -q stops at the first match, and the rest of the
# icon data would then end xprop with SIGPIPE, failing the pipeline.
icon_property=$(xprop -id "$win" _NET_WM_ICON)
grep -q 'Icon (16 x 16)' <<<"$icon_property" && e2e_pass "window icon from logo.ico" ||
  e2e_fail "no 16 px window icon"

# Every library the running program has mapped, including the Qt plugins and
# the libraries they load by name, comes with a package that the package's
# Depends or Recommends (what apt installs by default) pull in.
awk '$6 ~ /\.so/ { print $6 }' "/proc/$E2E_APP_PID/maps" | sort -u >"$scratch/libraries"
unowned=$(python3 - "$depends, $(field Recommends)" "$scratch/libraries" <<'PY'
import re, subprocess, sys
installed, provided = {}, {}
for stanza in open("/var/lib/dpkg/status").read().split("\n\n"):
    fields, key = {}, None
    for line in stanza.splitlines():
        if line[:1] not in (" ", "\t"):
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    if "install ok installed" not in fields.get("Status", ""):
        continue
    name = fields["Package"]
    installed.setdefault(name, []).extend(
        fields.get(k, "") for k in ("Pre-Depends", "Depends"))
    for virtual in fields.get("Provides", "").split(","):
        virtual = re.sub(r"\(.*?\)", "", virtual).strip()
        if virtual:
            provided.setdefault(virtual, set()).add(name)
def names(relation):
    for alternative in re.split(r"[,|]", relation):
        name = re.sub(r"\(.*?\)", "", alternative).strip().split(":")[0]
        if name:
            yield name
            yield from provided.get(name, ())
pulled, todo = set(), list(names(sys.argv[1]))
while todo:
    name = todo.pop()
    if name not in pulled:
        pulled.add(name)
        for relation in installed.get(name, ()):
            todo.extend(names(relation))
def variants(path):
    # With merged /usr a library is known to dpkg by either of its names.
    return {path, re.sub(r"^/usr/lib/", "/lib/", path), re.sub(r"^/lib/", "/usr/lib/", path)}
libraries = [line.strip() for line in open(sys.argv[2]) if line.strip()]
if not libraries:
    print("no libraries read")
owners = {}
search = sorted(set().union(*map(variants, libraries))) if libraries else []
for line in subprocess.run(["dpkg-query", "-S", *search], capture_output=True, text=True).stdout.splitlines():
    # "diversion by PACKAGE from: PATH" names who diverted a file, not who
    # holds it.
    if line.startswith(("diversion by ", "local diversion ")):
        continue
    packages, _, path = line.partition(": ")
    owners[path] = packages.split(",")[0].split(":")[0]
for path in libraries:
    package = next((owners[v] for v in sorted(variants(path)) if v in owners), None)
    if package not in pulled:
        print(f"{path} ({package or 'no package'})")
PY
)
e2e_expect_eq "$unowned" "" "every loaded library comes with the package's relations ($(wc -l <"$scratch/libraries") libraries)"

# Record: the program finds "records" through the link and starts.
e2e_click "$win" "${RECORD[@]}"
colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_red) && e2e_pass "record: red dot ($colour)" ||
  e2e_fail "record: indicator shows $colour, printed: $(cat "$out/stdout.txt")"
e2e_expect_eq "$(cat "$out/stdout.txt")" "" "record: nothing printed"
e2e_expect_eq "$(cd "$work/records" && pwd -P)" "$(cd "$videos/Orvanta/records" && pwd -P)" \
  "record: records is the videos folder's"
close_window "$win" "first start"

# Second start: the user has edited a picture and has a recording; the
# launcher changes none of it and the window shows the edited picture. Only
# the package's variant of the old picture goes, which would show the old
# picture on a screen of scale 2.
convert "$work/stop.png" -negate "$work/stop.png"
echo "a recording" >"$videos/Orvanta/records/record1.mp4"
# The variant's own lines, and the folders' own times that its removal moves
# (a file added or changed still shows by its own lines).
but_stop_variant() { grep -v -e '^\./stop@2x\.png ' -e '  \./stop@2x\.png$' -e '^\. d '; }
before=$(snapshot "$work" "$videos" | but_stop_variant)
launch
win=$(e2e_wait_window) || e2e_die "second start: no window: $(cat "$out/stderr.txt")"
e2e_expect_eq "$(snapshot "$work" "$videos" | but_stop_variant)" "$before" "second start changes nothing"
[[ ! -e $work/stop@2x.png ]] && e2e_pass "second start: the old picture's variant gone" ||
  e2e_fail "second start: stop@2x.png of the old picture kept beside the edited stop.png"
shows_picture "$win" "$work/stop.png" 145 300 && e2e_pass "second start shows the edited stop.png" ||
  e2e_fail "second start does not show the edited stop.png"
close_window "$win" "second start"

# The program's own exit status comes through the launcher, and a broken
# picture of the user's is reported, not replaced; a missing one is put back.
head -c 2048 /dev/urandom >"$work/record.png"
cp "$work/record.png" "$scratch/garbage.png"
launch
e2e_wait_exit || e2e_die "broken picture: still running"
e2e_expect_eq "$E2E_EXIT_STATUS" 1 "broken picture: the program's status passed on"
grep -qF record.png "$out/stderr.txt" && e2e_pass "broken picture named: $(cat "$out/stderr.txt")" ||
  e2e_fail "broken picture: stderr: $(cat "$out/stderr.txt")"
cmp -s "$work/record.png" "$scratch/garbage.png" && e2e_pass "broken picture left as the user had it" ||
  e2e_fail "the launcher replaced the user's record.png"
rm "$work/record.png"
launch
win=$(e2e_wait_window) || e2e_die "missing picture: no window: $(cat "$out/stderr.txt")"
cmp -s "$share/orvanta/record.png" "$work/record.png" && e2e_pass "missing picture put back" ||
  e2e_fail "record.png not put back"
close_window "$win" "missing picture"

# The desktop's videos folder moved: the link follows it, and the files
# where it led stay there.
old_records=$(snapshot "$videos")
mkdir "$home/Films"
set_videos Films
launch
win=$(e2e_wait_window) || e2e_die "videos folder moved: no window: $(cat "$out/stderr.txt")"
e2e_expect_eq "$(readlink "$work/records")" "$home/Films/Orvanta/records" "videos folder moved: link follows"
e2e_expect_eq "$(cat "$out/stderr.txt")" \
  "Recordings now go to $home/Films/Orvanta/records (they went to $videos/Orvanta/records)" \
  "videos folder moved: one line says so"
e2e_expect_eq "$(snapshot "$videos")" "$old_records" "videos folder moved: earlier recordings untouched"
close_window "$win" "videos folder moved"

# A videos folder that is gone, or a link to a disk that is not there: one
# line, and nothing is made in its place.
link_before=$(readlink "$work/records")
set_videos Gone
expect_refused "videos folder missing" "$(not_found_line "$home/Gone")"
[[ -e $home/Gone ]] && e2e_fail "videos folder missing: it was made"
e2e_expect_eq "$(readlink "$work/records")" "$link_before" "videos folder missing: link untouched"
rm "$home/.config/user-dirs.dirs"
ln -s /nonexistent/disk/Videos "$home/Videos"
expect_refused "videos folder a broken link" "$(not_found_line "$home/Videos")"
[[ -e /nonexistent ]] && e2e_fail "videos folder a broken link: its target was made"
rm "$home/Videos"

# A real records folder (recordings made by hand in the working folder) is
# the user's: refused with one line, nothing moved or removed.
rm "$work/records"
mkdir "$home/Videos" "$work/records"
echo "by hand" >"$work/records/record1.mp4"
before=$(snapshot "$work" "$home/Videos")
expect_refused "records a real folder" \
  "Error: $work/records is in the way of the link to $home/Videos/Orvanta/records; move what it holds there and remove it"
e2e_expect_eq "$(snapshot "$work" "$home/Videos")" "$before" "records a real folder: nothing changed"

# Without a user-dirs file the videos folder is ~/Videos, and XDG_DATA_HOME
# moves the working folder.
rm -r "$work/records"
launch XDG_DATA_HOME="$home/data"
win=$(e2e_wait_window) || e2e_die "defaults: no window: $(cat "$out/stderr.txt")"
e2e_expect_eq "$(readlink "$home/data/orvanta/records")" "$home/Videos/Orvanta/records" \
  "XDG_DATA_HOME and ~/Videos"
close_window "$win" "defaults"

# --- A new account ----------------------------------------------------------------

# new_account CASE [USER-DIRS LINE]: a home that never saw a desktop, with no
# ~/Videos, and with the videos folder configured as LINE says (or not at
# all); the launcher is started as its user. Sets home, work and out.
new_account() {
  home=$scratch/new-$1
  work=$home/.local/share/orvanta
  out=$scratch/out-$1
  mkdir -p "$home" "$out"
  if [[ -n ${2:-} ]]; then
    mkdir -p "$home/.config"
    printf '%s\n' "$2" >"$home/.config/user-dirs.dirs"
  fi
  launch
}
# starts_with_default_videos CASE: the window comes up, nothing is said, and
# recordings go to ~/Videos/Orvanta/records, made as a desktop would make
# ~/Videos at the first login.
starts_with_default_videos() {
  win=$(e2e_wait_window) || e2e_die "$1: no window: $(cat "$out/stderr.txt")"
  e2e_expect_eq "$(cat "$out/stderr.txt")" "" "$1: nothing on standard error"
  [[ -d $home/Videos && ! -L $home/Videos ]] && e2e_pass "$1: ~/Videos made" ||
    e2e_fail "$1: no ~/Videos folder"
  e2e_expect_eq "$(readlink "$work/records")" "$home/Videos/Orvanta/records" \
    "$1: records leads to ~/Videos/Orvanta/records"
  [[ -d $home/Videos/Orvanta/records ]] && e2e_pass "$1: Orvanta/records made" ||
    e2e_fail "$1: no Orvanta/records in ~/Videos"
  e2e_click "$win" "${RECORD[@]}"
  colour=$(e2e_wait_pixel "$win" "${INDICATOR[@]}" e2e_is_red) && e2e_pass "$1: records ($colour)" ||
    e2e_fail "$1: record: indicator shows $colour, printed: $(cat "$out/stdout.txt")"
  close_window "$win" "$1"
}

# No user-dirs file at all (xdg-user-dir names the home), and one that names
# the default ~/Videos: both start, with ~/Videos made.
new_account unconfigured
starts_with_default_videos "new account, no videos folder configured"
# shellcheck disable=SC2016 # $HOME is written as it stands in that file
new_account default 'XDG_VIDEOS_DIR="$HOME/Videos"'
starts_with_default_videos "new account, the default videos folder configured"

# A videos folder the user chose that is not there (its disk not plugged
# in): refused with the line that says what to do, and nothing is made.
# shellcheck disable=SC2016 # $HOME is written as it stands in that file
new_account configured 'XDG_VIDEOS_DIR="$HOME/Films"'
e2e_wait_exit || e2e_die "new account, a videos folder configured: still running"
e2e_expect_eq "$E2E_EXIT_STATUS $(cat "$out/stderr.txt")" "1 $(not_found_line "$home/Films")" \
  "new account, a videos folder configured and missing: refused"
[[ ! -e $home/Films && ! -e $home/Videos && ! -e $work ]] &&
  e2e_pass "new account, a videos folder configured and missing: nothing made" ||
  e2e_fail "new account, a videos folder configured and missing: made $(find "$home" -mindepth 1)"

e2e_finish
