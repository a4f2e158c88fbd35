#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on an X server at a display scale of 2 (QT_SCALE_FACTOR=2,
# as on most laptops sold now and on a 4K monitor): the window covers
# 1320 x 720 screen pixels, and a 640 x 480 fake camera sending a
# checkerboard of single pixels shows in its view's 640 x 480 screen pixels
# as sent, not as a 320 x 240 picture stretched into 2 x 2 blocks of one
# colour. At scale 1 the same camera fills 320 x 240 as before.

# "check && e2e_pass || e2e_fail" is safe here: e2e_pass never fails. The
# predicate is called through e2e_wait.
# shellcheck disable=SC2015,SC2119,SC2317
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg

e2e_start_xvfb
scratch=$(e2e_tempdir)
# Black and white in turn at every pixel; no chroma subsampling, so the
# decoded picture keeps its single-pixel detail.
ffmpeg -loglevel error -y -f lavfi \
  -i "nullsrc=s=640x480,geq=lum='mod(X+Y\,2)*255':cb=128:cr=128,format=yuvj444p" \
  -frames:v 1 -q:v 1 "$scratch/checker.jpg" || e2e_die "ffmpeg could not make the picture"
fake_cameras_init "$(e2e_tempdir)"
fake_camera 1 808080 picture="$scratch/checker.jpg"
fake_nodes 1 0 1

# "FLAT CONTRAST" of a screenshot: the share of its aligned 2 x 2 blocks
# whose four pixels are one colour, and the mean difference between
# neighbouring pixels of a row (0-255).
blocks_of() {
  local shot=$1 width height
  read -r width height < <(identify -format '%w %h\n' "$shot") || return 1
  convert "$shot" -depth 8 rgb:- | python3 -c '
import sys
w, h = map(int, sys.argv[1:3])
data = sys.stdin.buffer.read()
def px(x, y):
    i = 3 * (y * w + x)
    return data[i:i + 3]
flat = blocks = 0
for y in range(0, h - 1, 2):
    for x in range(0, w - 1, 2):
        blocks += 1
        p = px(x, y)
        flat += p == px(x + 1, y) == px(x, y + 1) == px(x + 1, y + 1)
steps = [abs(data[3 * (y * w + x)] - data[3 * (y * w + x + 1)])
         for y in range(0, h, 7) for x in range(w - 1)]
print(f"{flat / blocks:.3f} {sum(steps) / len(steps):.0f}")' "$width" "$height"
}

for scale in 1 2; do
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env QT_SCALE_FACTOR=$scale "${FAKE_CAMERAS_ENV[@]}"
  win=$(e2e_wait_window) || e2e_die "scale $scale: no window: $(cat "$dir/stderr.txt")"
  e2e_expect_eq "$(e2e_geometry "$win")" "$((660 * scale))x$((360 * scale))" \
    "scale $scale: the window in screen pixels"
  # Add camera, at (505, 275) in the window's units.
  e2e_click "$win" $((505 * scale)) $((275 * scale))
  # The view, at (5, 5) in the window's units, once it shows the camera.
  shot=$scratch/view$scale.png
  shows_camera() {
    e2e_capture "$win" $((5 * scale)) $((5 * scale)) $((320 * scale)) $((240 * scale)) "$shot" &&
      [[ $(convert "$shot" -format '%[fx:int(255*mean)]' info:) -gt 60 ]]
  }
  e2e_wait "$E2E_TIMEOUT_S" shows_camera || e2e_fail "scale $scale: the view never showed the camera"
  read -r flat contrast < <(blocks_of "$shot")
  if ((scale == 2)); then
    [[ $flat == 0.000 ]] && ((contrast > 200)) &&
      e2e_pass "scale 2: every pixel of the camera on the screen (flat 2x2 blocks $flat, contrast $contrast)" ||
      e2e_fail "scale 2: the view is not at the screen's resolution (flat 2x2 blocks $flat, contrast $contrast)"
  else
    # 640 x 480 scaled to 320 x 240 with resize's default interpolation
    # averages each pair of pixels: an even grey.
    [[ $flat == 1.000 ]] && ((contrast < 10)) &&
      e2e_pass "scale 1: the camera squeezed to 320 x 240 as before (grey, contrast $contrast)" ||
      e2e_fail "scale 1: unexpected view (flat 2x2 blocks $flat, contrast $contrast)"
  fi
  kill -TERM "$E2E_APP_PID"
  e2e_wait_exit || e2e_die "scale $scale: the program did not end"
  e2e_expect_eq "$(cat "$dir/stderr.txt")" "" "scale $scale: nothing on standard error"
  e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "scale $scale: no line"
done

e2e_finish
