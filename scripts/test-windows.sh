#!/usr/bin/env bash
# Cross-builds the tool for 64-bit Windows (mingw-w64, Qt 5.15 for Windows),
# lays out the bundle a user gets, and tests both under Wine:
#   - libdc.dll exports exactly the names of DC_EXPORT_NAMES
#     (src/abi/dc_protocol.h) and needs only system DLLs;
#   - the Qt-free build (-DORVANTA_QT=OFF) and dc_probe: bind libdc.dll and
#     unload it, idle and with an arrival pending;
#   - from the bundle (build-windows/dist, nothing found through WINEPATH):
#     hidfw.exe --help, info and a whole upgrade (trace, flash = payload then
#     0xFF); the library never taken from the working directory; the
#     Chinese table from the user's UI language; the single-instance marker;
#     the window under Xvfb, upgraded by a click, and closed while the
#     device's return is still pending;
#   - every Qt test on the offscreen platform (tst_look: the windows
#     platform under Xvfb).
# Prints `windows: N passed, N failed` and exits 1 when anything failed.
#
# Installs what is missing with apt-get (mingw-w64, Wine, Xvfb, xdotool,
# zip), unpacks Qt with scripts/windows-qt.sh. Every build and Wine run holds
# the shared lock $ORVANTA_BUILD_LOCK (default /tmp/orvanta-build.lock),
# builds use -j2. No Wine process is left behind (wineserver -k at the end).
#
# Environment: BUILD_DIR (default build-windows), WINEPREFIX (default: the
# one of scripts/wine-run.sh), ORVANTA_TEST_TIMEOUT (seconds per test, 180),
# ORVANTA_WINDOWS_TESTS (space-separated Qt test names; default all).
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
lock=${ORVANTA_BUILD_LOCK:-${ORVANTA_LOCK:-/tmp/orvanta-build.lock}}
build=${BUILD_DIR:-build-windows}
sim_build=${build}-sim
per_test=${ORVANTA_TEST_TIMEOUT:-180}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEDEBUG=${WINEDEBUG:--all}
locked() { flock -o "$lock" "$@"; }
started=$(date +%s)

passed=0 failed=0
failures=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1${2:+: $2}"; }
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }
finish() {
  echo "total: $(( $(date +%s) - started )) s"
  if [ ${#failures[@]} -gt 0 ]; then
    echo "failed:"
    printf '  %s\n' "${failures[@]}"
  fi
  echo "windows: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# ---------------------------------------------------------------- packages
pkgs=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth xdotool zip
      locales)
scripts/deps.sh "${pkgs[@]}"
wine=$(command -v wine64 || command -v wine)

qt=$(scripts/windows-qt.sh) || { fail "Qt for Windows"; finish; }
export ORVANTA_WINDOWS_QT=$qt
# The prefix is made once (about a minute), under Xvfb so it has a driver.
locked scripts/wine-run.sh --init
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)
# Whatever a timed-out run left: the prefix's Wine processes go with it
# (under the lock: the prefix is shared with other runs of this script).
kill_wine() { flock -o -w 120 "$lock" "$wineserver" -k 2>/dev/null; }
cleanup() { kill_wine; rm -rf "$work"; }
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-windows.XXXXXX")
trap cleanup EXIT

# ---------------------------------------------------------------- build
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
t0=$(date +%s)
if [ ! -f "$build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
mkdir -p "$build"
# -k: a test that does not compile for Windows yet must not stop the rest.
if locked cmake --build "$build" -j2 -- -k > "$build/build.log" 2>&1; then
  pass "cross-build"
else
  fail "cross-build" "see $build/build.log: $(grep -m3 -E 'error:' "$build/build.log" | tr '\n' ' ')"
fi
if [ ! -f "$sim_build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$sim_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANTA_QT=OFF >/dev/null
fi
mkdir -p "$sim_build"
sim_build_ok() { locked cmake --build "$sim_build" -j2 > "$sim_build/build.log" 2>&1; }
check "cross-build of the Qt-free parts (-DORVANTA_QT=OFF)" sim_build_ok
echo "build: $(( $(date +%s) - t0 )) s"
bin=$repo/$build/bin

# ---------------------------------------------------------------- libdc.dll
# The expected names from the one list, DC_EXPORT_NAMES, through the
# preprocessor.
exports_expected=$(printf '#include "dc_protocol.h"\n#define ORVANTA_NAME(n) @n@\nDC_EXPORT_NAMES(ORVANTA_NAME)\n' |
  x86_64-w64-mingw32-g++-posix -E -P -x c++ -I src/abi - | grep -o '@[A-Za-z_0-9]*@' | tr -d @ | sort)
dll_exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $3}' | sort
}
dll_imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}'; }
# DLLs every Windows has; anything else would have to ship beside libdc.dll.
system_dlls='^(kernel32|msvcrt|ucrtbase|user32|advapi32|ws2_32|shell32|ole32|setupapi|hid|api-ms-win-.*)\.dll$'
exports_exact() {
  [ "$(wc -l <<<"$exports_expected")" -eq 18 ] && [ "$(dll_exports "$1")" = "$exports_expected" ]
}
only_system() { ! dll_imports "$1" | tr 'A-Z' 'a-z' | grep -qvE "$system_dlls"; }
if [ -f "$bin/libdc.dll" ]; then
  check "libdc.dll exports exactly the 18 names" exports_exact "$bin/libdc.dll"
  check "libdc.dll needs only system DLLs ($(dll_imports "$bin/libdc.dll" | tr '\n' ' '))" \
    only_system "$bin/libdc.dll"
