#!/usr/bin/env bash
# Runs a command (default: scripts/test.sh) while, beside it on the same
# machine and as the same user, what the test suite must not depend on is
# going on: an upgrade that holds the machine's run lock for good (its
# erase never returns), replays of a recorded upgrade at its recorded pace,
# one after another, and the window, open. Those come from an existing build
# (ORVANTA_BESIDE_BUILD, default build; scripts/build.sh makes one) and end
# with the command. Exits with the command's status.
#   scripts/test-beside.sh [COMMAND...]      e.g. scripts/test-beside.sh bash .ci/run
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
bin=$repo/${ORVANTA_BESIDE_BUILD:-build}/bin
[ -x "$bin/hidfw" ] && [ -x "$bin/orvanta_tools" ] &&
  [ -x "$repo/${ORVANTA_BESIDE_BUILD:-build}/tests/recording_calls/recording_calls" ] ||
  { echo "test-beside: no build at $bin (scripts/build.sh)" >&2; exit 2; }
[ $# -gt 0 ] || set -- "$repo/scripts/test.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-beside.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

sim_env() {  # folder: the simulated device's files for one run
  mkdir -p "$1"
  printf 'boot_delay_ms = 100\nreturn_delay_ms = 100\n[device]\nerase_hangs = 1\n' > "$1/scenario.txt"
  echo "LIBDC_SIM_SCENARIO=$1/scenario.txt LIBDC_SIM_STATE=$1/state LIBDC_SIM_TRACE=$1/trace LIBDC_SIM_FLASH=$1/flash"
}

# The simulated library's trace (a recording), call by call through the
# recording reader (tests/recording_calls.cpp): `EXPORT RESULT`, `none`
# while a call has not returned.
recording_calls=$repo/${ORVANTA_BESIDE_BUILD:-build}/tests/recording_calls/recording_calls
trace_has() {  # trace file, a line of recording_calls (grep -x)
  "$recording_calls" "$1" 2>/dev/null | grep -x "$2" >/dev/null
}

# The lock holder: an upgrade whose erase never returns.
# shellcheck disable=SC2046
env $(sim_env "$work/holder") "$bin/hidfw" upgrade "$bin/update.bin" --json > "$work/holder.out" 2>&1 &
pids+=($!)
# The lock is taken once the holder is in its erase: then a second upgrade
# is refused (exit 10). The probe has no device: it never hangs.
held=0
mkdir -p "$work/probe"
printf 'boot_delay_ms = 100\nreturn_delay_ms = 100\n' > "$work/probe/scenario.txt"
for _ in $(seq 1 60); do
  if trace_has "$work/holder/trace" 'dcEraseRom none'; then
    LIBDC_SIM_SCENARIO=$work/probe/scenario.txt LIBDC_SIM_STATE=$work/probe/state \
      timeout 60 "$bin/hidfw" upgrade "$bin/update.bin" > /dev/null 2>&1
    [ $? -eq 10 ] && { held=1; break; }
  fi
  sleep 1
done
[ $held -eq 1 ] || { echo "test-beside: the upgrade beside never took the lock" >&2; cat "$work/holder.out" >&2; exit 2; }
# The replays: the recorded window's upgrade (about 20 s each) at its own
# pace, over and over.
fixtures=$repo/tests/fixtures/recordings
while :; do
  "$bin/hidfw" replay "$fixtures/windows-upgrade.jsonl" --file "$fixtures/windows-upgrade.bin" --real-time \
    > "$work/replay.out" 2>&1
  sleep 1
done &
pids+=($!)
# The window, with this user's single-instance marker.
QT_QPA_PLATFORM=offscreen "$bin/orvanta_tools" > "$work/window.out" 2>&1 &
pids+=($!)

for p in "${pids[@]}"; do
  kill -0 "$p" 2>/dev/null || { echo "test-beside: a process beside ended early" >&2; for f in "$work"/*.out; do echo "== $f" >&2; tail -n 3 "$f" >&2; done; exit 2; }
done
echo "test-beside: beside this run: an upgrade holding the run lock (pid ${pids[0]}), a replay (pid ${pids[1]}), the window (pid ${pids[2]})"
"$@"
rc=$?
for p in "${pids[@]}"; do
  kill -0 "$p" 2>/dev/null || echo "test-beside: note: pid $p had ended before the command did" >&2
done
exit $rc
