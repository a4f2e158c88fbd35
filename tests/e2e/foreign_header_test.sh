#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The start-up cleaning removes only files we wrote: the real program
# started on a records folder holding, under recording names, fragmented
# MP4 headers that other programs wrote (FFmpeg's, H.264 and MPEG-4 Part 2
# as ours, each cut before its first fragment, as a crash would leave it).
# Each is kept byte for byte once the cleaning is over, and the next
# recording is numbered past them.

# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. Predicates
# are called through e2e_wait.
# shellcheck disable=SC2015,SC2317,SC2119

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg ffprobe cmp

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317) VIEW1=(165 125)
trap e2e_cleanup EXIT
scratch=$(e2e_tempdir)

# header_of CODEC NAME: 2 s of a test pattern as a fragmented MP4 in CODEC,
# cut where its first fragment (moof) begins: its header alone.
header_of() {
  local whole=$scratch/$2.whole.mp4
  ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=20 -t 2 -c:v "$1" \
    -movflags frag_keyframe+empty_moov -f mp4 "$whole" || e2e_die "ffmpeg could not write $whole"
  local moof
  moof=$(grep -obUaP 'moof' "$whole" | head -n1 | cut -d: -f1)
  [[ -n $moof ]] || e2e_die "$whole has no fragment"
  head -c $((moof - 4)) "$whole" >"$scratch/$2"
}
header_of libx264 h264-header
header_of mpeg4 mpeg4-header

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 c83228
fake_nodes 1 0
dir=$(e2e_workdir)
mkdir "$dir/records"
cp "$scratch/h264-header" "$dir/records/record1.mp4"
cp "$scratch/mpeg4-header" "$dir/records/record2.mp4"
e2e_start_app "$dir" "$dir" env QT_LOGGING_RULES="orvanta.recording=true" "${FAKE_CAMERAS_ENV[@]}"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
cleaned() { grep -q "records: cleaning over" "$dir/stderr.txt"; }
e2e_wait 20 cleaned || e2e_die "the cleaning never ended: $(cat "$dir/stderr.txt")"
e2e_expect_eq "$(grep -o "cleaning over.*" "$dir/stderr.txt")" \
  "cleaning over, 0 file(s) a crash left removed" "the cleaning removed nothing"
cmp -s "$scratch/h264-header" "$dir/records/record1.mp4" &&
  e2e_pass "another program's H.264 header kept byte for byte" || e2e_fail "record1.mp4 changed or gone"
cmp -s "$scratch/mpeg4-header" "$dir/records/record2.mp4" &&
  e2e_pass "another program's MPEG-4 header kept byte for byte" || e2e_fail "record2.mp4 changed or gone"
# The next recording is numbered past them.
e2e_click "$win" "${ADD[@]}"
view_red() { e2e_is_red "$(e2e_pixel "$win" "${VIEW1[@]}")"; }
e2e_wait 10 view_red || e2e_die "camera 1 not shown"
e2e_click "$win" "${RECORD[@]}"
recording() { [[ -s $dir/records/record3.mp4 ]]; }
e2e_wait 10 recording || e2e_fail "REC: no record3.mp4"
sleep 2 # some frames
e2e_click "$win" "${STOP[@]}"
e2e_close_request "$win"
e2e_wait_exit 30 || e2e_die "the program did not end"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$dir/records/record3.mp4")
((${frames:-0} >= 20)) && e2e_pass "record3.mp4 decodes ($frames frames)" ||
  e2e_fail "record3.mp4: ${frames:-no} frames"
e2e_expect_eq "$(find "$dir/records" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" \
  "record1.mp4 record2.mp4 record3.mp4 " "nothing else in records"
cmp -s "$scratch/h264-header" "$dir/records/record1.mp4" &&
  cmp -s "$scratch/mpeg4-header" "$dir/records/record2.mp4" &&
  e2e_pass "both headers still as they were at the end" || e2e_fail "a header changed by the run"
e2e_expect_eq "$(grep -v '^orvanta\.' "$dir/stderr.txt")" "" "nothing on standard error but the trace"

e2e_finish