else
  fail "libdc.dll built"
fi
probe=$repo/$sim_build/bin/dc_probe.exe
if [ -f "$probe" ]; then
  check "dc_probe: bind and unload an idle libdc.dll" \
    flock -o "$lock" timeout -k 5 60 scripts/wine-run.sh "$probe" "$repo/$sim_build/bin/libdc.dll" --no-reset
  # An arrival pending in the library's event thread during FreeLibrary
  # (dc_probe keeps its callback registered, the worst case for the library).
  printf 'boot_delay_ms = 600000\n[device]\n' > "$work/pending"
  check "dc_probe: unload libdc.dll with an arrival pending" \
    env LIBDC_SIM_SCENARIO="$work/pending" flock -o "$lock" timeout -k 5 60 scripts/wine-run.sh "$probe" \
      "$repo/$sim_build/bin/libdc.dll" --unload-timeout 10
else
  fail "dc_probe.exe built"
fi

# ---------------------------------------------------------------- the bundle
# build-windows/dist as a user gets it, and zipped beside it.
dist=$repo/$build/dist
rt=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix | sort -V | tail -1)
make_dist() {
  rm -rf "$dist" "$repo/$build/orvanta_tools-windows.zip"
  mkdir -p "$dist/platforms" &&
  cp "$bin/orvanta_tools.exe" "$bin/hidfw.exe" "$bin/libdc.dll" "$bin/update.bin" "$dist/" &&
  cp "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll" \
     "$rt/libstdc++-6.dll" "$rt/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dist/" &&
  cp "$qt/plugins/platforms/qwindows.dll" "$dist/platforms/" &&
  sed 's/$/\r/' > "$dist/README.txt" <<'EOF'
orvanta_tools for Windows (64-bit)

orvanta_tools.exe   the upgrade tool: put update.bin beside it, start it and
                    press the button
hidfw.exe           the command-line companion (hidfw --help)
update.bin          a demo upgrade file
libdc.dll           THE SIMULATED DEVICE LIBRARY: a stand-in that models one
                    device, for trying the tool without hardware. The real
                    device library replaces this file (same name, same
                    folder). It is only ever loaded from this folder.
Qt5*.dll, platforms\qwindows.dll, libstdc++-6.dll, libgcc_s_seh-1.dll,
libwinpthread-1.dll   the Qt and C++ runtime the programs need
EOF
  (cd "$dist" && zip -qr "../orvanta_tools-windows.zip" .)
}
check "bundle laid out in $build/dist and zipped" make_dist
# Run from the bundle: only what lies in it, never WINEPATH.
in_dist() { (cd "${run_in:-$dist}" && env -u WINEPATH flock -o "$lock" timeout -k 5 "$per_test" "$wine" "$@"); }

