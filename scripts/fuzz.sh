#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each for
# SECONDS (default 60) from its seed corpus in fuzz/corpus/<target>, printing
# the executions done. New inputs go to a scratch folder, not into the repo;
# a crash leaves its input in build-fuzz/crashes/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${FUZZ_BUILD_DIR:-build-fuzz}
lock=${ORVANTA_LOCK:-/tmp/orvanta-build.lock}
targets=(upgrade select lng sim_scenario sim_state)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DORVANTA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
flock "$lock" cmake --build "$dir" -j"$(nproc)" >/dev/null
mkdir -p "$dir/crashes"
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  log="$dir/fuzz_$t.log"
  if ! flock "$lock" "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$t-" "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz_$t: FAILED, see $log and $dir/crashes/"
    status=1
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  echo "fuzz_$t: ${execs:-0} executions in $seconds s"
  rm -rf "$scratch"
done
exit $status
