#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A finish in the background meets what a user (or the desktop) does while it
# runs. Each file's regular copy is made slow to put in place (an LD_PRELOADed
# rename), so the program is caught mid-finish:
# - the user renames the file being finished and a new recording takes the
#   freed name: the finish puts its copy where the file now is, never over
#   the new recording, and no line blames the user;
# - stdout's reader is gone (`orvanta | head`) and Ctrl+C comes twice: the
#   second request's line goes nowhere, quietly, and the file is finished;
# - the X server goes away (a logout) during a finish, or during a
#   recording: Qt ends the process, but only once every file is finished;
# - every fdatasync takes 400 ms (a slow SD card, another LD_PRELOAD): the
#   program still takes every frame the camera delivers into the file.
# Files are checked by decoding them: whole regular MP4s with their frames.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait, and helpers with optional
# arguments are called without them.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

replay=$ORVANTA_BUILD/orvanta-replay
preload=$ORVANTA_BUILD/tests/liborvanta-slow-rename.so
[[ -x $replay ]] || e2e_die "no replay tool at $replay"
[[ -f $preload ]] || e2e_die "no rename-slowing library at $preload"
slow_sync=$ORVANTA_BUILD/tests/liborvanta-slow-sync.so
[[ -f $slow_sync ]] || e2e_die "no sync-slowing library at $slow_sync"
e2e_require ffmpeg ffprobe
e2e_start_xvfb
scratch=$(e2e_tempdir)

ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=20 -t 8 -c:v mpeg4 -q:v 5 \
  "$scratch/clip.mp4" || e2e_die "ffmpeg could not make the clip"

# Traced ticks in which the camera was recording, from tick $2 to tick $3.
recorded_ticks() {
  awk -v from="$2" -v to="$3" '$4 == "1" && $1 >= from && $1 < to' "$1" 2>/dev/null | wc -l
}
frames_in() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>/dev/null
}
copy_in_progress() { compgen -G "$1/.*.partial" >/dev/null; }
recorded_a_second() { (($(recorded_ticks "$1" 0 100000) >= 20)); }

# expect_whole_file WHAT FILE LEAST_FRAMES: a regular MP4 (no fragments)
# that decodes without a message and holds at least LEAST_FRAMES frames.
expect_whole_file() {
  local what=$1 file=$2 least=$3
  if [[ ! -f $file ]]; then
    e2e_fail "$what: no file $file"
    return
  fi
  e2e_expect_eq "$(ffprobe -v trace "$file" 2>&1 | grep -c "type:'moof'")" 0 \
    "$what: $(basename "$file") is a whole regular MP4"
  e2e_expect_eq "$(ffmpeg -v error -i "$file" -f null - 2>&1)" "" \
    "$what: $(basename "$file") decodes cleanly"
  local frames
  frames=$(frames_in "$file")
  ((frames >= least)) &&
    e2e_pass "$what: $(basename "$file") has $frames frames (at least $least)" ||
    e2e_fail "$what: $(basename "$file") has ${frames:-no} frames, at least $least were recorded"
}

# --- The file is renamed during its finish, and its name taken again ---------
# In real time the ticks come about 100 a second: the first recording stops
# at about 0.2 s, its copy waits 3 s to be put in place, and the second
# recording runs from about 1 s to 6 s, so it is being written when the
# first file's copy goes in.
run=$scratch/renamed
LD_PRELOAD=$preload ORVANTA_SLOW_RENAME_S=3 "$replay" --realtime --workdir "$run" \
  --trace "$run.trace" --press record@2 --press stop@22 --press record@100 --press stop@600 \
  "$scratch/clip.mp4" >"$run.out" 2>"$run.err" &
E2E_APP_PID=$!
e2e_wait 20 copy_in_progress "$run/records" || e2e_die "renamed: no finish under way"
mv "$run/records/record1.mp4" "$run/records/mine.mp4"
e2e_wait_exit 60 || e2e_die "renamed: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "renamed: exit status"
e2e_expect_eq "$(cat "$run.out" "$run.err")" "" "renamed: no line, no blame"
e2e_expect_eq "$(find "$run/records" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')" \
  "mine.mp4 record1.mp4 " \
  "renamed: the user's name and the new recording, nothing else"
expect_whole_file renamed "$run/records/mine.mp4" "$(($(recorded_ticks "$run.trace" 0 100) - 2))"
expect_whole_file renamed "$run/records/record1.mp4" \
  "$(($(recorded_ticks "$run.trace" 100 100000) - 2))"

# --- The file is deleted during its finish: it stays deleted ------------------
run=$scratch/deleted
LD_PRELOAD=$preload ORVANTA_SLOW_RENAME_S=2 "$replay" --realtime --workdir "$run" \
  --trace "$run.trace" --press record@2 --press stop@60 "$scratch/clip.mp4" \
  >"$run.out" 2>"$run.err" &
