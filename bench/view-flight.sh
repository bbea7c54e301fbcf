#!/usr/bin/env bash
# The viewer's speed in a 1280 x 720 window over the built-in terrain (8 x 8 degrees, 15 levels of
# 256-post tiles): frames per second while a camera path flies 1500 m above sea level, and the
# time from a jump to a new place until the clipmap is centred there and every tile of the new view
# has arrived and been written (each pose of the second path is held until then: at least two
# frames, since the terrain centres a frame from the frame before; the viewer's picture of the pose
# is then render's). Runs `varn-terrain view` under Xvfb.
#
#   bench/view-flight.sh [BUILD_FOLDER] [FRAMES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
frames=${2:-150}
program="$build/bin/varn-terrain"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# East along latitude 34, about 18 m a frame, looking ahead and 15 degrees down.
awk -v frames="$frames" 'BEGIN { for (i = 0; i < frames; i++) printf "%.6f 34 1500 90 -15\n", 14 + 0.0002 * i }' \
  >"$work/flight.txt"
# Jumps of a degree or more, each to a view no tile of the last one serves.
printf '%s\n' "11 31 2000 0 -20" "16.5 36.5 1200 200 -25" "12.5 37 3000 45 -15" "17 31.5 800 300 -30" \
  "14 34 1500 90 -15" >"$work/jumps.txt"

run() { xvfb-run -a -s "-screen 0 1600x1000x24" "$program" view --size 1280x720 "$@"; }
echo "== flight: $frames frames"
run --script "$work/flight.txt"
echo "== jumps: every tile of the view in"
run --script "$work/jumps.txt" --wait-tiles
