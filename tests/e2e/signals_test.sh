#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Ending the program during a two-camera recording: SIGINT (Ctrl+C), SIGTERM,
# SIGHUP and the window's close request all take the close path, so every
# file is finished, decodes to its end, and holds the frames recorded before
# the end came. Runs the real application through orvanta-replay, with the
# clips served in real time as cameras would serve them.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# small predicates are called through e2e_wait, and helpers with optional
# arguments are called without them.
# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

replay=$ORVANTA_BUILD/orvanta-replay
[[ -x $replay ]] || e2e_die "no replay tool at $replay"
e2e_require ffmpeg ffprobe
e2e_start_xvfb
scratch=$(e2e_tempdir)

# Two 20 s clips of different sizes: the run is still recording when it is
# ended.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=20 -t 20 -c:v mpeg4 -q:v 5 \
  "$scratch/a.mp4" &&
  ffmpeg -v error -y -f lavfi -i testsrc=size=256x192:rate=20 -t 20 -c:v mpeg4 -q:v 5 \
    "$scratch/b.mp4" || e2e_die "ffmpeg could not make the clips"

# Lines of the trace in which camera $2 was recording.
recording_lines() { awk -v cam="$2" '$2 == cam && $4 == "1"' "$1" 2>/dev/null | wc -l; }
recorded_a_second() { (($(recording_lines "$1" 1) >= 20)); }

for ending in INT TERM HUP close; do
  run=$scratch/$ending
  show=()
  [[ $ending == close ]] && show=(--show)
  "$replay" --realtime "${show[@]}" --workdir "$run" --trace "$run.trace" --press record@2 \
    "$scratch/a.mp4" "$scratch/b.mp4" >"$run.out" 2>"$run.err" &
  E2E_APP_PID=$!
  e2e_wait 30 recorded_a_second "$run.trace" || e2e_fail "$ending: the recording never got going"
  before=("$(recording_lines "$run.trace" 0)" "$(recording_lines "$run.trace" 1)")
  if [[ $ending == close ]]; then
    win=$(e2e_wait_window) || e2e_die "no replay window: $(cat "$run.err")"
    e2e_close_request "$win"
  else
    kill -s "$ending" "$E2E_APP_PID"
  fi
  e2e_wait_exit || e2e_die "$ending: the program did not end"
  e2e_expect_eq "$E2E_EXIT_STATUS" 0 "$ending: exit status"

  for camera in 0 1; do
    files=("$run"/records/cam$((camera + 1))record*.mp4)
    file=${files[0]}
    if [[ ! -f $file ]]; then
      e2e_fail "$ending: no file for camera $camera"
      continue
    fi
    errors=$(ffmpeg -v error -i "$file" -f null - 2>&1)
    e2e_expect_eq "$errors" "" "$ending: camera $camera's file decodes cleanly"
    frames=$(ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=nb_read_frames -of csv=p=0 "$file")
    # Frames are laid on the clock at 20 per second and the clips tick at
    # 20 fps, so a file holds about one frame per traced tick; a file cut
    # off at the end would hold none of them.
    ((frames >= before[camera] - 2)) &&
      e2e_pass "$ending: camera $camera has $frames frames for ${before[camera]} ticks recorded" ||
      e2e_fail "$ending: camera $camera has $frames frames, ${before[camera]} ticks were recorded before the end"
  done
done

# --- A second signal during a long finish ----------------------------------
# Putting each file's regular copy in place is made to take 4 s. The first
# SIGTERM hides the window at once and hands the files over to be finished;
# a second one during the finish cuts nothing short (one line says why the
# program is still there); the program ends once both files are whole.
preload=$ORVANTA_BUILD/tests/liborvanta-slow-rename.so
[[ -f $preload ]] || e2e_die "no rename-slowing library at $preload"
run=$scratch/long-finish
LD_PRELOAD=$preload ORVANTA_SLOW_RENAME_S=4 "$replay" --realtime --show --workdir "$run" \
  --trace "$run.trace" --press record@2 "$scratch/a.mp4" "$scratch/b.mp4" >"$run.out" 2>"$run.err" &
E2E_APP_PID=$!
e2e_wait 30 recorded_a_second "$run.trace" || e2e_fail "long finish: the recording never got going"
e2e_wait_window >/dev/null || e2e_die "no replay window: $(cat "$run.err")"
before=("$(recording_lines "$run.trace" 0)" "$(recording_lines "$run.trace" 1)")
window_gone() { [[ -z $(e2e_find_windows) ]]; }
copy_in_progress() { compgen -G "$1/.*.partial" >/dev/null; }
kill -s TERM "$E2E_APP_PID"
e2e_wait 5 window_gone && e2e_pass "long finish: the window went at once" ||
  e2e_fail "long finish: the window stayed after SIGTERM"
e2e_wait 20 copy_in_progress "$run/records" ||
  e2e_fail "long finish: no copy was being put in place"
kill -s TERM "$E2E_APP_PID"
told_why() { grep -q "Finishing video files" "$1"; }
e2e_wait 10 told_why "$run.out" && ! e2e_app_ended &&
  e2e_pass "long finish: a second SIGTERM did not end the finish" ||
  e2e_fail "long finish: the second SIGTERM was not answered by waiting on"
e2e_wait_exit 60 || e2e_die "long finish: the program did not end"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "long finish: exit status"
e2e_expect_eq "$(cat "$run.out")" "Finishing video files, closing when done" "long finish: lines"
for camera in 0 1; do
  file=$run/records/cam$((camera + 1))record$((camera + 1)).mp4
  if [[ ! -f $file ]]; then
    e2e_fail "long finish: no file for camera $camera"
    continue
  fi
  # A finish cut short would leave the fragmented file the recording wrote.
  fragments=$(ffprobe -v trace "$file" 2>&1 | grep -c "type:'moof'")
  e2e_expect_eq "$fragments" 0 "long finish: camera $camera's file is a whole regular MP4"
  errors=$(ffmpeg -v error -i "$file" -f null - 2>&1)
  e2e_expect_eq "$errors" "" "long finish: camera $camera's file decodes cleanly"
  frames=$(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=nb_read_frames -of csv=p=0 "$file")
  ((frames >= before[camera] - 2)) &&
    e2e_pass "long finish: camera $camera has $frames frames for ${before[camera]} ticks recorded" ||
    e2e_fail "long finish: camera $camera has $frames frames, ${before[camera]} ticks were recorded"
done
e2e_expect_eq "$(find "$run/records" -name '.*' | wc -l)" 0 "long finish: no temporary left"

e2e_finish
