#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts Orvanta for the user who runs it, as /usr/bin/orvanta.
#
# The program reads its nine pictures from, and records into "records" of, its
# working folder. Each user gets a working folder of their own,
# ${XDG_DATA_HOME:-~/.local/share}/orvanta, holding the pictures, and its
# "records" is a link to "Orvanta/records" in the user's videos folder, where a
# desktop user looks for videos. The pictures stay out of the videos folder.
#
# Every start makes what is missing and changes nothing the user already has:
# a picture is copied only when the working folder lacks it, and a "records"
# that is a real folder or file is never touched. Anything that would make the
# program record somewhere else than the videos folder ends the start with one
# line on standard error and status 1; the same words come in a desktop
# notification, for a user who started Orvanta from the menu and has no
# terminal to read them in.
#
# The program and its pictures are found relative to this script (PREFIX/bin
# -> PREFIX/lib/orvanta, PREFIX/share/orvanta), so the same script serves an
# installed package, `cmake --install --prefix DIR` and an unpacked package.
set -u

app_id=@ORVANTA_APP_ID@

# Shows LINE in a desktop notification (org.freedesktop.Notifications on the
# session bus) if there is one to be had: best effort, and bounded, so that
# without a bus, a notification service or gdbus nothing waits for long.
notify() {
  command -v gdbus >/dev/null 2>&1 || return 0
  # Without an address gdbus would start a bus of its own; none then.
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] ||
    return 0
  service=org.freedesktop.Notifications
  # Also tells whether anyone shows notifications at all.
  capabilities=$(timeout -k 1 3 gdbus call --session --timeout 2 --dest $service \
    --object-path /org/freedesktop/Notifications --method $service.GetCapabilities 2>/dev/null) ||
    return 0
  body=$1
  # A service that reads markup in the body would take a path's & or < for
  # markup.
  case $capabilities in
  *"'body-markup'"*)
    body=$(printf '%s' "$body" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g')
    ;;
  esac
  # A GVariant text string: backslashes and quotes escaped.
  body=$(printf '%s' "$body" | sed -e 's/\\/\\\\/g' -e "s/'/\\\\'/g")
  timeout -k 1 4 gdbus call --session --timeout 3 --dest $service \
    --object-path /org/freedesktop/Notifications --method $service.Notify \
    "'Orvanta'" "uint32 0" "'orvanta'" "'Orvanta did not start'" "'$body'" "@as []" \
    "{'desktop-entry': <'$app_id'>}" "int32 -1" >/dev/null 2>&1
  return 0
}

fail() {
  printf '%s\n' "$*" >&2
  notify "$*"
  exit 1
}

# Makes a folder and every missing one above it, then syncs each new folder's
# parent: without that, a power cut can lose the new entries on a file
# system without a journal (a FAT or exFAT stick as the videos folder).
make_folder() {
  missing=
  up=$1
  while [ ! -d "$up" ]; do
    missing="$up
$missing"
    up=$(dirname "$up")
  done
  mkdir -p "$1" 2>/dev/null || return 1
  [ -z "$missing" ] && return 0
  # The parent of the topmost new folder, and every new folder but the last.
  sync -- "$up" 2>/dev/null
  printf '%s' "$missing" | while IFS= read -r made; do
    [ "$made" = "$1" ] || sync -- "$made" 2>/dev/null
  done
  return 0
}

: "${HOME:?HOME is not set}"

self=$(readlink -f "$0") || fail "Error: Could not find the launcher's own path"
prefix=$(dirname "$(dirname "$self")")
program=$prefix/lib/orvanta/orvanta
pictures=$prefix/share/orvanta
[ -x "$program" ] || fail "Error: Program not found: $program"

# The videos folder as the desktop configures it; xdg-user-dir answers HOME
# for a folder that is not set (or switched off).
videos=
if command -v xdg-user-dir >/dev/null 2>&1; then
  videos=$(xdg-user-dir VIDEOS 2>/dev/null) || videos=
