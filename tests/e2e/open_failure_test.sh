#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A recording whose file can't be made: the line gives the cause in the
# words a write failure uses. The real program through orvanta-replay (its
# window offscreen), a camera served by a clip, REC pressed, and records a
# folder it may not write (permission denied) or on a disk mounted
# read-only (disk read-only). Nothing is recorded and the dot stays out: the
# trace shows no tick recording.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails.
# shellcheck disable=SC2015
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_require ffmpeg
export QT_QPA_PLATFORM=offscreen

# The tool, the clip and the pictures where any user may read them: the
# build may sit in a folder another user can't enter. The tool finds the
# pictures in the workdir beside it.
tools=$(e2e_tempdir)
chmod 755 "$tools"
cp "$ORVANTA_BUILD/orvanta-replay" "$tools/"
mkdir "$tools/workdir"
cp "$ORVANTA_SOURCE"/assets/*.png "$ORVANTA_SOURCE"/assets/*.ico "$tools/workdir/"
chmod -R a+rX "$tools"
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=20 -t 1 -c:v mpeg4 -q:v 3 \
  "$tools/clip.mp4" || e2e_die "ffmpeg could not make the clip"
chmod a+r "$tools/clip.mp4"

# replay CASE WORKDIR [PREFIX...]: REC at tick 2 with one camera; sets out.
replay() {
  local what=$1 work=$2
  shift 2
  out=$(e2e_tempdir)
  chmod 777 "$out"
  "$@" "$tools/orvanta-replay" --workdir "$work" --press record@2 --trace "$out/trace" \
    "$tools/clip.mp4" >"$out/stdout" 2>"$out/stderr"
  e2e_expect_eq "$?" 0 "$what: the run ends normally"
}
# expect_refused CASE WORKDIR CAUSE: one line, with the cause, and no
# recording.
expect_refused() {
  e2e_expect_eq "$(cat "$out/stdout")" "Error: Could not open video file records/record1.mp4 ($3)" \
    "$1: the line gives the cause"
  e2e_expect_eq "$(find "$2/records" -mindepth 1 | wc -l)" 0 "$1: no file"
  e2e_expect_eq "$(awk '$4 == 1' "$out/trace" | wc -l)" 0 "$1: never recording"
  [[ -s $out/trace ]] && e2e_pass "$1: the camera was read" || e2e_fail "$1: no trace"
}

# A records folder the user may not write. Root writes anywhere, so as root
# the program runs as "nobody" beside a records folder only root may change.
work=$(e2e_tempdir)
chmod 777 "$work"
mkdir "$work/records"
chmod 555 "$work/records"
as_user=()
[[ $(id -u) -eq 0 ]] && as_user=(runuser -u nobody --)
replay "records not writable" "$work" "${as_user[@]}"
expect_refused "records not writable" "$work" "permission denied"

# A records folder on a disk mounted read-only (a tmpfs in a mount namespace
# of the test's own; a user namespace where the test is not root).
work=$(e2e_tempdir)
mkdir "$work/records"
# The namespace's mounts are made private as mount_namespace.sh does, which
# works where "/" is no mount point too (a chroot).
namespace=(unshare -m --propagation unchanged)
[[ $(id -u) -eq 0 ]] || namespace=(unshare -rm --propagation unchanged)
if "${namespace[@]}" true 2>/dev/null; then
  # shellcheck disable=SC2016 # expanded by the inner shell
  replay "records on a read-only disk" "$work" "${namespace[@]}" env E2E_MOUNT_NAMESPACE=1 bash -c \
    'source "$1" && e2e_own_mount_namespace && mount -t tmpfs -o ro,size=1m tmpfs "$0/records" &&
      shift && exec "$@"' "$work" "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh"
  expect_refused "records on a read-only disk" "$work" "disk read-only"
else
  e2e_log "no mount namespace here: the read-only disk is not tried"
fi

e2e_finish
