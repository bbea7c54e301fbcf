#!/usr/bin/env bash
# The test command: installs what is missing, checks formatting and clang-tidy, then configures,
# builds and runs every test in a plain build, builds the package without its tests (the
# benchmarks on), installs a package without tests, benchmarks and host into a temporary prefix
# and builds and runs the example client against it (scripts/example.sh), and builds and runs an
# address + undefined behaviour sanitizer build and a thread sanitizer build of the concurrency
# tests and the host's render and view, and, with clang, runs each fuzz target briefly on its
# corpus; the viewer flies a scripted session for 20 s (scripts/soak.sh). Any test failure,
# sanitizer report, fuzz finding or soak failure fails it.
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

# A compiler cache under the clone (or wherever CCACHE_DIR says): the package tree compiles the same
# sources with the same flags as the plain tree and takes its objects from the cache, and a second
# run of the command compiles only what changed. Paths are taken relative to the clone and the
# build folder is not hashed, so that the trees (all folders directly under the clone) share
# entries (the debug information of an object taken from another tree names that tree's folder as
# its working directory); a precompiled header is hashed with its contents, and no source expands
# __DATE__ or __TIME__.
compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_DIR=${CCACHE_DIR:-$PWD/.cache/ccache}
  export CCACHE_BASEDIR=$PWD
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros
  # The compiler's own dependency lists name the headers, so a miss costs no extra preprocessing.
  export CCACHE_DEPEND=1
  compiler_cache=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# configure_and_build DIRECTORY [CMAKE_OPTION...] [-- TARGET...]: everything, or only the targets.
configure_and_build() {
  local directory=$1
  shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    options+=("$1")
    shift
  done
  if [ $# -gt 0 ]; then
    shift
    targets=(--target "$@")
  fi
  # Every tree of the test command fails on a compiler warning.
  cmake -S . -B "$directory" -G Ninja "${compiler_cache[@]}" -DVARN_WARNINGS_AS_ERRORS=ON "${options[@]}"
  cmake --build "$directory" --parallel "$jobs" "${targets[@]}"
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
echo "== a long session, briefly (scripts/soak.sh runs it as long as asked)"
VARN_SOAK_BINARY=build/bin/varn-terrain ./scripts/soak.sh 20
echo "== package without tests (benchmarks on)"
configure_and_build build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF
echo "== the example client against the installed package (no tests, benchmarks or host)"
configure_and_build build-example -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_BUILD_TESTS=OFF \
  -DVARN_BUILD_BENCHMARKS=OFF -DVARN_BUILD_HOST=OFF
./scripts/example.sh build-example
echo "== address and undefined behaviour sanitizers"
configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=address -DVARN_BUILD_BENCHMARKS=OFF
run_tests build-asan
echo "== thread sanitizer (concurrency tests, the host's render and view)"
configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DVARN_SANITIZE=thread -DVARN_BUILD_BENCHMARKS=OFF \
  -- VarnTestPrograms
run_tests build-tsan
if command -v clang++ >/dev/null 2>&1; then
  # The fuzz targets, each run briefly on its checked-in corpus (scripts/fuzz.sh runs them longer).
  echo "== fuzz targets (clang, libFuzzer)"
  CC=clang CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_SANITIZE=fuzzer \
    -DVARN_BUILD_BENCHMARKS=OFF -- VarnTestPrograms
  run_tests build-fuzz -L fuzz
else
  echo "== no clang: the fuzz targets are not built (their corpus is replayed in the plain build)"
fi
echo "== all tests passed"
