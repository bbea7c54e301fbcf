#!/usr/bin/env bash
# A long session: the viewer flies a scripted path over the built-in terrain for SECONDS under an
# X server of its own (Xvfb), with a memory budget of 24 MiB per source, while its resident
# memory is sampled every second. The flight takes segments of 200 to 250 poses, each a low pass,
# a climb and a turn, and jumps some degrees to the next segment's start. At the end the viewer is
# asked to stop (SIGTERM, which ends it as closing its window does).
#
#   scripts/soak.sh SECONDS     (the test command runs it for 20 s)
#
# Fails when the viewer prints an error line, ends with a status other than 0, ends before its
# time, or its memory grows: in a run of 120 s or more the peak of the last third may exceed the
# peak of the first half by at most VARN_SOAK_GROWTH_MIB (default 48 MiB, twice the source's
# budget: a cache that stopped evicting passes that within a minute of flight, while the
# driver's and the allocator's own retention has moved the peak by about 24 MiB between such
# runs; a shorter run is still filling its caches and is held to the limit alone), and no sample
# may exceed VARN_SOAK_LIMIT_MIB (default 1024). VARN_SOAK_BINARY names the program (default: the
# plain build's, built first); VARN_SOAK_THREADS the loader threads (default 4). The samples and
# the viewer's output are kept in VARN_SOAK_OUT when it is set.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?"usage: scripts/soak.sh SECONDS"}
growth_limit=${VARN_SOAK_GROWTH_MIB:-48}
absolute_limit=${VARN_SOAK_LIMIT_MIB:-1024}
threads=${VARN_SOAK_THREADS:-4}
binary=${VARN_SOAK_BINARY:-}
if [ -z "$binary" ]; then
  ./scripts/setup.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target varn-terrain >/dev/null
  binary=build/bin/varn-terrain
fi

work=$(mktemp -d)
xvfb=""
viewer=""
cleanup() {
  if [ -n "$viewer" ] && kill -0 "$viewer" 2>/dev/null; then kill -KILL "$viewer" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  if [ -n "${VARN_SOAK_OUT:-}" ]; then
    mkdir -p "$VARN_SOAK_OUT"
    cp "$work"/* "$VARN_SOAK_OUT"/ 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The X server picks a free display and writes its number to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  if [ -s "$work/display" ]; then break; fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "soak: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

# More poses than the viewer draws in SECONDS, so that the flight lasts until it is stopped. The
# built-in terrain covers 10..18 E x 30..38 N; a segment starts at a point drawn from the middle
# seven degrees, passes low (300 to 600 m) for its first third, climbs to 8 to 20 km over the
# second, and turns back over its last third at 2 to 4 km.
awk -v poses=$((seconds * 120 + 1000)) 'BEGIN {
  srand(20270103)
  count = 0
  while (count < poses) {
    length_ = 200 + int(rand() * 51)
    lon = 10.5 + rand() * 7; lat = 30.5 + rand() * 7
    heading = rand() * 360
    low = 300 + rand() * 300; high = 8000 + rand() * 12000; turn = 2000 + rand() * 2000
    for (i = 0; i < length_ && count < poses; ++i) {
      t = i / length_
      if (t < 1 / 3) { height = low; pitch = -10 }
      else if (t < 2 / 3) { height = low + (high - low) * (t - 1 / 3) * 3; pitch = -25 }
      else { height = turn; pitch = -35; heading += 1.2 }
      step = 0.0004 + height * 2e-8
      lon += step * sin(heading * 3.14159265 / 180); lat += step * cos(heading * 3.14159265 / 180)
      if (lon < 10.2) lon = 10.2; if (lon > 17.8) lon = 17.8
      if (lat < 30.2) lat = 30.2; if (lat > 37.8) lat = 37.8
      printf "%.6f %.6f %.1f %.2f %.1f\n", lon, lat, height, heading % 360, pitch
      ++count
    }
  }
}' >"$work/flight.txt"

"$binary" view --script "$work/flight.txt" --memory-budget 24 --threads "$threads" --size 640x360 \
  >"$work/viewer.log" 2>&1 &
viewer=$!

# Resident memory in MiB, once a second, until the time is up or the viewer ends.
start=$(date +%s)
: >"$work/rss.txt"
while kill -0 "$viewer" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ { print int($2 / 1024) }' "/proc/$viewer/status" 2>/dev/null || true)
  elapsed=$(($(date +%s) - start))
  if [ -n "$rss" ]; then echo "$elapsed $rss" >>"$work/rss.txt"; fi
  if [ "$elapsed" -ge "$seconds" ]; then break; fi
  sleep 1
done
ended_early=0
if kill -0 "$viewer" 2>/dev/null; then
  kill -TERM "$viewer"
else
  ended_early=1
fi
status=0
wait "$viewer" || status=$?
viewer=""

failed=0
if [ "$status" -ne 0 ]; then
  echo "soak: the viewer ended with status $status" >&2
  failed=1
fi
if [ "$ended_early" -eq 1 ]; then
  echo "soak: the viewer ended before its $seconds s" >&2
  failed=1
fi
if grep -qi "error" "$work/viewer.log"; then
  echo "soak: the viewer printed errors:" >&2
  grep -i "error" "$work/viewer.log" | head -n 20 >&2
  failed=1
fi
# Peaks of the first half and of the last third, the largest sample, and the verdict on them.
if ! awk -v seconds="$seconds" -v growth="$growth_limit" -v limit="$absolute_limit" '
  { samples[NR] = $2; times[NR] = $1; if ($2 > largest) largest = $2 }
  END {
    if (NR < 3) { print "soak: too few memory samples (" NR ")"; exit 1 }
    for (i = 1; i <= NR; ++i) {
      if (times[i] <= seconds / 2 && samples[i] > first) first = samples[i]
      if (times[i] >= seconds * 2 / 3 && samples[i] > last) last = samples[i]
    }
    printf "soak: %d samples over %d s; resident memory peaks at %d MiB in the first half, %d MiB in the last third, %d MiB at most (bounds: growth %d MiB, at most %d MiB)\n", NR, times[NR], first, last, largest, growth, limit
    if (seconds >= 120 && last > first + growth) { print "soak: resident memory grew beyond the bound"; exit 1 }
    if (largest > limit) { print "soak: resident memory passed the limit"; exit 1 }
  }' "$work/rss.txt" >&2; then
  failed=1
fi
echo "soak: $threads loader threads, 24 MiB per source; the viewer's $(grep -m 1 '^frames:' "$work/viewer.log" || echo 'frames: none')" >&2
exit "$failed"
