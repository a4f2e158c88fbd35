#!/usr/bin/env bash
# Soak: two cameras for many ticks with recording and motion detection toggled
# every few hundred ticks, run through orvanta-replay. Reports resident memory
# and open file descriptors over the run, decodes every file it wrote, and
# checks that no file name was used twice.
#
#   scripts/soak.sh [TICKS]        (default 50000; not part of the test run)
set -euo pipefail
cd "$(dirname "$0")/.."
ticks=${1:-50000}
replay=build/orvanta-replay
[[ -x $replay ]] || { echo "build first: scripts/build.sh" >&2; exit 1; }

work=$(mktemp -d /tmp/orvanta-soak.XXXXXX)
trap 'kill "$pid" 2>/dev/null || true' EXIT
echo "soak: $ticks ticks in $work" >&2

# Two 320x240 clips of exactly $ticks frames; testsrc2 always moves, so
# motion detection keeps finding motion while it is on.
seconds=$(( (ticks + 19) / 20 ))
for i in 0 1; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=320x240:rate=20" -t "$seconds" \
    -c:v mpeg4 -q:v 8 "$work/cam$i.mp4"
done

# A 1200-tick cycle: motion on, stop (motion restarts it), motion off,
# record by hand, stop.
presses=()
for (( base = 0; base + 1200 <= ticks; base += 1200 )); do
  presses+=(--press "motion@$((base + 1))" --press "stop@$((base + 300))"
            --press "motion@$((base + 600))" --press "record@$((base + 700))"
            --press "stop@$((base + 1000))")
done

"$replay" --workdir "$work/run" --trace "$work/trace.txt" "${presses[@]}" \
  "$work/cam0.mp4" "$work/cam1.mp4" >"$work/stdout.txt" 2>"$work/stderr.txt" &
pid=$!

samples="$work/samples.txt"
: >"$samples"
while kill -0 "$pid" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  fds=$(ls "/proc/$pid/fd" 2>/dev/null | wc -l || true)
  lines=$(wc -l <"$work/trace.txt" 2>/dev/null || echo 0)
  [[ -n $rss ]] && echo "$lines $rss $fds" >>"$samples"
  sleep 1
done
wait "$pid"
status=$?

python3 - "$samples" <<'PY'
import sys
rows = [tuple(map(int, l.split())) for l in open(sys.argv[1]) if l.strip()]
steady = rows[len(rows) // 10:] or rows  # after the first tenth: warm-up done
rss = [r[1] for r in steady]
fds = [r[2] for r in steady]
base = sum(rss[:3]) / min(3, len(rss))
print(f"samples: {len(rows)}")
print(f"resident memory after warm-up: first {base/1024:.1f} MiB, min {min(rss)/1024:.1f}, "
      f"max {max(rss)/1024:.1f}, last {rss[-1]/1024:.1f} MiB "
      f"(max drift {100*(max(rss)-base)/base:+.1f} %)")
print(f"open file descriptors after warm-up: min {min(fds)}, max {max(fds)}")
PY

files=("$work"/run/records/*.mp4)
bad=0
for f in "${files[@]}"; do
  if [[ -n $(ffmpeg -v error -i "$f" -f null - 2>&1) ]]; then
    echo "does not decode cleanly: $f" >&2
    bad=$((bad + 1))
  fi
done
starts=$(awk '{ if ($4 == 1 && prev != 1) n++; prev = $4 } END { print n + 0 }' "$work/trace.txt")
names=$(ls "$work/run/records" | sort | uniq -d | wc -l)
echo "ticks traced: $(awk '$2 == 0' "$work/trace.txt" | wc -l), exit status $status"
echo "recordings started: $starts, files: ${#files[@]} (two cameras: expect $((2 * starts))), undecodable: $bad, duplicate names: $names"
[[ $status -eq 0 && $bad -eq 0 && ${#files[@]} -eq $((2 * starts)) ]]