# ---------------------------------------------------------------- hidfw.exe
help_ok() { in_dist "$dist/hidfw.exe" --help > "$work/help.out" 2>&1 && grep -q '^Usage: hidfw' "$work/help.out"; }
check "hidfw.exe --help" help_ok
info_ok() { in_dist "$dist/hidfw.exe" info update.bin > "$work/info.out" 2>&1 && grep -qx accepted "$work/info.out"; }
check "hidfw.exe info update.bin (LF line ends)" info_ok

# The flash holds update.bin's payload, then 0xFF up to its end.
flash_ok() {  # flash file, update.bin
  local payload
  payload=$(od -An -tu8 -j 66143 -N 8 "$2" | tr -d ' ')
  [ "$(stat -c %s "$1")" -eq 65819 ] &&
    cmp -s <(tail -c +265 "$2" | head -c "$payload") <(head -c "$payload" "$1") &&
    ! tail -c +"$((payload + 1))" "$1" | tr -d '\377' | grep -q .
}
trace_ok() {
  grep -q '^dcCheckRom .* ret=0$' "$1" && grep -q '^dcFinishUpdateRom .* ret=0$' "$1"
}
printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$work/scenario"
upgrade_ok() {
  # Wine hands ordinary variables on; / paths resolve on drive Z:.
  rm -f "$work/trace" "$work/flash"
  LIBDC_SIM_SCENARIO=$work/scenario LIBDC_SIM_TRACE=$work/trace LIBDC_SIM_FLASH=$work/flash \
    in_dist "$dist/hidfw.exe" upgrade update.bin --lang en > "$work/upgrade.out" 2>&1 ||
    { echo "  exit $?"; cat "$work/upgrade.out"; return 1; }
  trace_ok "$work/trace" && flash_ok "$work/flash" "$dist/update.bin"
}
check "hidfw.exe upgrade update.bin (trace, flash = payload then 0xFF)" upgrade_ok

