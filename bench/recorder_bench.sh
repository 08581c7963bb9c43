#!/usr/bin/env bash
# What the recorder costs: calls per second of a cheap export (dcDeviceExist,
# and dcBornRom with a 2000-byte block) through the recorder over the
# simulated library against the simulated library straight (latency 0), the
# cost per call in microseconds; then whole `hidfw upgrade` runs (the quick
# build, hidfw_fast) with and without the recorder, medians of several runs.
# Prints figures; asserts nothing.
#   bench/recorder_bench.sh [CALLS] [RUNS]     default 200000 calls (a tenth of
#   them for dcBornRom, whose recording with the bytes is about 4 KB a call), 5 runs
set -euo pipefail
cd "$(dirname "$0")/.."
calls=${1:-200000}
runs=${2:-5}
build=$(pwd)/${BUILD_DIR:-build}
source scripts/lock.sh
locked cmake --build "$build" -j2 --target dc dc_recorder hidfw_fast >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

g++ -O2 -std=c++17 -I src/abi bench/recorder_calls.cpp -ldl -o "$work/recorder_calls"
mkdir -p "$work/direct" "$work/recorded"
cp "$build/bin/libdc.so" "$work/direct/libdc.so"
cp "$build/recorder/libdc.so" "$work/recorded/libdc.so"
cp "$build/bin/libdc.so" "$work/recorded/libdc.real.so"
for d in direct recorded; do cp "$build/hidfw_fast/hidfw_fast" "$work/$d/hidfw"; done
printf 'latency_ms = 0\nboot_delay_ms = 0\nreturn_delay_ms = 0\n[device]\nmode = boot\n' > "$work/boot.scenario"
printf 'latency_ms = 0\nboot_delay_ms = 0\nreturn_delay_ms = 0\n[device]\n' > "$work/app.scenario"
export ORVANTA_DC_RECORDING=$work/recordings
mkdir -p "$ORVANTA_DC_RECORDING"
unset LIBDC_SIM_TRACE LIBDC_SIM_STATE LIBDC_SIM_FLASH ORVANTA_DC_RECORD_BYTES

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "calls through the recorder over the simulated library (latency 0), median of 3"
printf '%-28s %14s %14s %14s %12s\n' "export (calls)" "direct calls/s" "recorded /s" "direct us" "+us/call"
for what in dcDeviceExist dcBornRom "dcBornRom bytes"; do
  name=${what% bytes}
  n=$calls
  [ "$name" = dcBornRom ] && n=$((calls / 10))
  [ "$what" = "dcBornRom bytes" ] && export ORVANTA_DC_RECORD_BYTES=1
  for kind in direct recorded; do
    : > "$work/$kind.rates"; : > "$work/$kind.us"
    for _ in 1 2 3; do
      rm -f "$ORVANTA_DC_RECORDING"/*
      LIBDC_SIM_SCENARIO=$work/boot.scenario locked "$work/recorder_calls" "$work/$kind/libdc.so" "$name" "$n" \
        > "$work/out"
      read -r rate us _ < "$work/out"
      echo "$rate" >> "$work/$kind.rates"; echo "$us" >> "$work/$kind.us"
    done
  done
  unset ORVANTA_DC_RECORD_BYTES
  d_rate=$(median < "$work/direct.rates"); r_rate=$(median < "$work/recorded.rates")
  d_us=$(median < "$work/direct.us"); r_us=$(median < "$work/recorded.us")
  label="$what ($n)"; [ "$what" = "dcBornRom bytes" ] && label="dcBornRom, bytes kept ($n)"
  printf '%-28s %14.0f %14.0f %14.3f %12.3f\n' "$label" "$d_rate" "$r_rate" "$d_us" "$(awk -v a="$r_us" -v b="$d_us" 'BEGIN{print a-b}')"
done

echo
echo "whole hidfw_fast upgrades (65819-byte payload), $runs runs each, median wall time"
head -c 65819 /dev/urandom > "$work/fw.raw"
"$build/bin/hidfw" pack --firmware "$work/fw.raw" --ident "TRV-KOB-V1.1.0.0-9.99" -o "$work/update.bin" >/dev/null
for kind in direct recorded; do
  : > "$work/$kind.walls"
  for _ in $(seq "$runs"); do
    # Exit 10: another run holds the machine's run lock (a shared machine); again.
    for _ in $(seq 60); do
      rm -f "$ORVANTA_DC_RECORDING"/*
      rc=0
      # Timed inside the lock: the wait for it is not part of the run.
      LIBDC_SIM_SCENARIO=$work/app.scenario locked /usr/bin/time -f %e -o "$work/wall" \
        "$work/$kind/hidfw" upgrade "$work/update.bin" --lang en > "$work/upgrade.out" 2>&1 || rc=$?
      [ "$rc" -eq 10 ] || break
      sleep 2
    done
    [ "$rc" -eq 0 ] || { echo "$kind: upgrade failed"; cat "$work/upgrade.out"; exit 1; }
    tail -1 "$work/wall" >> "$work/$kind.walls"
  done
  printf '%-9s median %.3f s  (runs: %s)\n' "$kind" "$(median < "$work/$kind.walls")" "$(tr '\n' ' ' < "$work/$kind.walls")"
done
echo "recording of the last run: $(wc -l < "$(ls "$ORVANTA_DC_RECORDING"/* | head -1)") lines, $(stat -c %s "$(ls "$ORVANTA_DC_RECORDING"/* | head -1)") bytes"
