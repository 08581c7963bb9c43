#!/usr/bin/env bash
# What reading a recording costs, for each shape of input an attacker can
# choose, at two sizes: `hidfw redact` (every line read, redacted and written
# back) of a recording of SIZE MB and of twice that, with the CPU time it
# takes (user and system: the same whatever else runs) and its peak memory (GNU time's maximum resident set size), and the ratio of the
# larger to the smaller. Reading that grows in proportion to its input shows
# ratios near 2 for time, and at most 2 for memory above the program's own
# (an empty recording's peak, subtracted); a cost that grows faster shows
# as a ratio well above 2. Asserts nothing.
#
#   members  16 lines of many distinct members each: twice the input is twice
#            as long a line (the larger's lines 1 MB, about the reader's limit)
#   lines    the shortest call lines (dcReset with empty texts)
#   texts    dcDeviceExist calls whose device text is 4096 escaped units
#   nesting  lines holding a value nested to the reader's depth limit
#   events   device event lines
#   lists    dcDevices calls whose ret lists 17 short entries
#   hex      dcRead calls whose ret holds a 2000-byte block as hex
#   replay   `hidfw replay` of the events recording (the simulated library
#            reads it whole, then the run replays)
#
#   bench/reading_bench.sh [SIZE]      (SIZE in MB, default 64; after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
size_mb=${1:-64}
bin=$(pwd)/${BUILD_DIR:-build}/bin
[ -x "$bin/hidfw" ] || { echo "no $bin/hidfw (scripts/build.sh)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The update.bin redact and replay are given: 5000 bytes of payload.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(((i*31+7)&0xff) for i in range(5000)))' >"$work/payload"
"$bin/hidfw" pack --firmware "$work/payload" --ident TRV-KOB-V1.1.0.0-2.05 -o "$work/update.bin" >/dev/null

# make SHAPE BYTES FILE: a whole recording (header, lines, unload) of about BYTES.
make() {
  python3 - "$1" "$2" "$3" <<'EOF'
import sys
shape, target, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
header = '{"format":"orvanta-dc-recording","version":1,"n":1,"os":"linux","bits":64,"bytes":false}\n'
def lines():
    n, call = 2, 1
    if shape == 'members':
        # 16 lines: twice the input is twice as long a line.
        per_line = min(target // 16, 1048000)
        names = ['"m%07d":0' % i for i in range(per_line // 13)]
        while True:
            yield '{"n":%d,"ms":0,"thread":1,"e":"event","code":1,%s}\n' % (n, ','.join(names))
            n += 1
    while True:
        if shape == 'lines':
            yield ('{"n":%d,"ms":0,"thread":1,"e":"call","id":%d,"export":"dcReset","args":'
                   '{"device":"","second":"","code":0,"command":0,"length":0}}\n' % (n, call))
            n, call = n + 1, call + 1
        elif shape == 'texts':
            text = '\\u00e9' * 4096
            yield ('{"n":%d,"ms":1,"thread":1,"e":"call","id":%d,"export":"dcDeviceExist",'
                   '"args":{"device":"%s"}}\n' % (n, call, text))
            yield '{"n":%d,"ms":1,"thread":1,"e":"ret","id":%d,"result":0}\n' % (n + 1, call)
            n, call = n + 2, call + 1
        elif shape == 'nesting':
            yield ('{"n":%d,"ms":2,"thread":1,"e":"event","code":3,"x":%s0%s}\n'
                   % (n, '[' * 15, ']' * 15))
            n += 1
        elif shape == 'events':
            yield '{"n":%d,"ms":%d.5,"thread":2,"e":"event","code":%d,"result":true}\n' % (n, n, 32768 + (n & 4))
            n += 1
        elif shape == 'lists':
            entries = ','.join(['{"id_text":"a","aux":"","path":""}'] * 17)
            yield ('{"n":%d,"ms":4,"thread":1,"e":"call","id":%d,"export":"dcDevices","args":'
                   '{"filter":[],"size":0}}\n' % (n, call))
            yield ('{"n":%d,"ms":4,"thread":1,"e":"ret","id":%d,"result":0,"out":{"list":{"count":17,'
                   '"entries":[%s]}}}\n' % (n + 1, call, entries))
            n, call = n + 2, call + 1
        elif shape == 'hex':
            block = ''.join('%02x' % ((i * 7 + n) & 0xff | 1) for i in range(2000))
            yield ('{"n":%d,"ms":3,"thread":1,"e":"call","id":%d,"export":"dcRead","args":'
                   '{"device":"d","second":"","code":4118,"a":0,"b":1}}\n' % (n, call))
            yield ('{"n":%d,"ms":3,"thread":1,"e":"ret","id":%d,"result":0,"out":{"block":"%s"}}\n'
                   % (n + 1, call, block))
            n, call = n + 2, call + 1
with open(path, 'w', encoding='utf-8') as out:
    out.write(header)
    used, n = len(header), 2
    for l in lines():
        if used + len(l) > target:
            break
        out.write(l)
        used += len(l)
        n = int(l[5:l.index(',')]) + 1
    out.write('{"n":%d,"ms":9,"thread":1,"e":"unload"}\n' % n)
EOF
}

# run OUT COMMAND...: "seconds peak-KB" of one run into OUT.
run() {
  local out=$1 rc=0
  shift
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 11 ] && [ "$rc" -ne 12 ]; then
    echo "  exit $rc:" >&2
    tail -n 3 "$work/out" >&2
  fi
  awk '{ printf "%.2f %d\n", $1 + $2, $3 }' < <(tail -n 1 "$work/time") >"$out"
}
redact() { rm -f "$work/redacted"; run "$1" "$bin/hidfw" redact "$2" "$work/redacted" --file "$work/update.bin"; }
replay() { run "$1" "$bin/hidfw" replay "$2" --file "$work/update.bin" --json; }

# The program's own peak: an empty recording.
make events 0 "$work/empty.jsonl"
redact "$work/base" "$work/empty.jsonl"
read -r _ base_kb <"$work/base"
printf 'hidfw redact of an empty recording: %d MB (subtracted below)\n\n' $((base_kb / 1024))
printf '%-8s %-7s %9s %9s %9s %9s %8s %8s\n' shape how "MB" "s" "MB peak" "2x: s" "x time" "x mem"

measure() {  # shape, how (redact|replay), bytes of the smaller input
  local shape=$1 how=$2 small=$3 t1 m1 t2 m2
  make "$shape" "$small" "$work/a.jsonl"
  make "$shape" $((small * 2)) "$work/b.jsonl"
  "$how" "$work/ra" "$work/a.jsonl"
  "$how" "$work/rb" "$work/b.jsonl"
  read -r t1 m1 <"$work/ra"
  read -r t2 m2 <"$work/rb"
  awk -v s="$shape" -v h="$how" -v b="$(stat -c %s "$work/a.jsonl")" -v t1="$t1" -v t2="$t2" \
      -v m1="$m1" -v m2="$m2" -v base="$base_kb" 'BEGIN {
    d1 = m1 - base; d2 = m2 - base; if (d1 < 1024) d1 = 1024; if (d2 < 1024) d2 = 1024
    printf "%-8s %-7s %9.1f %9.2f %9d %9.2f %8.2f %8.2f\n", s, h, b / 1048576, t1, m1 / 1024, t2,
      (t1 > 0.01 ? t2 / t1 : 0), d2 / d1 }'
}

mb=$((size_mb * 1048576))
measure members redact $((16 * 524000))
for shape in lines texts nesting events lists hex; do
  measure "$shape" redact "$mb"
done
measure events replay "$mb"
echo
echo "(MB and s: the smaller input, s in CPU seconds; 2x: s the input of twice its size; x time and x mem: the larger's over the smaller's, memory above the empty recording's)"
