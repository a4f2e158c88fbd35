#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the program's CPU does with the core count: the real program in a
# private Xvfb records two fake V4L2 cameras (tests/fakev4l2, MJPG of a
# detailed picture, 640x480 unless asked) for SECONDS, first pinned to two
# cores, then on every core of the machine. Prints the CPU seconds of each run, their ratio and
# the number of threads while recording. Not part of the test run.
#
#   scripts/measure_cores.sh [SECONDS] [PROGRAM]   (default 20 s, build/orvanta)
#   SIZE=1920x1080 (default 640x480)               the cameras' size
# Helpers with optional arguments are called without them.
# shellcheck disable=SC2119
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
size=${SIZE:-640x480}
export ORVANTA_BUILD=$PWD/build ORVANTA_SOURCE=$PWD
# shellcheck source=tests/e2e/lib.sh
source tests/e2e/lib.sh
# shellcheck source=tests/e2e/fake_cameras.sh
source tests/e2e/fake_cameras.sh
program=$(readlink -f "${2:-build/orvanta}")
cores=$(nproc)
((cores > 2)) || echo "only $cores cores: both runs measure the same" >&2

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$E2E_APP_PID/stat"; }
threads() { find "/proc/$E2E_APP_PID/task" -mindepth 1 -maxdepth 1 | wc -l; }

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
picture=$(e2e_tempdir)/picture.jpg
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size" -frames:v 1 -q:v 3 "$picture"
fake_bus usb1 400000000
fake_camera 1 c83228 picture="$picture" size="$size" 'card="Integrated Camera"' bus=usb1 bus_info=usb-0000:00:14.0-5
fake_camera 2 2850c8 picture="$picture" size="$size" 'card="USB Camera"' bus=usb1 bus_info=usb-0000:00:14.0-6
fake_nodes 1 0 1
fake_nodes 2 2 3

# run NAME [taskset CPUS]: CPU seconds over SECONDS of recording two cameras.
run() {
  local name=$1 dir win before after
  shift
  dir=$(e2e_workdir)
  # shellcheck disable=SC2034 # read by lib.sh
  E2E_PROGRAM=$program
  e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}" "$@"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
  for _ in 1 2; do
    e2e_click "$win" 505 275 # Add camera
    sleep 1
  done
  e2e_click "$win" 181 277 # REC
  sleep 3                  # the encoders settle
  before=$(cpu_ticks)
  sleep "$seconds"
  after=$(cpu_ticks)
  local count
  count=$(threads)
  e2e_click "$win" 181 317 # STOP
  e2e_close_request "$win"
  e2e_wait_exit || e2e_die "the program did not end on the close request"
  [[ -s "$dir/stderr.txt" ]] && e2e_die "$name: standard error: $(cat "$dir/stderr.txt")"
  awk -v name="$name" -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$count" \
    'BEGIN { printf "%s: %.2f CPU-s, %d threads\n", name, t / hz, n }' >&2
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f\n", t / hz }'
}
two=$(run "two cores" taskset -c 0,1)
all=$(run "all $cores cores")
awk -v two="$two" -v all="$all" -v s="$seconds" -v n="$cores" -v size="$size" 'BEGIN {
  printf "two %s MJPG cameras recorded for %d s: %.2f CPU-s on 2 cores, %.2f on %d; ratio %.2f\n",
    size, s, two, all, n, all / two }'
