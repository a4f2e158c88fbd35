#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Motion soak: one camera left on with motion detection for a long time, in
# simulated time through orvanta-replay. The camera's clip shows a box that
# walks in for 0.3 s every 2.5 s, so every burst starts a recording and the
# quiet after it stops it: RECORDINGS bursts give that many recordings in
# one run, and records grows to that many files as it would over weeks.
#
#   scripts/motion_soak.sh [RECORDINGS]   (default 2000, about 10 minutes)
#
# Checks, and exits 1 if one fails:
# - at least RECORDINGS recordings were made, and every file decodes without
#   a decoder message, with exactly the frames its trace says: one per tick
#   it was recording, and one more for the tick that stopped it;
# - with 1000 or more recordings: the start cost stays flat (the median of
#   the last hundred starts' event-loop time without the writers' open(),
#   from --start-times, within 2 ms of the first hundred's; the whole start
#   is printed), and memory stays flat (the peak resident memory of the last
#   tenth of the run within 5 % of the second tenth's).
# The short form (CTest's e2e.motion_soak_test, 120 recordings) prints the
# same figures but leaves timing and memory unjudged.
set -euo pipefail
cd "$(dirname "$0")/.."
recordings=${1:-2000}
build=${ORVANTA_BUILD:-build}
replay=$build/orvanta-replay
[[ -x $replay ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
period_s=2.5

work=$(mktemp -d /tmp/orvanta-motion-soak.XXXXXX)
pid=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  [[ -z ${SOAK_KEEP:-} ]] && rm -rf "$work"
  return 0
}
trap cleanup EXIT
echo "motion soak: $recordings bursts in $work" >&2

# The clip: a grey scene and a 50 x 50 white box that walks across it during
# the first 0.3 s of every 2.5 s, and one period more so the last burst's
# recording ends inside the clip.
seconds=$(python3 -c "print(($recordings + 1) * $period_s)")
ffmpeg -v error -y -f lavfi -i "color=c=gray:s=160x120:r=20:d=$seconds" \
  -f lavfi -i "color=c=white:s=50x50:r=20:d=$seconds" \
  -filter_complex "[0][1]overlay=x='mod(t*300,110)':y=35:enable='lt(mod(t,$period_s),0.3)'" \
  -c:v mpeg4 -q:v 5 "$work/bursts.mp4"

"$replay" --workdir "$work/run" --trace "$work/trace.txt" --start-times "$work/starts.txt" \
  --press motion@1 "$work/bursts.mp4" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!
samples="$work/samples.txt"
: >"$samples"
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [[ -n $rss ]] && echo "$rss" >>"$samples"
  sleep 0.5
done
status=0
wait "$pid" || status=$?
pid=

python3 - "$work" "$status" "$recordings" <<'PY'
import glob, os, re, statistics, subprocess, sys
work, status, wanted = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
failures = []

# The recordings as the trace shows them: runs of ticks recording.
runs, current, before = [], 0, 0
for line in open(os.path.join(work, "trace.txt")):
    tick, camera, motion, recording = line.split()
    recording = int(recording)
    current += recording
    if before and not recording:
        runs.append(current)
        current = 0
    before = recording
if current:
    failures.append("the run ended while recording")

files = sorted(glob.glob(os.path.join(work, "run", "records", "*.mp4")),
               key=lambda f: int(re.search(r"\d+", os.path.basename(f)).group()))
bad = []
for path, ticks in zip(files, runs):
    probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                           capture_output=True, text=True)
    frames = probe.stdout.strip()
    if probe.stderr or frames != str(ticks + 1):
        bad.append(f"{os.path.basename(path)}: {frames or 'no'} frames, trace says {ticks + 1}"
                   + (f" ({probe.stderr.strip()})" if probe.stderr else ""))
print(f"exit status {status}; {len(runs)} recordings in the trace, {len(files)} files, "
      f"{len(bad)} that do not decode to their traced frames")
for line in bad[:10]:
    print("  " + line)
if status != 0:
    failures.append(f"exit status {status}")
if len(files) < wanted or len(files) != len(runs):
    failures.append(f"{len(files)} files for {len(runs)} recordings, {wanted} wanted")
if bad:
    failures.append(f"{len(bad)} files wrong")
lines = open(os.path.join(work, "stdout.txt")).read().strip()
if lines:
    failures.append("the program printed: " + lines.splitlines()[0])

starts = [tuple(map(float, l.split()[1:3])) for l in open(os.path.join(work, "starts.txt"))
          if l.strip()]
window = min(100, max(1, len(starts) // 10))
def median(rows, column):
    return statistics.median(r[column] for r in rows) if rows else 0
# The naming's part: the start less the writers' open() (the new file's
# creation and first syncs, the writer's own work).
naming = [(whole - opening, opening) for whole, opening in starts]
first, last = median(naming[:window], 0), median(naming[-window:], 0)
print(f"{len(starts)} starts; event loop per start, median of the first {window} / the last "
      f"{window}: whole {median(starts[:window], 0):.2f} / {median(starts[-window:], 0):.2f} ms, "
      f"of which the writers' open() {median(starts[:window], 1):.2f} / "
      f"{median(starts[-window:], 1):.2f} ms, the rest (naming, detector) "
      f"{first:.2f} / {last:.2f} ms; largest start {max((s[0] for s in starts), default=0):.2f} ms")

rss = [int(l) for l in open(os.path.join(work, "samples.txt")) if l.strip()][:-1]
tenths = [rss[i * len(rss) // 10:(i + 1) * len(rss) // 10] for i in range(10)]
peaks = [max(t) / 1024 for t in tenths if t]
if peaks:
    base = peaks[1] if len(peaks) > 1 else peaks[0]
    drift = 100 * (peaks[-1] - base) / base
    print("peak resident memory per tenth of the run (MiB): "
          + " ".join(f"{p:.1f}" for p in peaks) + f"; last against second tenth {drift:+.1f} %")
if wanted >= 1000:
    if last > first + 2:
        failures.append(f"start cost grew: {first:.2f} -> {last:.2f} ms")
    if peaks and drift > 5:
        failures.append(f"memory grew {drift:+.1f} %")
print("motion soak:", "passed" if not failures else "FAILED: " + "; ".join(failures))
sys.exit(0 if not failures else 1)
PY
