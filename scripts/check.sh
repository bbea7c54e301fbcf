#!/usr/bin/env bash
# Static checks: every C++ file formatted, and no clang-tidy warning in the module's sources
# (Source/), the platform (Platform/) and the host program (Host/). Needs a configured build tree
# for its compilation database: scripts/check.sh [BUILD_DIR], build/ by default.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${VARN_JOBS:-$(nproc)}

./scripts/format.sh --check

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "check: $build_dir/compile_commands.json is missing; configure the build first" >&2
  exit 1
fi
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
# run-clang-tidy exits non-zero only on errors; warnings are found in its output.
run-clang-tidy -p "$build_dir" -j "$jobs" -quiet "$PWD/(Source|Platform|Host)/.*\.cpp" >"$tidy_log" 2>&1 || {
  cat "$tidy_log" >&2
  echo "check: clang-tidy failed" >&2
  exit 1
}
warnings=$(sed 's/\x1b\[[0-9;]*m//g' "$tidy_log" | grep -E "^/.*: (warning|error):" | sort -u || true)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  echo "check: clang-tidy warnings in Source/, Platform/ or Host/" >&2
  exit 1
fi
echo "check: no clang-tidy warning in Source/, Platform/ and Host/"