E2E_APP_PID=$!
e2e_wait 20 copy_in_progress "$run/records" || e2e_die "deleted: no finish under way"
rm "$run/records/record1.mp4"
e2e_wait_exit 60 || e2e_die "deleted: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "deleted: exit status"
e2e_expect_eq "$(find "$run/records" -mindepth 1 | wc -l)" 0 "deleted: nothing comes back"
e2e_expect_eq "$(cat "$run.out" "$run.err")" \
  "Error: Could not write video file records/record1.mp4 (file removed)" "deleted: one line"

# --- Nobody reads stdout, and Ctrl+C comes twice during a finish --------------
run=$scratch/pipe
LD_PRELOAD=$preload ORVANTA_SLOW_RENAME_S=4 "$replay" --realtime --workdir "$run" \
  --trace "$run.trace" --press record@2 "$scratch/clip.mp4" \
  > >(exec head -c 0) 2>"$run.err" &
E2E_APP_PID=$!
e2e_wait 20 recorded_a_second "$run.trace" || e2e_die "pipe: the recording never got going"
kill -s INT "$E2E_APP_PID"
e2e_wait 20 copy_in_progress "$run/records" || e2e_fail "pipe: no finish under way"
kill -s INT "$E2E_APP_PID"
e2e_wait_exit 60 || e2e_die "pipe: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "pipe: exit status (141 would be SIGPIPE)"
e2e_expect_eq "$(cat "$run.err")" "" "pipe: nothing on stderr"
expect_whole_file pipe "$run/records/record1.mp4" "$(($(recorded_ticks "$run.trace" 0 100000) - 2))"
e2e_expect_eq "$(find "$run/records" -name '.*' | wc -l)" 0 "pipe: no temporary left"

# --- A disk whose every fdatasync takes 400 ms ---------------------------------
# The camera serves the clip's 160 frames in real time; the program must take
# every one (a tick held up by the disk would leave frames untaken, and the
# file would repeat the ones before them).
run=$scratch/slow-disk
LD_PRELOAD=$slow_sync ORVANTA_SLOW_SYNC_S=0.4 "$replay" --realtime --bench --workdir "$run" \
  --trace "$run.trace" --press record@2 "$scratch/clip.mp4" >"$run.out" 2>"$run.err" &
E2E_APP_PID=$!
e2e_wait_exit 60 || e2e_die "slow disk: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "slow disk: exit status"
taken=$(python3 -c 'import json,sys; c=json.load(sys.stdin)["cameras"][0]; print(c["taken"], c["frames"])' \
  <"$run.out")
read -r taken delivered <<<"$taken"
((taken >= delivered - 1)) &&
  e2e_pass "slow disk: $taken of the camera's $delivered frames taken" ||
  e2e_fail "slow disk: only $taken of the camera's $delivered frames taken"
expect_whole_file "slow disk" "$run/records/record1.mp4" "$((delivered - 2))"

# --- The display goes away during a finish, and during a recording ------------
for moment in finish recording; do
  run=$scratch/display-$moment
  LD_PRELOAD=$preload ORVANTA_SLOW_RENAME_S=3 "$replay" --realtime --show --workdir "$run" \
    --trace "$run.trace" --press record@2 "$scratch/clip.mp4" >"$run.out" 2>"$run.err" &
  E2E_APP_PID=$!
  e2e_wait 20 recorded_a_second "$run.trace" || e2e_die "display: the recording never got going"
  e2e_wait_window >/dev/null || e2e_die "display: no window: $(cat "$run.err")"
  if [[ $moment == finish ]]; then
    kill -s TERM "$E2E_APP_PID"
    e2e_wait 20 copy_in_progress "$run/records" || e2e_fail "display: no finish under way"
  fi
  recorded=$(recorded_ticks "$run.trace" 0 100000)
  kill "$E2E_XVFB_PID"
  wait "$E2E_XVFB_PID" 2>/dev/null
  E2E_XVFB_PID=""
  e2e_wait_exit 60 || e2e_die "display lost during a $moment: the program did not end"
  e2e_log "display lost during a $moment: exit status $E2E_EXIT_STATUS"
  e2e_expect_eq "$(cat "$run.out" "$run.err")" "" "display lost during a $moment: no line"
  expect_whole_file "display lost during a $moment" "$run/records/record1.mp4" "$((recorded - 2))"
  e2e_expect_eq "$(find "$run/records" -name '.*' | wc -l)" 0 \
    "display lost during a $moment: no temporary left"
  [[ $moment == finish ]] && e2e_start_xvfb
done

e2e_finish
