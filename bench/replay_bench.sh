#!/usr/bin/env bash
# Times hidfw replay of the recorded successful upgrade in
# tests/fixtures/recordings/ (a run of 19.1 s of pauses plus its blocks'
# 20 ms each) in virtual time: N runs (default 11), the median and range of
# the wall time, against the recorded run's own length.
#   bench/replay_bench.sh [N]     (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-11}
bin=build/bin
rec=tests/fixtures/recordings/linux-success.jsonl
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The recorded run's update.bin: 5000 bytes of payload, as tests/hidfw_runner.h makes it.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(((i*31+7)&0xff) for i in range(5000)))' >"$work/payload"
"$bin/hidfw" pack --firmware "$work/payload" --ident TRV-KOB-V1.1.0.0-2.05 -o "$work/update.bin" >/dev/null
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  "$bin/hidfw" replay "$rec" --file "$work/update.bin" --json >/dev/null
  times+=($(( ($(date +%s%N) - start) / 1000 )))
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
printf 'hidfw replay  wall %.1f ms median (%.1f-%.1f ms, %d runs); the recorded run'"'"'s pauses: 19160 ms\n' \
  "$(echo "$median / 1000" | bc -l)" "$(echo "${sorted[0]} / 1000" | bc -l)" \
  "$(echo "${sorted[$((runs - 1))]} / 1000" | bc -l)" "$runs"
