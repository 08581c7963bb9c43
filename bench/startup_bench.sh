#!/usr/bin/env bash
# Start-up figures, each program against a bare Qt program doing the least
# the same job needs, paired in one run (interleaved, order alternating):
#   (a) `hidfw info update.bin` against bench/bare_reader.cpp (a
#       QCoreApplication reading the same 67200-byte file): median wall time
#       and peak RSS;
#   (b) orvanta_tools from process start to its window being mapped, against
#       bench/bare_window.cpp (a frameless 500 x 300 QWidget), both under
#       Xvfb: median time, seen from the X side (the MapNotify event).
# Prints figures and the ratios against the goals; asserts nothing.
#
#   flock /tmp/orvanta-build.lock bench/startup_bench.sh [REPETITIONS]   # default 21
#
# It takes no lock itself (it builds, so run it under the shared lock).
# Needs GNU time (Debian package `time`), xev and xwininfo (`x11-utils`) and
# dbus-run-session (`dbus-daemon`).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
reps=${1:-21}
bin=$root/${BUILD_DIR:-build}/bin

median() {  # numbers on stdin -> median
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
spread() {  # numbers on stdin -> "min-max"
  sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%g-%g", lo, hi }'
}
# Times are taken in microseconds as ${EPOCHREALTIME/./} (bash 5), with no
# command of their own between the reading and the start.

# ---------------------------------------------------------------- (b) in X
# Runs inside xvfb-run: start-to-map times of both window programs.
if [ "${1:-}" = "--inside-x" ]; then
  reps=$2 work=$3 bare=$4
  # Each start gets a private runtime folder: the tool's single-instance lock
  # lives there, so a copy run elsewhere on the machine cannot stop ours.
  export XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb
  mkdir -m 700 -p "$XDG_RUNTIME_DIR"
  # The X side: every top-level window mapped, with the time it was seen.
  mkfifo "$work/xev" "$work/maps"
  stdbuf -oL xev -root -event substructure > "$work/xev" 2>/dev/null &
  xev_pid=$!
  (
    {
      pending=""
      while IFS= read -r line; do
        case $line in
          MapNotify*) pending=${EPOCHREALTIME/./} ;;
          *"window 0x"*)
            if [ -n "$pending" ] && [[ $line =~ window\ (0x[0-9a-f]+) ]]; then
              echo "$pending ${BASH_REMATCH[1]}"
              pending=""
            fi ;;
        esac
      done
    } < "$work/xev"
  ) > "$work/maps" &
  exec 3<"$work/maps"
  sleep 1  # let xev select its events before the first start

  start_to_map() {  # name program -> appends "micros" to $work/<name>.map
    local name=$1 prog=$2 t0 t_map win pid
    while read -r -t 0.01 -u 3 _; do :; done  # nothing stale
    t0=${EPOCHREALTIME/./}
    "$prog" >/dev/null 2>&1 &
    pid=$!
    if ! read -r -t 20 -u 3 t_map win; then
      echo "$name: no window mapped within 20 s" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    # Outside the timing: make sure it was the 500 x 300 window we meant.
    if ! xwininfo -id "$win" | grep -q 'Width: 500' || ! xwininfo -id "$win" | grep -q 'Height: 300'; then
      echo "$name: the window mapped first is not 500 x 300:" >&2
      xwininfo -id "$win" >&2
      kill "$pid" 2>/dev/null || true
      exit 1
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo $((t_map - t0)) >> "$work/$name.map"
  }

  # One start of each first, not counted (cold caches).
  start_to_map warm "$bin/orvanta_tools"
  start_to_map warm "$bare"
  for ((i = 0; i < reps; i++)); do
    if ((i % 2 == 0)); then
      start_to_map tool "$bin/orvanta_tools"; start_to_map bare "$bare"
    else
      start_to_map bare "$bare"; start_to_map tool "$bin/orvanta_tools"
    fi
  done
  kill "$xev_pid"
  exec 3<&-
  exit 0
