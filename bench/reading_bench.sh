#!/usr/bin/env bash
# What reading a large recording costs: a recording of LINES lines (default
# 1,000,000, about 70 MB) is made from the recorded successful upgrade in
# tests/fixtures/recordings/, then
#   - calls: the upgrade, then dcDeviceExist calls and their rets to LINES;
#     `hidfw redact` of it (every line read, redacted and written back);
#   - events: the upgrade, then device events to LINES (what a long
#     recording of a device left plugged in holds); `hidfw replay` of it
#     (the simulated library reads it whole, then the run replays).
# Prints each one's wall time and peak memory (GNU time's maximum resident
# set size); asserts nothing.
#   bench/reading_bench.sh [LINES]      (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-1000000}
bin=$(pwd)/${BUILD_DIR:-build}/bin
[ -x "$bin/hidfw" ] || { echo "no $bin/hidfw (scripts/build.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rec=tests/fixtures/recordings/linux-success.jsonl

# The recorded run's update.bin: 5000 bytes of payload, as tests/hidfw_runner.h makes it.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(((i*31+7)&0xff) for i in range(5000)))' >"$work/payload"
"$bin/hidfw" pack --firmware "$work/payload" --ident TRV-KOB-V1.1.0.0-2.05 -o "$work/update.bin" >/dev/null

# The fixture without its unload line, numbered on to LINES by FILLER, then
# the unload.
python3 - "$rec" "$lines" "$work" <<'EOF'
import sys
src, total, work = sys.argv[1], int(sys.argv[2]), sys.argv[3]
head = [l for l in open(src, encoding='utf-8').read().splitlines() if '"e":"unload"' not in l]
def write(name, filler):
    with open(f"{work}/{name}.jsonl", "w", encoding="utf-8") as out:
        for l in head:
            out.write(l + "\n")
        n, ms, call = len(head) + 1, 100.0, 1000
        while n < total:
            for l in filler(n, ms, call):
                out.write(l + "\n")
                n += 1
            ms += 1.5
            call += 1
        out.write('{"n":%d,"ms":%.1f,"thread":1,"e":"unload"}\n' % (n, ms))
write("calls", lambda n, ms, call: [
    '{"n":%d,"ms":%.1f,"thread":1,"e":"call","id":%d,"export":"dcDeviceExist","args":{"device":"HID\\\\Vid_258a&Pid_ff12"}}' % (n, ms, call),
    '{"n":%d,"ms":%.1f,"thread":1,"e":"ret","id":%d,"result":0}' % (n + 1, ms, call)])
write("events", lambda n, ms, call: [
    '{"n":%d,"ms":%.1f,"thread":1,"e":"event","code":%d,"result":true}' % (n, ms, 32768 + (n & 4))])
EOF

measure() {  # what, command...
  local what=$1 t rss rc=0
  shift
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>&1 || rc=$?
  read -r t rss < <(tail -n 1 "$work/time")
  printf '%-52s %7.2f s  %6d MB  (exit %d)\n' "$what" "$t" $((rss / 1024)) "$rc"
  [ "$rc" -eq 0 ] || [ "$rc" -eq 12 ] || tail -n 3 "$work/out"
}
size() { printf '%d lines, %d MB' "$(wc -l <"$1")" $(($(stat -c %s "$1") / 1048576)); }
echo "calls:  $(size "$work/calls.jsonl")"
echo "events: $(size "$work/events.jsonl")"
measure "hidfw redact (calls)" "$bin/hidfw" redact "$work/calls.jsonl" "$work/calls.redacted" --file "$work/update.bin"
measure "hidfw replay (events)" "$bin/hidfw" replay "$work/events.jsonl" --file "$work/update.bin" --json