fi
while [ "${videos%/}" != "$videos" ]; do videos=${videos%/}; done
case $videos in
"" | "${HOME%/}") videos=${HOME%/}/Videos ;;
esac
target=$videos/Orvanta/records

# The default videos folder, ~/Videos, is made as the desktop makes it at the
# first login: an account that never logged into a desktop has none yet.
# Any other folder is never made here: a videos folder on a disk that is not
# mounted would otherwise turn into an empty folder on the system disk that
# fills up unseen. Nor is a link at ~/Videos that leads nowhere followed.
if [ ! -d "$videos" ]; then
  if [ "$videos" = "${HOME%/}/Videos" ] && [ ! -e "$videos" ] && [ ! -L "$videos" ]; then
    make_folder "$videos" || fail "Error: Could not create folder $videos"
  else
    fail "Videos folder not found: $videos (plug in the disk it is on, or choose another" \
      "videos folder: xdg-user-dirs-update --set VIDEOS FOLDER)"
  fi
fi

data_home=${XDG_DATA_HOME:-}
case $data_home in
/*) ;;
*) data_home=${HOME%/}/.local/share ;; # the XDG rule: relative paths are ignored
esac
work=$data_home/orvanta
link=$work/records
# A real folder (recordings of an earlier start by hand) or a file is the
# user's: it is neither moved nor removed, and the program must not record
# into it.
if [ -e "$link" ] && [ ! -L "$link" ]; then
  fail "Error: $link is in the way of the link to $target; move what it holds there and remove it"
fi

make_folder "$target" || fail "Error: Could not create folder $target"
[ -w "$target" ] || fail "Error: Could not write to folder $target"
make_folder "$work" || fail "Error: Could not create folder $work"

# A picture's variant for screens of scale 2 (name@2x.png) goes with its
# picture: it is copied only beside the package's own picture, never beside
# one the user put in its place, which would then show the package's at
# scale 2. So the pictures are copied first, then their variants.
found=0
for pass in pictures variants; do
  for picture in "$pictures"/*; do
    [ -f "$picture" ] || continue
    found=1
    name=${picture##*/}
    copy=$work/$name
    if [ -e "$copy" ] || [ -L "$copy" ]; then continue; fi
    case $pass:$name in
    pictures:*@2x.*) continue ;;
    variants:*@2x.*)
      own=${name%@2x.*}.${name##*.}
      cmp -s "$pictures/$own" "$work/$own" || continue
      ;;
    variants:*) continue ;;
    esac
    cp "$picture" "$copy" 2>/dev/null || fail "Error: Could not copy $name into $work"
  done
done
# A variant of ours beside a picture the user has since replaced would show
# the old picture at scale 2: it goes, and the user's picture is drawn there.
for variant in "$pictures"/*@2x.*; do
  [ -f "$variant" ] || continue
  name=${variant##*/}
  own=${name%@2x.*}.${name##*.}
  if [ -f "$work/$own" ] && ! cmp -s "$pictures/$own" "$work/$own" &&
    [ -f "$work/$name" ] && [ ! -L "$work/$name" ] && cmp -s "$variant" "$work/$name"; then
    rm -f "$work/$name"
  fi
done
[ "$found" = 1 ] || fail "Error: Pictures not found in $pictures"

if [ -L "$link" ]; then
  # Ours from an earlier start; it may lead to a videos folder the desktop no
  # longer uses. Replacing the link leaves the files where it led untouched.
  old=$(readlink "$link")
  if [ "$old" != "$target" ]; then
    rm -f "$link"
    printf 'Recordings now go to %s (they went to %s)\n' "$target" "$old" >&2
  fi
fi
[ -L "$link" ] || ln -s "$target" "$link" 2>/dev/null
# Also catches a second start that won the race for the link.
[ "$(readlink "$link")" = "$target" ] || fail "Error: Could not link $link to $target"

cd "$work" || fail "Error: Could not enter $work"
exec "$program" "$@"
