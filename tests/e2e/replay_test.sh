#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The replay tool end to end: real application, real buttons, real files.
# Short clips are made with FFmpeg; each run is checked by its exit status,
# its trace and by decoding the recordings it left. The window is drawn
# offscreen, so no X server is needed.
set -u

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

# codec_tag,width,height,rate,decoded frames of a video's first stream.
probe() {
  ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=codec_tag_string,width,height,r_frame_rate,nb_read_frames \
    -of csv=p=0 "$1"
}

# Tick of the first trace line (for camera $2) whose column $3 is 1, or empty.
first_tick_with() {
  awk -v cam="$2" -v col="$3" '$2 == cam && $col == "1" { print $1; exit }' "$1"
}

# --- Clips -----------------------------------------------------------------
# 3 s of FFmpeg's test pattern: 60 frames at 20 fps.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=20 -t 3 \
  -c:v mpeg4 -q:v 3 pattern.mp4 || { echo "FAIL: ffmpeg"; exit 1; }
# A grey scene, still for 1 s, then a red box moves across it for 1 s, then
# still again for 2.5 s: 90 frames.
ffmpeg -v error -y -f lavfi -i color=c=gray:s=320x240:r=20:d=4.5 \
  -f lavfi -i color=c=red:s=60x60:r=20 \
  -filter_complex "[0][1]overlay=x='if(lt(t,1),10,if(lt(t,2),10+(t-1)*200,210))':y=90:shortest=1,format=yuv420p" \
  -c:v mpeg4 -q:v 3 walk_in.mp4 || { echo "FAIL: ffmpeg"; exit 1; }

# --- Bad arguments: usage on stderr, status 2, nothing on stdout -----------
bad_args=(
  ""
  "--press record@5"
  "pattern.mp4 walk_in.mp4 pattern.mp4"
  "--press bogus@3 pattern.mp4"
  "--press record@0 pattern.mp4"
  "--press record@-4 pattern.mp4"
  "--press record@x pattern.mp4"
  "--press record pattern.mp4"
  "--fps 0 pattern.mp4"
  "--fps fast pattern.mp4"
  "--trace"
  "--realtime=1 pattern.mp4"
  "--no-such-option pattern.mp4"
)
for args in "${bad_args[@]}"; do
  # shellcheck disable=SC2086 # the row is a list of words
  "$replay" $args >bad.out 2>bad.err
  status=$?
  expect_eq "status for '$args'" "$status" 2
  grep -q '^usage: orvanta-replay' bad.err || fail "no usage on stderr for '$args'"
  [[ ! -s bad.out ]] || fail "stdout not empty for '$args'"
done

"$replay" --help >help.out 2>&1
expect_eq "--help status" $? 0
grep -q -- '--press ACTION@TICK' help.out || fail "--help does not describe --press"

# A video that can't be read is refused before any window exists.
printf 'not a video' >garbage.mp4
"$replay" --workdir wd-garbage garbage.mp4 >garbage.out 2>garbage.err
expect_eq "status for an unreadable video" $? 1
[[ ! -e wd-garbage/records ]] || fail "unreadable video still created records"

# --- Record by hand: record before tick 5, stop before tick 35 --------------
# Relative paths mean the starting folder; the tool works in wd-manual.
"$replay" --workdir wd-manual --press record@5 --press stop@35 --trace manual.trace \
  --bench pattern.mp4 >manual.out 2>manual.err
expect_eq "manual run status" $? 0
# One line per tick 1..60 (tick 0 has no camera yet), recording on 5..34,
# motion stage never run.
expected_trace=$(for t in $(seq 1 60); do
  r=0; ((t >= 5 && t < 35)) && r=1
  echo "$t 0 - $r"
done)
expect_eq "manual trace" "$(cat manual.trace)" "$expected_trace"
ls wd-manual/records >manual.files
expect_eq "manual files" "$(cat manual.files)" "record1.mp4"
# 30 ticks at 20 frames per second make 30 frames.
expect_eq "record1.mp4" "$(probe wd-manual/records/record1.mp4)" "mp4v,320,240,20/1,30"
# The program itself says nothing here, so stdout is the one --bench line.
expect_eq "manual stdout lines" "$(wc -l <manual.out)" 1
bench=$(cat manual.out)
[[ $bench == '{"frames": 60, '* ]] || fail "bench line starts wrong: $bench"
for key in display_ms record_ms motion_ms stages_ms encode_ms; do
  [[ $bench == *"\"$key\": {\"count\": "* ]] || fail "bench line lacks $key: $bench"
done
[[ $bench == *'"record_ms": {"count": 30, "median": '[0-9]* ]] ||
  fail "record_ms should cover the 30 recorded frames: $bench"
[[ $bench == *'"motion_ms": {"count": 0, "median": null, "p95": null}'* ]] ||
  fail "motion_ms should be empty without detection: $bench"
[[ $bench == *'"encode_ms": {"count": 30, "median": '[0-9]* ]] ||
  fail "encode_ms should count 30 encoded frames: $bench"

