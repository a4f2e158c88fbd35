# SPDX-License-Identifier: GPL-3.0-or-later
# Two cameras sending spoilt frames, added and recorded by real clicks, with
# every screenshot of both views checked whole: for the scripts of broken
# input, whatever the cameras come through. Source it after lib.sh, with
# PATTERN (orvanta-pattern), PICTURES (each camera's picture), $dir and $win
# (the running program) set:
#
#   whole_views_added "camera 1 (MJPG, cut frames)" "camera 2 (YUY2, short buffers)"
#   whole_views_while_recording 5        # seconds of screenshots, then STOP
#   whole_views_files_checked 5          # each file decoded: every frame whole

# shellcheck shell=bash
# "check && e2e_pass || e2e_fail" is safe: e2e_pass never fails. $dir and
# $win are the sourcing script's.
# shellcheck disable=SC2015,SC2154

readonly WHOLE_VIEWS_ADD=(505 275) WHOLE_VIEWS_RECORD=(181 277) WHOLE_VIEWS_STOP=(181 317)
# The views' top-left corners and size in the window.
readonly WHOLE_VIEWS_ORIGINS=("5 5" "335 5") WHOLE_VIEWS_SIZE=(320 240)
WHOLE_VIEWS_SHOT=$(e2e_tempdir)/window.png

# view_whole N [taken]: view N shows its camera's picture whole, at full
# brightness (in the screenshot just taken, or in a new one).
view_whole() {
  local x y
  read -r x y <<<"${WHOLE_VIEWS_ORIGINS[$1]}"
  [[ -n "${2:-}" ]] || e2e_import -window "$win" "$WHOLE_VIEWS_SHOT" 2>/dev/null || return 1
  "$PATTERN" image "$WHOLE_VIEWS_SHOT" "${PICTURES[$1]}" "$x" "$y" "${WHOLE_VIEWS_SIZE[@]}"
}
view1_whole() { view_whole 0; }
view2_whole() { view_whole 1; }

# whole_views_added WHAT1 WHAT2: Add camera twice, each camera's picture
# whole in its view.
whole_views_added() {
  e2e_click "$win" "${WHOLE_VIEWS_ADD[@]}"
  e2e_wait "$E2E_TIMEOUT_S" view1_whole && e2e_pass "$1 in view 1" ||
    e2e_fail "view 1 never showed $1; printed: $(cat "$dir/stdout.txt")"
  e2e_click "$win" "${WHOLE_VIEWS_ADD[@]}"
  e2e_wait "$E2E_TIMEOUT_S" view2_whole && e2e_pass "$2 in view 2" ||
    e2e_fail "view 2 never showed $2; printed: $(cat "$dir/stdout.txt")"
}

# whole_views_while_recording SECONDS: REC, then both views looked at again
# and again for SECONDS (a striped picture shown for one frame in six or
# seven would be caught many times over), then STOP.
whole_views_while_recording() {
  local seconds=$1 view deadline
  e2e_click "$win" "${WHOLE_VIEWS_RECORD[@]}"
  e2e_wait "$E2E_TIMEOUT_S" whole_views_recording ||
    e2e_die "no recording started: $(cat "$dir/stdout.txt")"
  local -A shots=([0]=0 [1]=0) not_whole=([0]=0 [1]=0)
  deadline=$((SECONDS + seconds))
  while ((SECONDS < deadline)); do
    e2e_import -window "$win" "$WHOLE_VIEWS_SHOT" 2>/dev/null || continue
    for view in 0 1; do
      shots[$view]=$((shots[$view] + 1))
      view_whole "$view" taken || not_whole[$view]=$((not_whole[$view] + 1))
    done
  done
  e2e_click "$win" "${WHOLE_VIEWS_STOP[@]}"
  for view in 0 1; do
    e2e_expect_eq "${not_whole[$view]}" 0 \
      "view $((view + 1)): a whole picture in each of ${shots[$view]} screenshots while recording"
  done
}
whole_views_recording() { compgen -G "$dir/records/cam2record*.mp4" >/dev/null; }

# whole_views_files_checked SECONDS: each camera's file of a recording about
# SECONDS long, decoded frame by frame: 20 frames a second laid on the clock,
# whatever the camera delivered, and every one the camera's whole picture.
whole_views_files_checked() {
  local seconds=$1 camera file frames broken
  for camera in 1 2; do
    file=$(compgen -G "$dir/records/cam${camera}record*.mp4" | head -n1)
    [[ -n "$file" ]] || {
      e2e_fail "no file for camera $camera: $(ls "$dir/records")"
      continue
    }
    read -r frames broken < <("$PATTERN" video "$file" "${PICTURES[camera - 1]}")
    ((${frames:-0} >= 20 * (seconds - 1))) &&
      e2e_pass "camera $camera: $frames frames in $(basename "$file")" ||
      e2e_fail "camera $camera: only ${frames:-no} frames in $file for about $seconds s"
    e2e_expect_eq "${broken:-unread}" 0 "camera $camera: frames in the file that are not the whole picture"
  done
}
