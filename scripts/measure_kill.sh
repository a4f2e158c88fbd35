#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What `kill -9` costs a recording: the real application through the replay
# tool, two cameras in real time, killed at random moments of a recording;
# each file's frames (decoded by FFmpeg) against the ticks that handed it a
# frame (the tool's trace). Prints every run and the most frames lost. Not
# part of the test run (about 3 min for 30 runs).
#
#   scripts/measure_kill.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-30}
replay=$PWD/build/orvanta-replay
[[ -x $replay ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
work=$(mktemp -d /tmp/orvanta-kill.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=20 -t 12 -c:v mpeg4 -q:v 3 a.mp4
ffmpeg -v error -y -f lavfi -i "testsrc=size=640x480:rate=20,noise=alls=30:allf=t" -t 12 \
  -c:v mpeg4 -q:v 3 b.mp4
frames_in() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1" 2>/dev/null || echo 0
}
recorded_ticks() { if [[ -f $1 ]]; then awk -v cam="$2" '$2 == cam && $4 == 1' "$1" | wc -l; else echo 0; fi; }

worst=0
for ((run = 1; run <= runs; run++)); do
  rm -rf wd trace
  "$replay" --realtime --workdir wd --press record@2 --trace trace a.mp4 b.mp4 >/dev/null 2>&1 &
  pid=$!
  # A moment from 0.05 s to 8 s into the recording.
  wanted=$((1 + RANDOM % 160))
  while (($(recorded_ticks trace 0) < wanted)); do sleep 0.01; done
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  line="run $run: killed after $wanted ticks:"
  for camera in 0 1; do
    file=wd/records/cam$((camera + 1))record$((camera + 1)).mp4
    traced=$(recorded_ticks trace "$camera")
    frames=0
    [[ -f $file ]] && frames=$(frames_in "$file")
    lost=$((traced - ${frames:-0}))
    ((lost > worst)) && worst=$lost
    line+=" cam$((camera + 1)) $frames of $traced (lost $lost)"
  done
  echo "$line"
done
echo "most frames lost in $runs runs: $worst ($(awk -v f="$worst" 'BEGIN { printf "%.2f", f / 20 }') s at 20 fps)"