# The same run encoding on the event-loop thread makes the same file.
"$replay" --workdir wd-sync --sync-writer --press record@5 --press stop@35 \
  pattern.mp4 >sync.out 2>sync.err
expect_eq "sync-writer status" $? 0
expect_eq "sync-writer record1.mp4" "$(probe wd-sync/records/record1.mp4)" "mp4v,320,240,20/1,30"

# --- Two cameras -----------------------------------------------------------
# The second camera's number is taken after the first camera's file exists.
"$replay" --workdir wd-two --press record@5 --press stop@35 --trace two.trace \
  pattern.mp4 walk_in.mp4 >two.out 2>two.err
expect_eq "two-camera status" $? 0
expect_eq "two-camera files" "$(find wd-two/records -mindepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" "cam1record1.mp4 cam2record2.mp4 "
for f in cam1record1.mp4 cam2record2.mp4; do
  expect_eq "$f" "$(probe "wd-two/records/$f")" "mp4v,320,240,20/1,30"
done
# Camera 0 runs dry after 60 frames; the run goes on until camera 1's 90th.
expect_eq "camera 0 trace lines" "$(awk '$2 == 0' two.trace | wc -l)" 60
expect_eq "camera 1 trace lines" "$(awk '$2 == 1' two.trace | wc -l)" 90
expect_eq "last trace line" "$(tail -n 1 two.trace)" "90 1 - 0"
expect_eq "two-camera recording ticks" "$(awk '$4 == 1' two.trace | wc -l)" 60

# --- A press for the third camera: no such device --------------------------
# Two videos of one length, so neither camera runs dry (and is reported lost)
# before the end.
"$replay" --workdir wd-third --press add_camera@3 pattern.mp4 pattern.mp4 >third.out 2>third.err
expect_eq "third camera status" $? 0
expect_eq "third camera message" "$(cat third.out)" "Maximum number of cameras reached"
"$replay" --workdir wd-second --press add_camera@3 pattern.mp4 >second.out 2>second.err
expect_eq "device beyond the videos" "$(cat second.out)" "Error: Could not open camera"

# --- Motion-triggered recording --------------------------------------------
"$replay" --workdir wd-motion --press motion@1 --trace motion.trace walk_in.mp4 \
  >motion.out 2>motion.err
expect_eq "motion run status" $? 0
first_motion=$(first_tick_with motion.trace 0 3)
first_recording=$(first_tick_with motion.trace 0 4)
[[ -n $first_motion ]] || fail "the moving box was never seen as motion"
# The still first second never counts as motion.
((${first_motion:-0} > 20)) || fail "motion seen at tick $first_motion, before the box moved"
# The recording starts on the very frame where motion is first seen.
expect_eq "first recording tick" "$first_recording" "$first_motion"
last_motion=$(awk '$3 == "1" { t = $1 } END { print t }' motion.trace)
stop_tick=$(awk -v m="$first_motion" '$1 > m && $4 == "0" { print $1; exit }' motion.trace)
[[ -n $stop_tick ]] || fail "the recording never stopped after the scene went still"
# It stops at the first still frame more than one second (20 ticks) after
# the last motion.
expect_eq "stop tick" "${stop_tick:-}" "$((last_motion + 21))"
expect_eq "no second recording" \
  "$(awk -v s="${stop_tick:-0}" '$1 > s && $4 == "1"' motion.trace | wc -l)" 0
expect_eq "motion files" "$(ls wd-motion/records)" "record1.mp4"
# The file spans from the start tick to the stop tick: the frame in which
# motion was first seen is written at the next tick for its own slot too,
# and the stop tick's frame is written before the stop.
expect_eq "motion record1.mp4" "$(probe wd-motion/records/record1.mp4)" \
  "mp4v,320,240,20/1,$((stop_tick - first_motion + 1))"

# --- A camera unplugged for a while -----------------------------------------
# Simulated: from tick 10 reads fail; the tenth failed read (tick 19) makes it
# lost, the opening due 2 s (40 ticks) later works, and the video goes on
# from where it was: every one of its 60 frames is shown once.
"$replay" --workdir wd-unplug --unplug 0@10:30 --press record@2 --trace unplug.trace \
  pattern.mp4 >unplug.out 2>unplug.err
expect_eq "unplug status" $? 0
expect_eq "unplug lines" "$(cat unplug.out)" "$(printf 'Error: Camera 1 lost\nCamera 1 reconnected')"
expect_eq "unplug trace lines" "$(wc -l <unplug.trace)" 60
expect_eq "no frames while unplugged" "$(awk '$1 >= 10 && $1 < 59' unplug.trace | wc -l)" 0
expect_eq "first frame back" "$(awk '$1 >= 10 { print $1; exit }' unplug.trace)" 59
# Recording from tick 2 to the end (tick 109): the file stays on the clock.
expect_eq "unplugged record1.mp4" "$(probe wd-unplug/records/record1.mp4)" "mp4v,320,240,20/1,108"

