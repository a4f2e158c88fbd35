#!/usr/bin/env bash
# Ending the program by signal during a two-camera recording: SIGINT (Ctrl+C),
# SIGTERM and SIGHUP take the close path, so every file is finished, decodes
# to its end, and holds the frames recorded before the signal.
set -u

build=${ORVANTA_BUILD:-$(cd "$(dirname "$0")/../.." && pwd)/build}
replay=$build/orvanta-replay
[[ -x $replay ]] || { echo "FAIL: $replay not built"; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Two 20 s clips, served in real time: the run is still recording when the
# signal comes.
ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=20 -t 20 -c:v mpeg4 -q:v 5 a.mp4 &&
  ffmpeg -v error -y -f lavfi -i testsrc=size=256x192:rate=20 -t 20 -c:v mpeg4 -q:v 5 b.mp4 ||
  { echo "FAIL: ffmpeg"; exit 1; }

# Lines of the trace in which camera $2 was recording.
recording_lines() { awk -v cam="$2" '$2 == cam && $4 == "1"' "$1" | wc -l; }

for signal in INT TERM HUP; do
  run=$scratch/$signal
  "$replay" --realtime --workdir "$run" --trace "$run.trace" --press record@2 a.mp4 b.mp4 \
    >"$run.out" 2>"$run.err" &
  pid=$!
  # Wait (at most 30 s) until both cameras have recorded for about a second.
  for _ in $(seq 300); do
    [[ -f $run.trace ]] && (($(recording_lines "$run.trace" 1) >= 20)) && break
    sleep 0.1
  done
  before0=$(recording_lines "$run.trace" 0)
  before1=$(recording_lines "$run.trace" 1)
  kill -s "$signal" "$pid"
  wait "$pid"
  status=$?
  [[ $status -eq 0 ]] || fail "SIG$signal: exit status $status ($(cat "$run.err"))"
  ((before1 >= 20)) || fail "SIG$signal: the recording never got going"

  for camera in 0 1; do
    file=$(ls "$run"/records/cam$((camera + 1))record*.mp4 2>/dev/null | head -1)
    if [[ -z $file ]]; then
      fail "SIG$signal: no file for camera $camera"
      continue
    fi
    errors=$(ffmpeg -v error -i "$file" -f null - 2>&1)
    [[ -z $errors ]] || fail "SIG$signal: $file does not decode cleanly: $errors"
    frames=$(ffprobe -v error -select_streams v:0 -count_frames \
      -show_entries stream=nb_read_frames -of csv=p=0 "$file")
    before=$before0
    ((camera == 1)) && before=$before1
    # Frames are laid on the clock (20 per second) and ticks follow the
    # clips' 20 fps, so the file holds about one frame per traced tick; a
    # file cut off at the signal would hold none of them.
    ((frames >= before - 2)) ||
      fail "SIG$signal: camera $camera has $frames frames, $before ticks were recorded before the signal"
  done
done

if ((failures > 0)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "signals: every file finished for SIGINT, SIGTERM and SIGHUP"
