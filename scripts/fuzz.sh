#!/usr/bin/env bash
# Runs the fuzz targets for as long as asked, in the clang fuzzer build (build-fuzz):
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]   each target for SECONDS (default 60); every target
#                                           (Records, Descriptor, TileData, HostSource) when none is named
#
# VARN_FUZZ_JOBS sets the parallel workers per target (default 1). New inputs go into
# build-fuzz/tests/fuzz/corpus/TARGET, findings into build-fuzz/tests/fuzz/findings/; with
# VARN_FUZZ_MERGE=1 the inputs that add coverage are merged into the checked-in corpus afterwards.
# Each target's output is kept in build-fuzz/tests/fuzz/logs/TARGET-TIME.log, and the run ends
# with a line per target giving the executions libFuzzer counted (over every worker), the
# figure the fuzzing goal is kept in.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(Records Descriptor TileData HostSource)
fi
jobs=${VARN_FUZZ_JOBS:-1}

./scripts/setup.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARN_SANITIZE=fuzzer \
  -DVARN_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz --parallel "${VARN_JOBS:-4}"

# Allocation stacks of four frames: unwinding thirty on every allocation took a seventh of the
# targets' time; a finding is replayed (its input is a file) for the full stacks.
# A quarantine of 64 MiB (the default 256) and free pages handed back every second: a single
# worker's resident memory grew to the 2 GiB limit over some 150,000 host source inputs while
# what the program held stayed at 33 MiB (VARN_FUZZ_STATS shows it); the allocator kept the
# quarantine and the free chunks of every size the inputs had used. With these it stayed under
# 600 MiB. A use after free is still caught while the last 64 MiB freed include the memory.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:malloc_context_size=4:quarantine_size_mb=64:allocator_release_to_os_interval_ms=1000
export LSAN_OPTIONS=suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
logs=build-fuzz/tests/fuzz/logs
mkdir -p "$logs"
summary=()
status=0
for target in "${targets[@]}"; do
  work=build-fuzz/tests/fuzz/corpus/$target
  findings=build-fuzz/tests/fuzz/findings
  log=$logs/$target-$(date -u +%Y%m%dT%H%M%S).log
  mkdir -p "$work" "$findings"
  echo "== $target for $seconds s on $jobs worker(s)"
  fork=()
  if [ "$jobs" -gt 1 ]; then
    fork=(-fork="$jobs")
  fi
  # The plain power schedule (-entropic=0): the entropic schedule's bookkeeping of feature
  # frequencies cost as much per input as the input itself on these targets (some 20,000 features
  # each), so the plain one runs nearly twice the inputs in the same time.
  result=0
  "build-fuzz/bin/${target}Fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -entropic=0 "${fork[@]}" \
    -artifact_prefix="$findings/$target-" -print_final_stats=1 "$work" "tests/fuzz/corpus/$target" 2>&1 |
    tee "$log" || result=$?
  # One worker reports its final count; with workers the parent's last progress line carries the
  # total over the jobs that ended (a job still running at the end is not counted).
  if [ "$jobs" -gt 1 ]; then
    executions=$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
  else
    executions=$(sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$log" | tail -n 1)
  fi
  summary+=("$target: ${executions:-0} executions in $seconds s on $jobs worker(s), status $result ($log)")
  if [ "$result" -ne 0 ]; then
    status=$result
  fi
  if [ "${VARN_FUZZ_MERGE:-0}" = 1 ]; then
    "build-fuzz/bin/${target}Fuzzer" -merge=1 "tests/fuzz/corpus/$target" "$work"
  fi
done
for line in "${summary[@]}"; do
  echo "== $line"
done
exit "$status"