# Real time, through the capture threads: two 6 s videos, the second one
# unplugged for 40 ticks. Its file is as long as the other camera's; the
# first camera, whose video ends first, is lost at the end.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -t 6 -c:v mpeg4 -q:v 3 six.mp4 ||
  fail "ffmpeg six.mp4"
"$replay" --realtime --workdir wd-unplug-rt --unplug 1@20:40 --press record@2 --bench \
  six.mp4 six.mp4 >unplug-rt.out 2>unplug-rt.err
expect_eq "realtime unplug status" $? 0
expect_eq "realtime unplug lines" "$(head -n 3 unplug-rt.out)" \
  "$(printf 'Error: Camera 2 lost\nCamera 2 reconnected\nError: Camera 1 lost')"
first_file=$(probe wd-unplug-rt/records/cam1record1.mp4)
second_file=$(probe wd-unplug-rt/records/cam2record2.mp4)
first_frames=${first_file##*,}
second_frames=${second_file##*,}
# The run lasts about 6 s plus the time the second video stood still.
((first_frames > 150)) || fail "first camera's file: $first_file"
((second_frames >= first_frames - 1 && second_frames <= first_frames + 1)) ||
  fail "unplugged camera's file $second_frames frames, the other's $first_frames"
[[ $(tail -n 1 unplug-rt.out) == *'"cameras": [{"frames": 180, "dropped": 0, "taken": '* ]] ||
  fail "realtime bench cameras: $(tail -n 1 unplug-rt.out)"

# --- The developer trace ---------------------------------------------------
# Off unless asked for: nothing on stderr. Asked for, it tells the presses, a
# camera's loss and comeback and a file's life, each in its subsystem's
# category, and the user's lines on stdout stay as they were. (A runtime
# folder of its own keeps Qt's note about a missing one off stderr.)
mkdir -m 700 runtime
XDG_RUNTIME_DIR=$PWD/runtime "$replay" --workdir wd-quiet --unplug 0@10:30 --press record@2 \
  pattern.mp4 >quiet.out 2>quiet.err
expect_eq "untraced run status" $? 0
[[ ! -s quiet.err ]] || fail "untraced run wrote on stderr: $(head -n 3 quiet.err)"
XDG_RUNTIME_DIR=$PWD/runtime QT_LOGGING_RULES='orvanta.*=true' "$replay" --workdir wd-traced \
  --unplug 0@10:30 --press record@2 pattern.mp4 >traced.out 2>traced.err
expect_eq "traced run status" $? 0
expect_eq "traced run stdout" "$(cat traced.out)" "$(cat quiet.out)"
for line in 'orvanta.cameras: camera 0: opened' 'orvanta.app: camera 0 added' \
  'orvanta.recording: records/record1.mp4: created' 'orvanta.app: recording: 1 file(s) of 1 camera(s)' \
  'orvanta.cameras: camera 0: lost, its reads fail' 'orvanta.cameras: camera 0: reopened, 320x240' \
  'orvanta.cameras: camera 0: back' 'orvanta.recording: records/record1.mp4: finishing, 108 frames' \
  'orvanta.recording: records/record1.mp4: replaced by its regular copy' \
  'orvanta.recording: records/record1.mp4: finished'; do
  grep -qxF -- "$line" traced.err || fail "trace lacks '$line'"
done
grep -q '^orvanta.recording: records/record1.mp4: [0-9]* fragment(s) shown' traced.err ||
  fail "trace shows no fragment shown"
# One category alone: motion's start and stop of a recording, nothing else.
XDG_RUNTIME_DIR=$PWD/runtime QT_LOGGING_RULES='orvanta.motion=true' "$replay" \
  --workdir wd-motion-traced --press motion@1 walk_in.mp4 >/dev/null 2>motion-traced.err
expect_eq "motion-traced run status" $? 0
expect_eq "motion trace lines" "$(wc -l <motion-traced.err)" 2
expect_eq "motion start line" "$(head -n 1 motion-traced.err)" \
  "orvanta.motion: motion: a recording starts"
[[ $(tail -n 1 motion-traced.err) =~ ^orvanta.motion:\ no\ motion\ for\ 1\.[0-9]\ s:\ the\ recording\ stops$ ]] ||
  fail "motion stop line: $(tail -n 1 motion-traced.err)"

# --- Default working folder: a new one, named on stderr ---------------------
"$replay" --press record@2 --press stop@6 pattern.mp4 >default.out 2>default.err
expect_eq "default workdir status" $? 0
folder=$(sed -n 's/^orvanta-replay: working folder //p' default.err)
if [[ -n $folder && -d $folder ]]; then
  expect_eq "default folder record1.mp4" "$(probe "$folder/records/record1.mp4")" \
    "mp4v,320,240,20/1,4"
  [[ -f $folder/logo.ico ]] || fail "assets not copied into $folder"
  rm -rf "$folder"
else
  fail "stderr names no working folder: $(cat default.err)"
fi
[[ ! -s default.out ]] || fail "default run printed on stdout: $(cat default.out)"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "replay end to end: all checks passed"
