#!/usr/bin/env bash
# The test command: installs what is missing, then configures, builds and runs every test in a
# plain build, an address + undefined behaviour sanitizer build, and a thread sanitizer build
# of the concurrency tests. Any test failure or sanitizer report fails the command.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh

# Parallelism of builds and test runs: VARN_JOBS, else the processor count, at most 8.
processors=$(nproc)
jobs=${VARN_JOBS:-$((processors < 8 ? processors : 8))}
run_suite() {
  local directory=$1
  shift
  cmake -S . -B "$directory" -G Ninja "$@"
  cmake --build "$directory" --parallel "$jobs"
  ctest --test-dir "$directory" --output-on-failure --parallel "$jobs" --timeout 900
}

echo "== plain build"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== address and undefined behaviour sanitizers"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=address -DVARN_BUILD_BENCHMARKS=OFF
echo "== thread sanitizer (concurrency tests)"
run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=thread -DVARN_BUILD_BENCHMARKS=OFF -DVARN_BUILD_HOST=OFF
echo "== all tests passed"
