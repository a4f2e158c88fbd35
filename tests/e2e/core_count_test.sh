#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The program's threads don't follow the machine's core count: two fake
# cameras shown, recorded and watched for motion, once with the program
# pinned to one core and once on every core, give the same threads. A
# library pool of one thread per core (OpenCV's, Qt's image conversions)
# would add a thread per core on the second run. On a machine of one or two
# cores both runs are alike anyway; the check bites on a many-core one.

# Predicates are called through e2e_wait.
# shellcheck disable=SC2119,SC2317
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=fake_cameras.sh
source "$(dirname "${BASH_SOURCE[0]}")/fake_cameras.sh"
e2e_require ffmpeg ffprobe taskset
trap e2e_cleanup EXIT

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317) MOTION=(300 275)
e2e_start_xvfb
scratch=$(e2e_tempdir)
fake_cameras_init "$scratch"
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=640x480" -frames:v 1 -q:v 3 "$scratch/picture.jpg"
fake_bus usb1 60000000
fake_camera 1 c83228 picture="$scratch/picture.jpg" 'card="Integrated Camera"' bus=usb1 bus_info=usb-0000:00:14.0-5
fake_camera 2 2850c8 picture="$scratch/picture.jpg" 'card="USB Camera"' bus=usb1 bus_info=usb-0000:00:14.0-6
fake_nodes 1 0 1
fake_nodes 2 2 3

# Threads that have run so far by name, one "COUNT NAME" a line.
thread_names() { cat /proc/"$E2E_APP_PID"/task/*/comm 2>/dev/null | sort | uniq -c; }
files_made() { [[ $(find "$dir/records" -name '*.mp4' 2>/dev/null | wc -l) -ge 2 ]]; }

# threads_while_busy FILE [PREFIX...]: the program (under PREFIX) with both
# cameras recorded, then watched for motion; its threads go to FILE.
threads_while_busy() {
  local out=$1
  shift
  dir=$(e2e_workdir)
  e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}" "$@"
  win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
  e2e_click "$win" "${ADD[@]}"
  sleep 1
  e2e_click "$win" "${ADD[@]}"
  sleep 1
  e2e_click "$win" "${RECORD[@]}"
  # Long enough for every stage to have run many frames: a pool starts its
  # threads at its first split call and keeps them.
  sleep 4
  e2e_click "$win" "${STOP[@]}"
  e2e_wait 20 files_made || e2e_fail "the recordings were not made: $(cat "$dir/stdout.txt")"
  # Then the detector on both cameras (a still picture: it starts nothing).
  e2e_click "$win" "${MOTION[@]}"
  sleep 3
  thread_names >"$out"
  e2e_close_request "$win"
  e2e_wait_exit 30 || e2e_die "the program did not end on the close request"
  [[ -s "$dir/stderr.txt" ]] && e2e_fail "standard error: $(cat "$dir/stderr.txt")"
  [[ -s "$dir/stdout.txt" ]] && e2e_fail "standard output: $(cat "$dir/stdout.txt")"
  local file frames
  for file in "$dir"/records/*.mp4; do
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
      -of csv=p=0 "$file")
    ((frames > 0)) || e2e_fail "$file decodes to no frame"
  done
}

threads_while_busy "$scratch/one-core" taskset -c 0
threads_while_busy "$scratch/all-cores"
e2e_log "pinned to one core: $(tr -s ' \n' ' ' <"$scratch/one-core")"
e2e_log "on all $(nproc) cores: $(tr -s ' \n' ' ' <"$scratch/all-cores")"
e2e_expect_eq "$(cat "$scratch/all-cores")" "$(cat "$scratch/one-core")" \
  "the same threads on one core and on $(nproc)"
e2e_finish
