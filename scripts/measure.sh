#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The performance figures of docs/performance.md: event-loop time per camera-frame with
# the background writer against encoding on the event-loop thread; cameras of
# different rates side by side; two 1080p cameras at 30 fps in real time, each
# camera's frames taken against those it delivered; and the writer's own
# figures (our writer against OpenCV's VideoWriter on the same 1080p frames:
# time per frame, PSNR, size; the per-fragment flush and fdatasync; what
# finishing a long recording costs); and what ending a long two-camera 1080p
# recording costs the event loop (the STOP press, the motion-stop tick), with
# the time until both files are finished, side by side and one after the
# other; and the CPU of two cameras on two cores against all cores
# (scripts/measure_cores.sh). Not part of the test run (about 8 min, plus about 3 min for a
# 10-minute finish and about 25 min for the endings of 10-minute two-camera
# recordings; twice the camera runs with a baseline).
#
#   scripts/measure.sh [SECONDS] [BASELINE_REPLAY]
#   FINISH_SECONDS=600 (default)     length of the recording whose finish is timed
#
# SECONDS is the length of the clips (default 20). BASELINE_REPLAY, an
# orvanta-replay built from an older commit, runs the camera measurements
# too, so both builds are measured in one sitting on one machine.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
baseline=${2:-}
replay=$PWD/build/orvanta-replay
bench=$PWD/build/bench/orvanta-bench
finish_seconds=${FINISH_SECONDS:-600}
[[ -x $replay ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }
cmake --build build --target orvanta-bench >/dev/null ||
  { echo "could not build orvanta-bench (needs libbenchmark-dev)" >&2; exit 1; }
[[ -z $baseline || -x $baseline ]] || { echo "no baseline replay at $baseline" >&2; exit 1; }
work=$(mktemp -d /tmp/orvanta-measure.XXXXXX)
walkers=/usr/share/doc/opencv-doc/examples/data/vtest.avi
[[ -f $walkers ]] || { echo "needs $walkers (package opencv-doc)" >&2; exit 1; }

echo "clips: 1920x1080 at 30 fps, $seconds s, in $work" >&2
ffmpeg -v error -y -i "$walkers" -vf "scale=1920:1080,fps=30" -t "$seconds" \
  -c:v mpeg4 -q:v 2 "$work/walkers.mp4"
ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t" \
  -t "$seconds" -c:v mpeg4 -q:v 2 "$work/noisy.mp4"
# Two cameras of different speeds, 640x480.
ffmpeg -v error -y -i "$walkers" -vf "scale=640:480,fps=10" -t "$seconds" \
  -c:v mpeg4 -q:v 2 "$work/slow10.mp4"
ffmpeg -v error -y -i "$walkers" -vf "scale=640:480,fps=30" -t "$seconds" \
  -c:v mpeg4 -q:v 2 "$work/fast30.mp4"

# One realtime run with recording and motion detection on; prints its JSON.
run() { # name writer-option videos...
  local name=$1 writer=$2
  shift 2
  "$replay" --realtime --bench ${writer:+"$writer"} --workdir "$work/$name" --trace "$work/$name.trace" \
    --press motion@1 --press record@2 "$@" 2>/dev/null | tail -1 >"$work/$name.json"
}
for source in walkers noisy; do
  run "$source-background" "" "$work/$source.mp4"
  run "$source-same-thread" --sync-writer "$work/$source.mp4"
done
run two-cameras "" "$work/walkers.mp4" "$work/noisy.mp4"

# Camera runs, with this build and the baseline: plain viewing of a 10 fps
# and a 30 fps camera; then recording and motion on two 1080p cameras.
camera_run() { # binary build-name name options-and-videos...
  local binary=$1 build=$2 name=$3
  shift 3
  "$binary" --realtime --bench --workdir "$work/$build-$name" "$@" 2>/dev/null |
    tail -1 >"$work/$build-$name.json"
}
builds=(current)
[[ -n $baseline ]] && builds+=(baseline)
for build in "${builds[@]}"; do
  binary=$replay
  [[ $build == baseline ]] && binary=$baseline
  camera_run "$binary" "$build" rates "$work/slow10.mp4" "$work/fast30.mp4"
  camera_run "$binary" "$build" walkers-walkers --press motion@1 --press record@2 \
    "$work/walkers.mp4" "$work/walkers.mp4"
  camera_run "$binary" "$build" walkers-noisy --press motion@1 --press record@2 \
    "$work/walkers.mp4" "$work/noisy.mp4"
done

python3 - "$work" <<'PY'
import json, os, subprocess, sys
work = sys.argv[1]
def load(name):
    return json.load(open(os.path.join(work, name + ".json")))
def med(d, key):
    return d[key]["median"] or 0.0
print("| source | writer | display | record | motion | display + record + motion | encode (worker or caller) |")
print("|---|---|---|---|---|---|---|")
for source in ("walkers", "noisy"):
    runs = {w: load(f"{source}-{w}") for w in ("background", "same-thread")}
    for writer, d in runs.items():
        print(f"| {source} | {writer} | {med(d,'display_ms'):.2f} ms | {med(d,'record_ms'):.2f} ms | "
              f"{med(d,'motion_ms'):.2f} ms | {med(d,'stages_ms'):.2f} ms | {med(d,'encode_ms'):.2f} ms |")
    ratio = med(runs["background"], "stages_ms") / med(runs["same-thread"], "stages_ms")
    rec = med(runs["background"], "record_ms") / med(runs["same-thread"], "record_ms")
    print(f"| {source} | background / same-thread | | {rec:.2f} | | {ratio:.2f} | |")
d = load("two-cameras")
print()
print(f"two cameras (walkers + noisy, 1920x1080 at 30 fps, realtime, recording and motion on): "
      f"{d['ticks']} ticks in {d['seconds']:.2f} s = {d['ticks'] / d['seconds']:.1f} ticks/s")
for i, cam in enumerate(d["cameras"]):
    print(f"  camera {i}: {cam['frames']} frames delivered, {cam['dropped']} dropped "
          f"({cam['frames'] / d['seconds']:.1f} per second)")
print()
print("| run | build | ticks/s | camera 0 frames taken | camera 1 frames taken | shown frame: most newer ones, age p95 |")
print("|---|---|---|---|---|---|")
for run in ("rates", "walkers-walkers", "walkers-noisy"):
    for build in ("current", "baseline"):
        path = os.path.join(work, f"{build}-{run}.json")
        if not os.path.exists(path):
            continue
        d = json.load(open(path))
        cells = []
        for cam in d["cameras"]:
            made = cam["frames"] + cam["dropped"]  # every frame the camera produced
            taken = cam.get("taken", cam["frames"])  # reading in the tick took all it read
            cells.append(f"{taken} of {made} ({100.0 * taken / made:.1f} %)" if made else "-")
        age = d.get("frame_age_ms")
        age_text = (f"{d['most_frames_behind']}, {age['p95']:.1f} ms"
                    if age and age["count"] else "-")
        print(f"| {run} | {build} | {d['ticks'] / d['seconds']:.1f} | {cells[0]} | {cells[1]} | {age_text} |")
records = os.path.join(work, "two-cameras", "records")
for name in sorted(os.listdir(records)):
    frames = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                             os.path.join(records, name)], capture_output=True, text=True).stdout.strip()
    print(f"  {name}: {frames} frames at 20 fps = {int(frames or 0) / 20:.2f} s of video")
