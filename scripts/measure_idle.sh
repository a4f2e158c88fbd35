#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How often the program wakes up: the real program in a private Xvfb, first
# with no camera, then with two fake V4L2 cameras open (tests/fakev4l2), each
# for SECONDS. A wake-up is a thread going to sleep and being woken (its
# voluntary context switches in /proc/PID/task/*/status), summed over every
# thread, and for the event-loop thread alone. Not part of the test run.
#
#   scripts/measure_idle.sh [SECONDS] [PROGRAM]   (default 10 s, build/orvanta)
# Helpers with optional arguments are called without them.
# shellcheck disable=SC2119
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
export ORVANTA_BUILD=$PWD/build ORVANTA_SOURCE=$PWD
# shellcheck source=tests/e2e/lib.sh
source tests/e2e/lib.sh
# shellcheck source=tests/e2e/fake_cameras.sh
source tests/e2e/fake_cameras.sh
# shellcheck disable=SC2034 # read by lib.sh
E2E_PROGRAM=$(readlink -f "${2:-build/orvanta}")

# Times the program's threads went to sleep and were woken so far
# (voluntary context switches; the involuntary ones count the machine's other
# load, not the program): all threads, then the event-loop thread alone.
switches() {
  cat /proc/"$E2E_APP_PID"/task/*/status 2>/dev/null |
    awk '/^voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}
loop_switches() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$E2E_APP_PID/status"; }
# CPU time of the whole process so far, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$E2E_APP_PID/stat"; }
# measure WHAT: wake-ups per second and CPU over the next SECONDS.
measure() {
  local before after loop_before loop_after cpu_before cpu_after
  before=$(switches)
  loop_before=$(loop_switches)
  cpu_before=$(cpu_ticks)
  sleep "$seconds"
  after=$(switches)
  loop_after=$(loop_switches)
  cpu_after=$(cpu_ticks)
  awk -v what="$1" -v n=$((after - before)) -v loop=$((loop_after - loop_before)) -v s="$seconds" \
    -v cpu=$((cpu_after - cpu_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN {
      printf "%s: %d wake-ups in %d s, %.1f per second (event loop %.1f); CPU %.2f %% of a core\n",
        what, n, s, n / s, loop / s, 100 * cpu / hz / s }'
}

e2e_start_xvfb
fake_cameras_init "$(e2e_tempdir)"
fake_bus usb1 60000000
fake_camera 1 c83228 'card="Integrated Camera"' bus=usb1 bus_info=usb-0000:00:14.0-5
fake_camera 2 2850c8 'card="USB Camera"' bus=usb1 bus_info=usb-0000:00:14.0-6
fake_nodes 1 0 1
fake_nodes 2 2 3
dir=$(e2e_workdir)
e2e_start_app "$dir" "$dir" env "${FAKE_CAMERAS_ENV[@]}"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"
sleep 2 # start-up settles
measure "no camera"
for _ in 1 2; do
  e2e_click "$win" 505 275 # Add camera
  sleep 1
done
sleep 2
[[ -s "$dir/stdout.txt" ]] && e2e_die "adding the cameras printed: $(cat "$dir/stdout.txt")"
measure "two cameras"
e2e_close_request "$win"
e2e_wait_exit || e2e_die "the program did not end on the close request"
