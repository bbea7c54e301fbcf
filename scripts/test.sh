#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting and clang-tidy, then configures,
# builds and runs every test in a plain build, builds the package without its tests (the
# benchmarks on), and builds and runs an address + undefined behaviour sanitizer build and a
# thread sanitizer build of the concurrency tests, and, with clang, runs each fuzz target briefly
# on its corpus. Any test failure, sanitizer report or fuzz finding fails it.
#
#   scripts/test.sh                everything, as CI runs it
#   scripts/test.sh --quick LABEL  the plain build only, and only the tests of one layer:
#                                  unit, gpu, host, concurrency or exports (see tests/README.md)
set -euo pipefail
cd "$(dirname "$0")/.."

quick_label=""
if [ "${1:-}" = "--quick" ]; then
  quick_label=${2:?"--quick needs a label: unit, gpu, host, concurrency or exports"}
elif [ $# -gt 0 ]; then
  echo "usage: scripts/test.sh [--quick LABEL]" >&2
  exit 1
fi

./scripts/setup.sh

# Parallelism of builds and test runs: VARN_JOBS, else the processor count, at most 8.
processors=$(nproc)
jobs=${VARN_JOBS:-$((processors < 8 ? processors : 8))}
configure_and_build() {
  local directory=$1
  shift
  cmake -S . -B "$directory" -G Ninja "$@"
  cmake --build "$directory" --parallel "$jobs"
}
run_tests() {
  ctest --test-dir "$1" --output-on-failure --parallel "$jobs" --timeout 900 "${@:2}"
}

if [ -n "$quick_label" ]; then
  echo "== plain build, $quick_label tests"
  configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  run_tests build -L "^${quick_label}\$"
  exit 0
fi

echo "== plain build"
configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== static checks"
VARN_JOBS=$jobs ./scripts/check.sh build
run_tests build
echo "== package without tests (benchmarks on)"
configure_and_build build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF
echo "== address and undefined behaviour sanitizers"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=address -DVARN_BUILD_BENCHMARKS=OFF
run_tests build-asan
echo "== thread sanitizer (concurrency tests)"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=thread -DVARN_BUILD_BENCHMARKS=OFF -DVARN_BUILD_HOST=OFF
run_tests build-tsan
if command -v clang++ >/dev/null 2>&1; then
  # The fuzz targets, each run briefly on its checked-in corpus (scripts/fuzz.sh runs them longer).
  echo "== fuzz targets (clang, libFuzzer)"
  CC=clang CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_SANITIZE=fuzzer \
    -DVARN_BUILD_BENCHMARKS=OFF
  run_tests build-fuzz -L fuzz
else
  echo "== no clang: the fuzz targets are not built (their corpus is replayed in the plain build)"
fi
echo "== all tests passed"
