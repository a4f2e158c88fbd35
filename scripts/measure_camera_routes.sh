#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What one camera costs the process through V4L2 and through PipeWire, on
# the same MJPG stream (640 x 480 at 30 fps, a frame of OpenCV's walkers
# clip as a quality-80-like JPEG): a fake V4L2 camera preloaded into the
# bench, then a fake PipeWire camera node in a private PipeWire desktop
# (tests/e2e/pipewire_session.sh). Each route runs ROUNDS times, the two
# taking turns, so load from elsewhere weighs on both alike. Not part of the
# test run (about 2 x ROUNDS x SECONDS).
#
#   scripts/measure_camera_routes.sh [SECONDS] [ROUNDS]    (default 20, 3)
# shellcheck source-path=SCRIPTDIR/..
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
seconds=${1:-20}
rounds=${2:-3}
export ORVANTA_BUILD=$PWD/build ORVANTA_SOURCE=$PWD
cmake --build build --target orvanta-camera-route-bench orvanta-fake-v4l2 \
  orvanta-fake-pipewire-camera orvanta-pattern >/dev/null || {
  echo "build first: scripts/build.sh" >&2
  exit 1
}
source tests/e2e/lib.sh
source tests/e2e/fake_cameras.sh
source tests/e2e/pipewire_session.sh
bench=$ORVANTA_BUILD/bench/orvanta-camera-route-bench

work=$(e2e_tempdir)
picture=$work/frame.jpg
walkers=/usr/share/doc/opencv-doc/examples/data/vtest.avi
if [[ -f $walkers ]]; then
  ffmpeg -v error -y -ss 2 -i "$walkers" -vf scale=640:480 -frames:v 1 -q:v 4 "$picture"
else
  "$ORVANTA_BUILD/tests/orvanta-pattern" make c83228 640x480 "$picture"
fi
echo "one camera, MJPG 640x480 at 30 fps, $(stat -c %s "$picture") bytes a frame, $seconds s a run" >&2

mkdir -p "$work/v4l2"
fake_cameras_init "$work/v4l2"
fake_camera 1 808080 "picture=$picture" formats=MJPG
fake_nodes 1 0 1

# The PipeWire desktop is started in a subshell of its own, after the V4L2
# runs' environment is fixed, so its XDG_* folders meet nothing else. Its
# own exit handler would remove the work folder; it is stopped here.
pw_route() {
  (
    pw_session_start "$work/pipewire-$1"
    cp "$picture" "$PW_SESSION_DIR/camera-1.jpg"
    pw_fake_camera 1 808080 mjpg
    "$bench" pipewire "$seconds"
    pw_session_cleanup
    trap - EXIT
  )
}

echo "route frames fps cpu_ms/frame cpu_%"
for ((round = 1; round <= rounds; round++)); do
  env "${FAKE_CAMERAS_ENV[@]}" "$bench" v4l2 "$seconds"
  pw_route "$round"
done