fi

# ---------------------------------------------------------------- set-up
missing=()
[ -x /usr/bin/time ] || missing+=(time)
{ command -v xev && command -v xwininfo; } >/dev/null || missing+=(x11-utils)
command -v xvfb-run >/dev/null || missing+=(xvfb)
command -v dbus-run-session >/dev/null || missing+=(dbus-daemon)
if [ ${#missing[@]} -gt 0 ]; then
  echo "startup_bench: missing Debian packages: ${missing[*]} (apt-get install ${missing[*]})" >&2
  exit 1
fi
scripts/build.sh >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cflags=(-std=c++17 -O2 -fPIC)
# shellcheck disable=SC2046
g++ "${cflags[@]}" bench/bare_reader.cpp -o "$work/bare_reader" $(pkg-config --cflags --libs Qt5Core)
# shellcheck disable=SC2046
g++ "${cflags[@]}" bench/bare_window.cpp -o "$work/bare_window" $(pkg-config --cflags --libs Qt5Widgets)

# ---------------------------------------------------------------- (a) read the file
file=$bin/update.bin
run_a() {  # name command... -> appends wall micros and peak KiB
  local name=$1 t0 t1; shift
  t0=${EPOCHREALTIME/./}
  "$@" >/dev/null
  t1=${EPOCHREALTIME/./}
  echo $((t1 - t0)) >> "$work/$name.wall"
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  cat "$work/rss" >> "$work/$name.rss"
}
"$bin/hidfw" info "$file" >/dev/null        # warm-up, and the file must be accepted
"$work/bare_reader" "$file" >/dev/null
for ((i = 0; i < reps; i++)); do
  if ((i % 2 == 0)); then
    run_a hidfw "$bin/hidfw" info "$file"; run_a bare "$work/bare_reader" "$file"
  else
    run_a bare "$work/bare_reader" "$file"; run_a hidfw "$bin/hidfw" info "$file"
  fi
done

# ---------------------------------------------------------------- (b) the window
# A desktop session has a session bus, and Qt's screen reader bridge
# connects to it as soon as a widget's text changes; without one, libdbus
# tries to start one (dbus-launch) first. So the X side runs under a session
# bus of its own, as on a desktop; STARTUP_BENCH_BUS=none leaves it out.
bus=(dbus-run-session --)
[ "${STARTUP_BENCH_BUS:-session}" = none ] && bus=(env -u DBUS_SESSION_BUS_ADDRESS)
xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" "${bus[@]}" \
  "$root/bench/startup_bench.sh" --inside-x "$reps" "$work" "$work/bare_window"

# ---------------------------------------------------------------- figures
row() {  # label unit scale file_a file_b goal
  local a b
  a=$(median < "$4"); b=$(median < "$5")
  awk -v l="$1" -v u="$2" -v s="$3" -v a="$a" -v b="$b" -v g="$6" \
      -v ra="$(spread < "$4")" -v rb="$(spread < "$5")" 'BEGIN {
    r = a / b
    split(ra, x, "-"); split(rb, y, "-")
    printf "  %-16s %8.1f %-3s (%5.1f-%5.1f)  %8.1f %-3s (%5.1f-%5.1f)  %5.2fx  goal %.2fx: %s\n",
           l, a / s, u, x[1] / s, x[2] / s, b / s, u, y[1] / s, y[2] / s, r, g, (r <= g ? "within" : "over")
  }'
}
echo "start-up, $reps runs each, interleaved; median (min-max)"
echo "(a) hidfw info update.bin        against bare_reader"
row "wall time" ms 1000 "$work/hidfw.wall" "$work/bare.wall" 1.2
row "peak rss" MiB 1024 "$work/hidfw.rss" "$work/bare.rss" 1.2
echo "(b) orvanta_tools start to map   against bare_window (Xvfb, xcb, ${STARTUP_BENCH_BUS:-session} bus)"
row "start to mapped" ms 1000 "$work/tool.map" "$work/bare.map" 1.15
