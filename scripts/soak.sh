#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Soak: two cameras for many ticks with recording and motion detection toggled
# every few hundred ticks, run through orvanta-replay. Reports resident memory
# and open file descriptors over the run, decodes every file it wrote, and
# checks that no file name was used twice.
#
#   scripts/soak.sh [TICKS]        (default 50000; not part of the test run)
#   SOAK_SIZE=1920x1080 scripts/soak.sh 20000    (frame size, default 320x240)
set -euo pipefail
cd "$(dirname "$0")/.."
ticks=${1:-50000}
size=${SOAK_SIZE:-320x240}
replay=build/orvanta-replay
[[ -x $replay ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-soak.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true' EXIT
echo "soak: $ticks ticks of two $size cameras in $work" >&2

# Two clips of exactly $ticks frames; testsrc2 always moves, so motion
# detection keeps finding motion while it is on.
seconds=$(( (ticks + 19) / 20 ))
for i in 0 1; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=$size:rate=20" -t "$seconds" \
    -c:v mpeg4 -q:v 20 "$work/cam$i.mp4"
done

# A 1200-tick cycle: motion on, stop (motion restarts it), motion off,
# record by hand, stop.
presses=()
for (( base = 0; base + 1200 <= ticks; base += 1200 )); do
  presses+=(--press "motion@$((base + 1))" --press "stop@$((base + 300))"
            --press "motion@$((base + 600))" --press "record@$((base + 700))"
            --press "stop@$((base + 1000))")
done

"$replay" --workdir "$work/run" --trace "$work/trace.txt" "${presses[@]}" \
  "$work/cam0.mp4" "$work/cam1.mp4" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!

samples="$work/samples.txt"
: >"$samples"
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l || true)
  [[ -n $rss ]] && echo "$rss $fds" >>"$samples"
  sleep 1
done
wait "$pid"
status=$?

# Memory swings as recordings open and close (each open file has its frame
# buffers), so flatness is judged on the peak of each tenth of the run: a
# leak makes the peaks climb.
python3 - "$samples" <<'PY'
import sys
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
rows = rows[:-1] or rows  # the last sample may catch the process tearing down
tenths = [rows[i * len(rows) // 10:(i + 1) * len(rows) // 10] for i in range(10)]
peaks = [max(r[0] for r in t) / 1024 for t in tenths if t]
fds = [r[1] for t in tenths[1:] for r in t] or [r[1] for r in rows]
print(f"samples: {len(rows)}")
print("peak resident memory per tenth of the run (MiB): " + " ".join(f"{p:.1f}" for p in peaks))
base = peaks[1] if len(peaks) > 1 else peaks[0]
print(f"peak drift from the second tenth to the last: {100 * (peaks[-1] - base) / base:+.1f} %, "
      f"largest peak {100 * (max(peaks[1:] or peaks) - base) / base:+.1f} %")
print(f"open file descriptors after the first tenth: min {min(fds)}, max {max(fds)}")
PY

# Every file must decode cleanly, and together a camera's files must hold at
# least one frame for every tick the trace shows it recording: a file lost
# or overwritten would leave that camera short.
python3 - "$work" "$status" <<'PY'
import glob, os, subprocess, sys
work, status = sys.argv[1], int(sys.argv[2])
recording_ticks = {0: 0, 1: 0}
for line in open(os.path.join(work, "trace.txt")):
    tick, camera, motion, recording = line.split()
    recording_ticks[int(camera)] += recording == "1"
frames = {0: 0, 1: 0}
bad = []
files = sorted(glob.glob(os.path.join(work, "run", "records", "*.mp4")))
for f in files:
    errors = subprocess.run(["ffmpeg", "-v", "error", "-i", f, "-f", "null", "-"],
                            capture_output=True, text=True).stderr
    count = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", f],
                           capture_output=True, text=True).stdout.strip()
    if errors or not count.isdigit():
        bad.append(f)
        continue
    frames[0 if os.path.basename(f).startswith("cam1") else 1] += int(count)
pairs = sum(os.path.basename(f).startswith("cam1") for f in files)
print(f"exit status {status}; files {len(files)} ({pairs} recordings), undecodable {len(bad)}")
for camera in (0, 1):
    print(f"camera {camera}: {recording_ticks[camera]} ticks recording, {frames[camera]} frames in its files")
ok = (status == 0 and not bad and len(files) == 2 * pairs
      and all(frames[c] >= recording_ticks[c] for c in (0, 1)))
print("soak:", "passed" if ok else "FAILED")
sys.exit(0 if ok else 1)
PY
