#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Left watching until the disk is full: the real application (through the
# replay tool, in real time) with motion detection on in front of a picture
# that never stops moving, and a 3 MB disk under records (a tmpfs in a mount
# namespace of this test's own). The first file fills the disk and says its
# one line; while the disk stays full motion starts nothing, makes no file,
# says nothing more and leaves the dot dark (the trace's recording column,
# which the dot follows). Once that file is deleted the room is seen, said in
# one line, and motion records again into a file that plays.
set -u

# A mount namespace of its own, so the mount touches nothing outside this
# script.
# shellcheck source-path=SCRIPTDIR source=mount_namespace.sh
source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh"
e2e_own_mount_namespace "$@"

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

scratch=$(mktemp -d)
replay_pid=""
cleanup() {
  if [[ -n $replay_pid ]] && kill -0 "$replay_pid" 2>/dev/null; then
    kill "$replay_pid" 2>/dev/null
    wait "$replay_pid" 2>/dev/null
  fi
  umount "$scratch/wd/records" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

# wait_for TIMEOUT_S COMMAND...: polls COMMAND until it succeeds.
wait_for() {
  local deadline=$((SECONDS + $1 + 1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

readonly full_line="Error: Could not write video file records/record1.mp4 (disk full)"
readonly room_line="Disk has room again for recordings"

# 30 s of FFmpeg's moving test pattern, 640 x 480 at 20 fps: motion in every
# frame. The first file fills the disk in about 10 s of it.
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=20 -t 30 \
  -c:v mpeg4 -q:v 3 moving.mp4 || { echo "FAIL: ffmpeg"; exit 1; }

mkdir -p wd/records
mount -t tmpfs -o size=3m orvanta-small wd/records || { echo "FAIL: cannot mount a tmpfs"; exit 1; }

QT_QPA_PLATFORM=offscreen "$replay" --realtime --workdir wd --press motion@1 --trace run.trace \
  moving.mp4 >run.out 2>run.err &
replay_pid=$!

wait_for 120 grep -qF -- "disk full" run.out ||
  { echo "FAIL: the disk never filled: $(cat run.out run.err)"; exit 1; }

# Trace lines (TICK CAMERA MOTION RECORDING) from the failure on: the first
# tick that is no longer recording, and three seconds of frames after it,
# all of them moving. A recording started again at once by the next motion
# would show no such tick, the dot flickering on between the trace's looks.
trace_lines() { wc -l <run.trace; }
failed_at=""
three_seconds_on() {
  failed_at=$(awk '$4 == "1" { seen = 1 } seen && $4 == "0" { print NR; exit }' run.trace)
  [[ -n $failed_at ]] && (($(trace_lines) >= failed_at + 60))
}
wait_for 60 three_seconds_on ||
  { echo "FAIL: the dot did not go dark; $(wc -l <run.out) line(s): $(head -3 run.out)"; exit 1; }
seen_full=$(trace_lines)
expect_eq "ticks with motion on the full disk" \
  "$(awk -v from="$failed_at" -v to="$seen_full" 'NR >= from && NR <= to && $3 == "1"' run.trace |
    wc -l)" $((seen_full - failed_at + 1))
expect_eq "ticks with the dot lit on the full disk" \
  "$(awk -v from="$failed_at" -v to="$seen_full" 'NR >= from && NR <= to && $4 != "0"' run.trace |
    wc -l)" 0
expect_eq "lines while the disk is full" "$(cat run.out)" "$full_line"
expect_eq "files while the disk is full" "$(ls wd/records)" "record1.mp4"

# A person makes room: the file that filled the disk goes.
rm wd/records/record1.mp4
wait_for 30 grep -qxF -- "$room_line" run.out || fail "no line when room came back: $(cat run.out)"
# Motion records again (the dot lit after the room line).
recording_again() { awk -v from="$seen_full" 'NR > from && $4 == "1"' run.trace | grep -q .; }
wait_for 30 recording_again ||
  fail "motion did not record again"

wait "$replay_pid"
expect_eq "replay status" $? 0
replay_pid=""

# The lines in all: the full disk's, the room's, and at most the one of the
# new episode, when the new file fills the disk again.
mapfile -t lines <run.out
expect_eq "first line" "${lines[0]:-}" "$full_line"
expect_eq "second line" "${lines[1]:-}" "$room_line"
((${#lines[@]} <= 3)) || fail "more than three lines: $(cat run.out)"
for line in "${lines[@]:2}"; do
  [[ $line =~ ^Error:\ Could\ not\ write\ video\ file\ records/record[0-9]+\.mp4\ \(disk\ full\)$ ]] ||
    fail "an unexpected line: $line"
done

# The file recorded after the room came back plays: the first frame's
# fragment and whole fragments of ten. The name of the deleted file was
# free again, so the numbering has no gap.
expect_eq "files at the end" "$(ls wd/records)" "record1.mp4"
probe=$(ffprobe -v error -count_frames -select_streams v:0 \
  -show_entries stream=codec_tag_string,width,height,nb_read_frames -of csv=p=0 \
  wd/records/record1.mp4)
IFS=, read -r tag width height frames <<<"$probe"
expect_eq "codec" "$tag" mp4v
expect_eq "size" "${width}x${height}" 640x480
((${frames:-0} >= 11 && (${frames:-0} - 1) % 10 == 0)) ||
  fail "the new file holds $frames frames, not whole fragments"

if ((failures > 0)); then
  echo "$failures check(s) failed; stdout:"
  cat run.out
  exit 1
fi
echo "ok: full disk"