# A copy of hidfw.exe without libdc.dll beside it, run from a working
# directory that holds one: the planted library is never loaded.
mkdir -p "$work/alone" "$work/planted"
cp "$dist"/*.dll "$work/alone/" && rm "$work/alone/libdc.dll" && cp "$dist/hidfw.exe" "$work/alone/"
cp "$dist/libdc.dll" "$work/planted/"
planted_ok() {
  local rc=0
  LIBDC_SIM_TRACE=$work/planted/trace run_in=$work/planted in_dist "$work/alone/hidfw.exe" devices \
    > "$work/planted.out" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] && grep -q 'lost libdc.dll' "$work/planted.out" && [ ! -e "$work/planted/trace" ] ||
    { echo "  exit $rc: $(head -3 "$work/planted.out")"; return 1; }
}
check "libdc.dll in the working directory is ignored (lost libdc.dll, exit 1)" planted_ok

# Wine sets the user's UI language from LANG (GetUserDefaultUILanguage):
# the Chinese table. Wine needs the zh_CN.UTF-8 locale to exist, and the
# console then gets the texts in its code page (GBK).
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
chinese_ok() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 in_dist "$dist/hidfw.exe" upgrade missing.bin > "$work/zh.out" 2>&1
  iconv -f GBK -t UTF-8 "$work/zh.out" 2>/dev/null | grep -q '升级文件读取失败。。。。。' ||
    { head -5 "$work/zh.out"; return 1; }
}
check "LANG=zh_CN.UTF-8: hidfw.exe upgrade speaks Chinese (key 10014)" chinese_ok

# ---------------------------------------------------------------- the window
# The program from the bundle, with the windows platform, on an X server of
# its own (Xvfb); Wine draws its windows there.
xvfb_pid=
start_xvfb() {
  local n
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 9>&- &
    xvfb_pid=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && return 0; sleep 0.1; done
  done
  return 1
}
stop_window_runs() {
  "$wineserver" -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
}
# The window's id once it is mapped (Wine names X windows after the title).
find_window() {
  local id _
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name '^tools$' 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
click_at() {  # window, x, y inside it
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove $((X + $2)) $((Y + $3)) sleep 0.3 click 1
}
wait_for() {  # seconds, command...
  local until=$(( $(date +%s) + $1 )); shift
  while [ "$(date +%s)" -lt "$until" ]; do "$@" && return 0; sleep 0.5; done
  return 1
}
gui_checks() {
  # Wine's desktop belongs to the session that started it: one begun by the
  # console runs above has no display, and windows would open nowhere.
  "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null
  start_xvfb || { fail "Xvfb for the window"; return; }
  local env_gui=(LANG=en_US.UTF-8 LIBDC_SIM_TRACE="$work/gui.trace" LIBDC_SIM_FLASH="$work/gui.flash")

  # Single instance: a second copy leaves at once with exit 0.
  rm -f "$work/gui.trace" "$work/gui.flash"
  printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$work/gui.scenario"
  (cd "$dist" && env -u WINEPATH "${env_gui[@]}" LIBDC_SIM_SCENARIO="$work/gui.scenario" \
     timeout -k 5 120 "$wine" orvanta_tools.exe > "$work/gui.out" 2>&1) 9>&- 2>/dev/null &
  local first=$! win
  if ! win=$(find_window); then
    fail "orvanta_tools.exe opens its window"; stop_window_runs; return
  fi
  pass "orvanta_tools.exe opens its window (windows platform, Xvfb)"
  second_ok() {
    local rc=0 t0; t0=$(date +%s)
    (cd "$dist" && env -u WINEPATH timeout -k 5 30 "$wine" orvanta_tools.exe) 9>&- || rc=$?
    [ "$rc" -eq 0 ] && [ $(( $(date +%s) - t0 )) -lt 15 ] && kill -0 "$first" 2>/dev/null ||
      { echo "  second copy: exit $rc after $(( $(date +%s) - t0 )) s"; return 1; }
  }
  check "a second orvanta_tools.exe leaves at once with exit 0" second_ok

  # A real click on the upgrade button; the run takes about 20 s.
  click_at "$win" $((190 + 67)) $((220 + 27))
  # Asked during the run whether the session may end, the window refuses.
  local end_session=$work/end_session_query.exe
  x86_64-w64-mingw32-g++-posix -O2 -static -o "$end_session" tests/end_session_query.cpp 2>"$work/end_session.err"
  query_end() { (cd "$dist" && env -u WINEPATH timeout -k 5 60 "$wine" "$end_session") 9>&- 2>/dev/null; }
  refused_ok() {
    local rc=0
    wait_for 60 grep -q '^dcEraseRom ' "$work/gui.trace" || { echo "  no erase in the trace"; return 1; }
    query_end || rc=$?
    [ "$rc" -eq 1 ] || { echo "  exit $rc (1: refused)"; return 1; }
  }
  check "the session's end is refused during a run (WM_QUERYENDSESSION)" refused_ok
  clicked_ok() {
    wait_for 60 grep -q '^dcFinishUpdateRom .* ret=0$' "$work/gui.trace" &&
      trace_ok "$work/gui.trace" && flash_ok "$work/gui.flash" "$dist/update.bin"
  }
  check "the window upgrades the simulated device on a click (trace, flash)" clicked_ok
  # Idle again (the identification is cleared after the final pause), the
  # window lets the session end.
  allowed_ok() {
    local rc=0
    wait_for 30 grep -q '^dcIDWrite ' "$work/gui.trace" || { echo "  the run did not end"; return 1; }
    sleep 1
    query_end || rc=$?
    [ "$rc" -eq 0 ] || { echo "  exit $rc (0: allowed)"; return 1; }
  }
  check "the session's end is allowed when the window is idle" allowed_ok
  stop_window_runs

  # Closing while the device's return is still pending (long return delay):
  # the close button at the title bar's right end ends the process in time.
  start_xvfb || { fail "Xvfb for the window"; return; }
  rm -f "$work/gui.trace" "$work/gui.flash"
  printf 'boot_delay_ms = 200\nreturn_delay_ms = 600000\n[device]\n' > "$work/gui.scenario"
  (cd "$dist" && env -u WINEPATH "${env_gui[@]}" LIBDC_SIM_SCENARIO="$work/gui.scenario" \
     timeout -k 5 150 "$wine" orvanta_tools.exe > "$work/gui.out" 2>&1; echo $? > "$work/gui.rc") 9>&- &
  first=$!
  if ! win=$(find_window); then
    fail "orvanta_tools.exe opens its window (second run)"; stop_window_runs; return
  fi
  click_at "$win" $((190 + 67)) $((220 + 27))
  pending_close_ok() {
    wait_for 60 grep -q '^dcFinishUpdateRom ' "$work/gui.trace" || { echo "  no finish in the trace"; return 1; }
    # The run ends (the close button is enabled again) a moment after the finish.
    local t0 _
    for _ in $(seq 30); do
      sleep 1
      click_at "$win" 478 22 2>/dev/null
      kill -0 "$first" 2>/dev/null || break
    done
    t0=$(date +%s)
    wait_for 10 bash -c "! kill -0 $first 2>/dev/null" ||
      { echo "  still running after the close"; return 1; }
    [ "$(cat "$work/gui.rc" 2>/dev/null)" = 0 ] || { echo "  exit $(cat "$work/gui.rc" 2>/dev/null)"; return 1; }
  }
  check "the window closes with the device's return pending (exit 0)" pending_close_ok
  stop_window_runs
}
if [ -f "$dist/orvanta_tools.exe" ]; then
  t0=$(date +%s)
  # The lock is held for the whole block (about a minute) on fd 9, which
  # no child keeps (wineserver would hold it for as long as it lives).
  exec 9>"$lock"; flock 9
  gui_checks
  flock -u 9; exec 9>&-
  echo "window checks: $(( $(date +%s) - t0 )) s"
fi

# ---------------------------------------------------------------- Qt tests
# Each test's environment, as tests/CMakeLists.txt sets it for ctest.
declare -A test_env=(
  [tst_hidfw]="HIDFW_PROGRAM=$bin/hidfw.exe"
  [tst_hidfw_run]="HIDFW_FAST=$repo/$build/hidfw_fast/hidfw_fast.exe"
  [tst_recovery]="HIDFW_FAST=$repo/$build/hidfw_fast/hidfw_fast.exe"
  [tst_upgrade_window]="HIDFW_FAST=$repo/$build/hidfw_fast/hidfw_fast.exe"
  [tst_cmd_devices]="HIDFW=$bin/hidfw.exe"
  [tst_look]="ORVANTA_PROGRAM=$bin/orvanta_tools.exe"
  [tst_single_instance]="ORVANTA_PROGRAM=$bin/orvanta_tools.exe"
  [tst_e2e]="ORVANTA_DEMO_BIN=$bin/update.bin HIDFW_PROGRAM=$bin/hidfw.exe"
)
all_tests=$(sed -n 's/^orvanta_test(\(tst_[a-z_0-9]*\).*/\1/p' tests/CMakeLists.txt)
results=$repo/$build/wine-tests
rm -rf "$results"; mkdir -p "$results"
t0=$(date +%s)
for t in ${ORVANTA_WINDOWS_TESTS:-$all_tests}; do
  exe=$repo/$build/tests/$t/$t.exe
  if [ ! -f "$exe" ]; then
    fail "$t" "not built (see $build/build.log)"
    continue
  fi
  log=$results/$t.txt
  # QtTest writes nothing to a pipe under Wine: the log goes to a file.
  # tst_look wants real windows: the windows platform under Xvfb.
  if [ "$t" = tst_look ]; then
    run=(xvfb-run -a -s "-screen 0 1024x768x24")
    platform=windows
  else
    run=()
    platform=offscreen
  fi
  # A Wine session begun on another display (or none) paints nothing: a
  # fresh one for the windowed test.
  [ "$platform" = windows ] && kill_wine
  s=$(date +%s)
  (cd "$(dirname "$exe")" &&
    env QT_QPA_PLATFORM=$platform ${test_env[$t]:-} flock -o "$lock" \
      timeout -k 5 "$per_test" "${run[@]}" "$repo/scripts/wine-run.sh" --qt "$qt" \
      "$exe" -o "$log,txt" > "$results/$t.out" 2>&1)
  rc=$?
  totals=$(grep -m1 '^Totals' "$log" 2>/dev/null)
  if [ "$rc" -eq 0 ]; then
    pass "$t ($(( $(date +%s) - s )) s; ${totals:-no totals})"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    kill_wine
    fail "$t" "timed out after ${per_test} s in $(grep -E '^(PASS|FAIL)' "$log" | tail -1 | cut -c1-100), next function hung"
  else
    fail "$t" "exit $rc; ${totals:-no totals}; first: $(grep -m1 -A1 '^FAIL!' "$log" | tr -s ' \n' ' ' | cut -c1-200)"
  fi
done
echo "Qt tests under Wine: $(( $(date +%s) - t0 )) s; logs in $results"
finish
