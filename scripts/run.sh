#!/usr/bin/env bash
# The main command: installs what is missing, builds varn-terrain and runs it in the current
# folder. Without arguments it renders the built-in terrain in perspective into out/; any
# arguments go to varn-terrain unchanged (./scripts/run.sh info --dem dem.tif).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/setup.sh"

# Parallelism of the build: VARN_JOBS, else the processor count, at most 8.
processors=$(nproc)
jobs=${VARN_JOBS:-$((processors < 8 ? processors : 8))}
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --parallel "$jobs" --target varn-terrain

if [ $# -eq 0 ]; then
  set -- render
fi
exec "$root/build/bin/varn-terrain" "$@"
