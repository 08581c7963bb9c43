#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz and runs each one.
#
#   scripts/fuzz.sh --runs N [--seed S]   the test command's step: replays the
#       whole seed corpus fuzz/corpus/<target> (every input that ever failed
#       is kept there), then N executions from a fixed seed (default 1). The
#       same tree gives the same answer every time.
#   scripts/fuzz.sh [SECONDS]             open-ended exploration, SECONDS
#       (default 60) per target from a random seed. Run it on purpose; an
#       input it finds goes into the corpus, and into a test. The recording
#       reader gets inputs up to a megabyte, each of which must be read
#       within 10 s and 2 GB: a cost that grows faster than its input shows
#       as a timeout or an out-of-memory, with the input kept.
#
# New inputs go to a scratch folder, not into the repo; a failure leaves its
# input in build-fuzz/crashes/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lock.sh
seconds=60
runs=""
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "usage: scripts/fuzz.sh [SECONDS] | --runs N [--seed S]" >&2; exit 2 ;;
  esac
done
dir=${FUZZ_BUILD_DIR:-build-fuzz}
targets=(upgrade select lng exports sim_scenario sim_state recording hid_usage)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DORVANTA_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
locked cmake --build "$dir" -j"$(nproc)" >/dev/null
mkdir -p "$dir/crashes"
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d)
  log="$dir/fuzz_$t.log"
  if [ -n "$runs" ]; then
    budget=(-runs="$runs" -seed="$seed")
  else
    budget=(-max_total_time="$seconds")
    [ "$t" = recording ] && budget+=(-max_len=1048576 -len_control=0 -timeout=10 -rss_limit_mb=2048)
  fi
  if ! locked "$dir/fuzz/fuzz_$t" "${budget[@]}" -print_final_stats=1 \
      -artifact_prefix="$dir/crashes/$t-" "$scratch" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz_$t: FAILED, see $log and $dir/crashes/"
    grep -m3 -E 'expectation failed|ERROR: |SUMMARY' "$log" || true
    status=1
  fi
  execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log")
  corpus=$(find "fuzz/corpus/$t" -type f | wc -l)
  if [ -n "$runs" ]; then
    echo "fuzz_$t: corpus of $corpus replayed, ${execs:-0} executions from seed $seed"
  else
    echo "fuzz_$t: ${execs:-0} executions in $seconds s (corpus of $corpus)"
  fi
  rm -rf "$scratch"
done
exit $status