PY

# The writer on its own: the same 1080p frames through ours and OpenCV's,
# medians of 3 interleaved repetitions; then one finish of a long recording.
echo
"$bench" --benchmark_filter='writers/' --benchmark_repetitions=3 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  2>/dev/null | sed -n '/^Our writer/,$p'
"$bench" --benchmark_filter='finish/walkers' --finish-seconds="$finish_seconds" \
  --benchmark_out="$work/finish.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$work/finish.json" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    _, source, size = run["name"].split("/")[:3]
    print(f"finishing a {run['seconds']:.0f} s recording ({source}, {size}, "
          f"{run['file_MB']:.0f} MB): {run['real_time'] / 1000:.2f} s "
          f"(drain, last fragment, rewrite into a regular MP4, fdatasync, rename)")
PY

# Ending a two-camera 1080p recording as long as the finish above: the event
# loop's share, and the finish behind it.
cmake --build build --target orvanta-finish-bench >/dev/null ||
  { echo "could not build orvanta-finish-bench" >&2; exit 1; }
minutes=$(((finish_seconds + 59) / 60))
build/bench/orvanta-finish-bench --minutes="$minutes" --benchmark_filter="/${minutes}min" \
  --benchmark_out="$work/ending.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$work/ending.json" <<'PY'
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    name = run["name"].split("/iterations")[0]
    figures = {k: v for k, v in run.items() if k.endswith("_ms") or k == "file_MB"}
    print(name + ": " + ", ".join(f"{k} {v:.1f}" for k, v in figures.items()))
PY

# The core count: two fake cameras recorded by the real program pinned to two
# cores, then on every core, at 640x480 and at 1080p.
echo
scripts/measure_cores.sh "$seconds" 2>/dev/null
SIZE=1920x1080 scripts/measure_cores.sh "$seconds" 2>/dev/null
