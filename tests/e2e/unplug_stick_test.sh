#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Nothing of Orvanta's holds what the user may unplug: with the videos folder
# on a stick (a tmpfs in a mount namespace of this test's own) and a fake
# camera open, the desktop's opener started by Open records inherits only
# standard input, output and error, and once a recording has been finished
# the stick unmounts while the program goes on running. A REC after that is
# the one line for a folder that can't be made.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails.
# shellcheck disable=SC2015,SC2317,SC2119

# A mount namespace of its own, so the mount and unmount touch nothing
# outside this script.
# shellcheck source-path=SCRIPTDIR source=mount_namespace.sh
source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh"
e2e_own_mount_namespace "$@"

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg ffprobe mount umount

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317) OPEN_RECORDS=(485 315)
readonly VIEW1=(165 125)

scratch=$(e2e_tempdir)
stick=$scratch/stick
mkdir -p "$stick"
mount -t tmpfs -o size=64m orvanta-stick "$stick" || e2e_die "cannot mount a tmpfs on $stick"
trap 'umount "$stick" 2>/dev/null; e2e_cleanup' EXIT
mkdir "$stick/records"
dir=$(e2e_workdir)
ln -s "$stick/records" "$dir/records"

# The desktop's opener: writes down every descriptor it was started with.
mkdir "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<'PY'
#!/usr/bin/python3
import os
fds = []
for fd in range(0, 4096):
    try:
        fds.append("%d %s" % (fd, os.readlink("/proc/self/fd/%d" % fd)))
    except OSError:
        pass
with open(os.environ["OPENER_FDS"], "w") as out:
    out.write("\n".join(fds) + "\n")
PY
chmod +x "$scratch/bin/xdg-open"

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_nodes 1 0
e2e_start_app "$dir" "$scratch" env "${FAKE_CAMERAS_ENV[@]}" PATH="$scratch/bin:$PATH" \
  OPENER_FDS="$scratch/opener-fds"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$scratch/stderr.txt")"
e2e_click "$win" "${ADD[@]}"
shows_camera() { e2e_is_red "$(e2e_pixel "$win" "${VIEW1[@]}")"; }
e2e_wait 10 shows_camera || e2e_die "the camera is not shown: $(cat "$scratch/stdout.txt")"
camera_fds=$(find /proc/"$E2E_APP_PID"/fd -lname '*video*' | wc -l)
((camera_fds > 0)) || e2e_die "no camera descriptor in the program to leak"

e2e_click "$win" "${RECORD[@]}"
sleep 2
e2e_click "$win" "${OPEN_RECORDS[@]}"
e2e_wait 10 test -s "$scratch/opener-fds" || e2e_die "the opener was not started"
e2e_expect_eq "$(cut -d' ' -f1 "$scratch/opener-fds" | tr '\n' ' ')" "0 1 2 " \
  "the opener inherits standard input, output and error only (beside $camera_fds camera descriptors)"
e2e_click "$win" "${STOP[@]}"

# Once the file is finished nothing of the program's stands on the stick.
on_stick() { find /proc/"$E2E_APP_PID"/fd /proc/"$E2E_APP_PID"/cwd -lname "$stick*" 2>/dev/null | grep -q .; }
e2e_wait 20 eval '! on_stick' || e2e_fail "still open on the stick: $(ls -l /proc/"$E2E_APP_PID"/fd)"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$stick/records/record1.mp4")
((${frames:-0} >= 30)) && e2e_pass "the recording on the stick decodes ($frames frames)" ||
  e2e_fail "record1.mp4 on the stick: ${frames:-no} frames"
umount "$stick" 2>"$scratch/umount.log" && e2e_pass "the stick unmounts while the program runs" ||
  e2e_fail "the stick does not unmount: $(cat "$scratch/umount.log")"
e2e_app_ended && e2e_fail "the program ended with the stick"

e2e_click "$win" "${RECORD[@]}"
e2e_wait_line "$scratch/stdout.txt" "Error: Could not create folder records" &&
  e2e_pass "REC without the stick: the folder's line" ||
  e2e_fail "REC without the stick: $(cat "$scratch/stdout.txt")"
e2e_close_request "$win"
e2e_wait_exit 30 || e2e_die "the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status"
e2e_expect_eq "$(cat "$scratch/stderr.txt")" "" "nothing on standard error"
e2e_finish
