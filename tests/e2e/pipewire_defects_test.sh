#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Bad input from the graph: two fake camera nodes that spoil some of their
# frames (one MJPG frame in 5 cut in half, one YUY2 buffer in 7 half its
# size). While both are recorded, every screenshot of each view shows its
# camera's picture whole, every frame of both files is the picture, no
# camera is reported lost, and nothing reaches standard error.

# shellcheck disable=SC2015,SC2317,SC2119
# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# shellcheck source-path=SCRIPTDIR source=pipewire_session.sh
source "$(dirname "${BASH_SOURCE[0]}")/pipewire_session.sh"

readonly ADD=(505 275) RECORD=(181 277) STOP=(181 317)
readonly VIEW_ORIGINS=("5 5" "335 5") VIEW_SIZE=(320 240)
readonly RECORD_S=5
PATTERN="$ORVANTA_BUILD/tests/orvanta-pattern"
[[ -x "$PATTERN" ]] || e2e_die "no picture checker at $PATTERN"

e2e_start_xvfb
session=$(e2e_tempdir)
pw_session_start "$session"
pw_fake_camera 1 c83228 mjpg --broken-every 5
pw_fake_camera 2 2850c8 yuy2 --broken-every 7
PICTURES=("$session/camera-1.jpg" "$session/camera-2.jpg")

dir=$(e2e_workdir)
e2e_start_app "$dir"
win=$(e2e_wait_window) || e2e_die "no window: $(cat "$dir/stderr.txt")"

shot=$(e2e_tempdir)/window.png
view_whole() {
  local x y
  read -r x y <<<"${VIEW_ORIGINS[$1]}"
  [[ -n "${2:-}" ]] || e2e_import -window "$win" "$shot" 2>/dev/null || return 1
  "$PATTERN" image "$shot" "${PICTURES[$1]}" "$x" "$y" "${VIEW_SIZE[@]}"
}
view1_whole() { view_whole 0; }
view2_whole() { view_whole 1; }

e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view1_whole && e2e_pass "camera 1 (MJPG, cut frames) in view 1" ||
  e2e_fail "view 1 never showed camera 1; printed: $(cat "$dir/stdout.txt")"
e2e_click "$win" "${ADD[@]}"
e2e_wait "$E2E_TIMEOUT_S" view2_whole && e2e_pass "camera 2 (YUY2, short buffers) in view 2" ||
  e2e_fail "view 2 never showed camera 2; printed: $(cat "$dir/stdout.txt")"

e2e_click "$win" "${RECORD[@]}"
records_made() { compgen -G "$dir/records/cam2record*.mp4" >/dev/null; }
e2e_wait "$E2E_TIMEOUT_S" records_made || e2e_die "no recording started: $(cat "$dir/stdout.txt")"
declare -A shots=([0]=0 [1]=0) not_whole=([0]=0 [1]=0)
deadline=$((SECONDS + RECORD_S))
while ((SECONDS < deadline)); do
  e2e_import -window "$win" "$shot" 2>/dev/null || continue
  for view in 0 1; do
    shots[$view]=$((shots[$view] + 1))
    view_whole "$view" taken || not_whole[$view]=$((not_whole[$view] + 1))
  done
done
e2e_click "$win" "${STOP[@]}"
for view in 0 1; do
  e2e_expect_eq "${not_whole[$view]}" 0 \
    "view $((view + 1)): a whole picture in each of ${shots[$view]} screenshots while recording"
done

e2e_close_request "$win"
e2e_wait_exit 60 || e2e_die "program did not end on the close request"
e2e_expect_eq "$E2E_EXIT_STATUS" 0 "exit status after close"
[[ ! -s "$dir/stderr.txt" ]] && e2e_pass "nothing on standard error" ||
  e2e_fail "$(wc -l <"$dir/stderr.txt") lines on standard error, the first: $(head -n1 "$dir/stderr.txt")"
e2e_expect_eq "$(cat "$dir/stdout.txt")" "" "nothing printed at all (no camera lost)"

for camera in 1 2; do
  file=$(compgen -G "$dir/records/cam${camera}record*.mp4" | head -n1)
  [[ -n "$file" ]] || {
    e2e_fail "no file for camera $camera: $(ls "$dir/records")"
    continue
  }
  read -r frames broken < <("$PATTERN" video "$file" "${PICTURES[camera - 1]}")
  ((${frames:-0} >= 20 * (RECORD_S - 1))) &&
    e2e_pass "camera $camera: $frames frames in $(basename "$file")" ||
    e2e_fail "camera $camera: only ${frames:-no} frames in $file for about $RECORD_S s"
  e2e_expect_eq "${broken:-unread}" 0 "camera $camera: frames in the file that are not the whole picture"
done

e2e_finish
