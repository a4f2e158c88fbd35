#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Recordings survive what ends them: the real application through the replay
# tool, in real time as with cameras, killed with SIGKILL mid-recording, and
# recording under a file-size limit. Each file is checked by decoding it with
# FFmpeg. The window is drawn offscreen, so no X server is needed.
set -u

# shellcheck source-path=SCRIPTDIR source=checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

scratch=$(mktemp -d)
pid=""
cleanup() {
  [[ -n $pid ]] && kill -9 "$pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

frames_in() {
  ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$1"
}
# Everything FFmpeg complains about while decoding the whole file.
decode_errors() { ffmpeg -v error -i "$1" -f null - 2>&1; }
# Top-level MP4 boxes, in file order.
boxes() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = 0
while at + 8 <= len(data):
    size, kind = struct.unpack(">I4s", data[at:at + 8])
    if size == 1:
        size = struct.unpack(">Q", data[at + 8:at + 16])[0]
    print(kind.decode("latin-1"), end=" ")
    if size < 8:
        break
    at += size
print()
PY
}
# Every name in a folder, hidden ones too, sorted, on one line.
names_in() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' '; }
# Ticks in which camera $2 recorded, by the trace $1.
recorded_ticks() { awk -v cam="$2" '$2 == cam && $4 == 1' "$1" | wc -l; }

# 8 s of two test patterns, and 6 s of heavy noise (large frames), 20 fps.
make_clip() { # source seconds quality name
  ffmpeg -v error -y -f lavfi -i "$1" -t "$2" -c:v mpeg4 -q:v "$3" "$4" ||
    { echo "FAIL: ffmpeg $4"; exit 1; }
}
make_clip testsrc2=size=320x240:rate=20 8 3 a.mp4
make_clip testsrc=size=320x240:rate=20 8 3 b.mp4
make_clip "testsrc2=size=320x240:rate=20,noise=alls=60:allf=t" 6 2 noisy.mp4

# --- SIGKILL about 3 s into a two-camera recording --------------------------
"$replay" --realtime --workdir wd-kill --press record@2 --trace kill.trace a.mp4 b.mp4 \
  >kill.out 2>kill.err &
pid=$!
deadline=$((SECONDS + 30))
while (($(recorded_ticks kill.trace 1 2>/dev/null || echo 0) < 60)); do
  ((SECONDS < deadline)) || break
  sleep 0.05
done
kill -9 "$pid"
wait "$pid" 2>/dev/null
pid=""
expect_eq "files after SIGKILL" "$(names_in wd-kill/records)" \
  "cam1record1.mp4 cam2record2.mp4 "
for camera in 0 1; do
  file=wd-kill/records/cam$((camera + 1))record$((camera + 1)).mp4
  traced=$(recorded_ticks kill.trace "$camera")
  frames=$(frames_in "$file")
  expect_eq "decoder errors in $file" "$(decode_errors "$file")" ""
  # At most the fragment being synced and the one in hand (10 frames each,
  # the latter not yet full), and the frames still waiting in the encoder's
  # queue (6 at most): under a second.
  if ((${frames:-0} < traced - 20)); then
    fail "$file holds $frames frames of the $traced ticks traced"
  fi
  # The first frame is a fragment of its own, then one every 10 frames.
  if (((${frames:-0} - 1) % 10 != 0)); then
    fail "$file ends inside a fragment: $frames frames"
  fi
done

# --- A normal end: regular MP4 files, index first, no fragments ------------
"$replay" --realtime --workdir wd-clean --press record@2 a.mp4 b.mp4 >clean.out 2>clean.err
expect_eq "clean run status" $? 0
expect_eq "files after a normal end" "$(names_in wd-clean/records)" \
  "cam1record1.mp4 cam2record2.mp4 "
for file in wd-clean/records/*.mp4; do
  layout=$(boxes "$file")
  [[ $layout == "ftyp moov "*"mdat "* && $layout != *moof* ]] ||
    fail "$file is not a regular MP4: $layout"
  expect_eq "decoder errors in $file" "$(decode_errors "$file")" ""
done

# --- A file-size limit: one line, the file plays, the recording ends -------
(
  ulimit -f 700 # KiB: the first fragment fits, a later one does not
  exec "$replay" --realtime --workdir wd-limit --press record@2 --trace limit.trace noisy.mp4 \
    >limit.out 2>limit.err
)
expect_eq "status under a file-size limit" $? 0
expect_eq "lines under a file-size limit" "$(cat limit.out)" \
  "Error: Could not write video file records/record1.mp4 (file too large)"
# Recording until the error, then no more to the end of the run.
last_recording=$(awk '$4 == 1 { t = $1 } END { print t }' limit.trace)
last_tick=$(awk 'END { print $1 }' limit.trace)
[[ -n $last_recording ]] || fail "the recording never ran"
((${last_recording:-0} < ${last_tick:-0} - 20)) ||
  fail "the recording did not end (last recording tick $last_recording of $last_tick)"
expect_eq "ticks after the error" \
  "$(awk -v t="${last_recording:-0}" '$1 > t && $4 == 1' limit.trace | wc -l)" 0
expect_eq "files under a file-size limit" "$(names_in wd-limit/records)" "record1.mp4 "
file=wd-limit/records/record1.mp4
frames=$(frames_in "$file")
expect_eq "decoder errors in $file" "$(decode_errors "$file")" ""
if ((${frames:-0} < 11 || (${frames:-0} - 1) % 10 != 0)); then
  fail "$file should end at a fragment: $frames frames"
fi
(($(stat -c %s "$file") <= 700 * 1024)) || fail "$file is over the limit"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "durability end to end: all checks passed"
