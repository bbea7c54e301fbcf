#!/usr/bin/env bash
# The main command: installs what is missing, builds varn-terrain and runs it in the current
# folder. Without arguments it renders the built-in terrain in perspective into out/; any
# arguments go to varn-terrain unchanged (./scripts/run.sh info --dem dem.tif).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Everything before varn-terrain itself reports on standard error, so that the program's own
# standard output can be piped (./scripts/run.sh info --json | python3 -m json.tool).
"$root/scripts/setup.sh" >&2

# Parallelism of the build: VARN_JOBS, else the processor count, at most 8.
processors=$(nproc)
jobs=${VARN_JOBS:-$((processors < 8 ? processors : 8))}
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --parallel "$jobs" --target varn-terrain >&2

if [ $# -eq 0 ]; then
  set -- render
fi
exec "$root/build/bin/varn-terrain" "$@"
