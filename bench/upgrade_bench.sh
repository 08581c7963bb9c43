#!/usr/bin/env bash
# Measures a full upgrade of a 65819-byte payload against the simulated
# device (no latency): wall time against the fixed pauses, CPU time as a
# share of wall time, and peak memory; first `hidfw upgrade`, then the
# window under Xvfb with its button clicked. Prints figures; asserts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
command -v xdotool >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq xdotool >/dev/null
scripts/build.sh >/dev/null
bin=$(pwd)/${BUILD_DIR:-build}/bin
work=$(mktemp -d)
trap 'kill ${xvfb_pid:-} ${app_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT

# Fixed pauses of a run whose first presence test succeeds: 19.1 s + 33 x 20 ms.
pauses=19.76
head -c 65819 /dev/urandom > "$work/fw.raw"
"$bin/hidfw" pack --firmware "$work/fw.raw" --ident "TRV-KOB-V1.1.0.0-9.99" -o "$work/update.bin" >/dev/null
cat > "$work/scenario" <<'SCN'
latency_ms = 0
[device]
id_text = TRV-KOB-V1.1.0.0
boot_delay_ms = 0
return_delay_ms = 0
SCN
export LIBDC_SIM_SCENARIO="$work/scenario"

report() {  # name wall_s cpu_s peak_kb
  awk -v n="$1" -v w="$2" -v c="$3" -v m="$4" -v p="$pauses" 'BEGIN {
    printf "%-8s wall %6.2f s (pauses %.2f s, +%.2f%%)  cpu %5.2f s = %.2f%% of wall  peak rss %.1f MiB\n",
           n, w, p, (w - p) / p * 100, c, c / w * 100, m / 1024 }'
}

# 1. hidfw upgrade
/usr/bin/time -f "%e %U %S %M" -o "$work/time" "$bin/hidfw" upgrade "$work/update.bin" --lang en > "$work/hidfw.out" 2>&1
read -r wall user sys peak < "$work/time"
report hidfw "$wall" "$(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}')" "$peak"

# 2. the window under Xvfb, button clicked
mkdir "$work/app"
cp "$bin/orvanta_tools" "$bin/libdc.so" "$work/update.bin" "$work/app/"
Xvfb :97 -screen 0 1024x768x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=:97
sleep 1
export LIBDC_SIM_TRACE="$work/trace"
"$work/app/orvanta_tools" 2>"$work/app.err" &
app_pid=$!
for _ in $(seq 50); do
  win=$(xdotool search --pid "$app_pid" --onlyvisible 2>/dev/null | head -1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
sleep 0.5
ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks)
start=$(date +%s.%N)
xdotool mousemove --window "$win" 257 247 click 1
# The run ends with the second identification write.
until grep -q '^dcIDWrite .*part=1' "$work/trace" 2>/dev/null; do sleep 0.05; done
end=$(date +%s.%N)
t1=$(ticks)
peak=$(awk '/VmHWM/ {print $2}' "/proc/$app_pid/status")
report window "$(awk -v a="$start" -v b="$end" 'BEGIN{print b-a}')" \
       "$(awk -v a="$t0" -v b="$t1" -v hz="$hz" 'BEGIN{print (b-a)/hz}')" "$peak"
