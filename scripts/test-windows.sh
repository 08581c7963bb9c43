#!/usr/bin/env bash
# Cross-builds the tool for 64-bit Windows (mingw-w64, Qt 5.15 for Windows)
# and tests it under Wine:
#   - libdc.dll exports exactly the 18 names and needs only system DLLs;
#   - dc_probe (cmake/sim-only) binds libdc.dll and unloads it, idle and with
#     an arrival pending;
#   - hidfw.exe --help, info and upgrade, run from a folder holding only the
#     files a user gets (exe, Qt and runtime DLLs, libdc.dll, update.bin),
#     the upgrade checked through the simulated library's trace and flash dump;
#   - every Qt test, on the offscreen platform (tst_look: the windows
#     platform under Xvfb).
# Prints `windows: N passed, N failed` and exits 1 when anything failed.
#
# Installs what is missing with apt-get (mingw-w64, Wine, Xvfb), unpacks Qt
# with scripts/windows-qt.sh. Every build and Wine run holds the shared lock
# $ORVANTA_BUILD_LOCK (default /tmp/orvanta-build.lock), builds use -j2.
#
# Environment: BUILD_DIR (default build-windows), WINEPREFIX (default: the
# one of scripts/wine-run.sh), ORVANTA_TEST_TIMEOUT (seconds per test, 180),
# ORVANTA_WINDOWS_TESTS (space-separated test names to run; default all).
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
lock=${ORVANTA_BUILD_LOCK:-/tmp/orvanta-build.lock}
build=${BUILD_DIR:-build-windows}
sim_build=${build}-sim
per_test=${ORVANTA_TEST_TIMEOUT:-180}
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEDEBUG=${WINEDEBUG:--all}
locked() { flock "$lock" "$@"; }
started=$(date +%s)

passed=0 failed=0
failures=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1${2:+: $2}"; }
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; fi; }

# ---------------------------------------------------------------- packages
pkgs=(cmake make g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 xvfb xauth)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
wine=$(command -v wine64 || command -v wine)

qt=$(scripts/windows-qt.sh) || { echo "windows: 0 passed, 1 failed"; exit 1; }
export ORVANTA_WINDOWS_QT=$qt
# The prefix is made once (about a minute), under Xvfb so it has a driver.
locked scripts/wine-run.sh --init

# ---------------------------------------------------------------- build
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
t0=$(date +%s)
if [ ! -f "$build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$qt" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# -k: a test that does not compile for Windows yet must not stop the rest.
if locked cmake --build "$build" -j2 -- -k > "$build/build.log" 2>&1; then
  pass "cross-build"
else
  fail "cross-build" "see $build/build.log: $(grep -m3 -E 'error:' "$build/build.log" | tr '\n' ' ')"
fi
if [ ! -f "$sim_build/CMakeCache.txt" ]; then
  locked cmake -S cmake/sim-only -B "$sim_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
fi
sim_build_ok() { locked cmake --build "$sim_build" -j2 > "$sim_build/build.log" 2>&1; }
check "cross-build of the Qt-free parts (cmake/sim-only)" sim_build_ok
echo "build: $(( $(date +%s) - t0 )) s"
bin=$repo/$build/bin

# ---------------------------------------------------------------- libdc.dll
exports_expected="dcAsk dcBornRom dcCheckRom dcDeviceExist dcDevices dcEraseRom dcFinishUpdateRom
dcIDWrite dcNotify dcOnDeviceEvent dcRead dcReadProp dcRebootRom dcReset dcScriptOut dcWrite
dcWriteProp dconDeviceData"
dll_exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $3}' | sort
}
dll_imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}'; }
# DLLs every Windows has; anything else would have to ship beside libdc.dll.
system_dlls='^(kernel32|msvcrt|ucrtbase|user32|advapi32|ws2_32|shell32|ole32|setupapi|hid|api-ms-win-.*)\.dll$'
exports_exact() { [ "$(dll_exports "$1")" = "$(tr ' ' '\n' <<<"$exports_expected" | sort)" ]; }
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
    locked scripts/wine-run.sh "$probe" "$repo/$sim_build/bin/libdc.dll" --no-reset
  # An arrival pending in the library's event thread during FreeLibrary.
  # dc_probe's own watchdog did not always fire under Wine: timeout as well.
  scen=$(mktemp)
  printf 'boot_delay_ms = 600000\n[device]\n' > "$scen"
  check "dc_probe: unload libdc.dll with an arrival pending" \
    env LIBDC_SIM_SCENARIO="$scen" flock "$lock" timeout -k 5 30 scripts/wine-run.sh "$probe" \
      "$repo/$sim_build/bin/libdc.dll" --unload-timeout 10
  rm -f "$scen"
fi

# ---------------------------------------------------------------- hidfw.exe
# A folder like a user's: nothing is found through WINEPATH.
deploy=$(mktemp -d)
trap 'rm -rf "$deploy"' EXIT
rt=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix | tail -1)
mkdir -p "$deploy/platforms"
cp "$bin/hidfw.exe" "$bin/libdc.dll" "$bin/update.bin" "$deploy/" 2>/dev/null
cp "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll" \
   "$rt/libstdc++-6.dll" "$rt/libgcc_s_seh-1.dll" \
   /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$deploy/"
cp "$qt/plugins/platforms/qoffscreen.dll" "$qt/plugins/platforms/qwindows.dll" "$deploy/platforms/"
bare_wine() { (cd "$deploy" && env -u WINEPATH flock "$lock" timeout -k 5 "$per_test" "$wine" "$@"); }
if [ -f "$deploy/hidfw.exe" ] && [ -f "$deploy/update.bin" ]; then
  help_ok() { bare_wine hidfw.exe --help > "$deploy/help.out" && grep -q '^Usage: hidfw' "$deploy/help.out"; }
  check "hidfw.exe --help" help_ok
  info_ok() { bare_wine hidfw.exe info update.bin > "$deploy/info.out" && tr -d '\r' < "$deploy/info.out" | grep -qx accepted; }
  check "hidfw.exe info update.bin" info_ok
  printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$deploy/scenario"
  upgrade_ok() {
    local payload
    payload=$(od -An -tu8 -j 66143 -N 8 "$deploy/update.bin" | tr -d ' ')
    # Wine hands ordinary variables on; / paths resolve on drive Z:.
    LIBDC_SIM_SCENARIO=$deploy/scenario LIBDC_SIM_TRACE=$deploy/trace \
      LIBDC_SIM_FLASH=$deploy/flash bare_wine hidfw.exe upgrade update.bin --lang en \
      > "$deploy/upgrade.out" 2>&1 || { echo "  exit $?"; tr -d '\r' < "$deploy/upgrade.out"; return 1; }
    grep -q '^dcCheckRom .* ret=0$' "$deploy/trace" &&
      grep -q '^dcFinishUpdateRom .* ret=0$' "$deploy/trace" &&
      [ "$(stat -c %s "$deploy/flash")" -eq 65819 ] &&
      cmp -s <(tail -c +265 "$deploy/update.bin" | head -c "$payload") <(head -c "$payload" "$deploy/flash") &&
      ! tail -c +"$((payload + 1))" "$deploy/flash" | tr -d '\377' | grep -q .
  }
  check "hidfw.exe upgrade update.bin (trace, flash = payload then 0xFF)" upgrade_ok
else
  fail "hidfw.exe and update.bin built"
fi

# ---------------------------------------------------------------- Qt tests
# Each test's environment, as tests/CMakeLists.txt sets it for ctest.
declare -A test_env=(
  [tst_single_instance]="ORVANTA_PROGRAM=$bin/orvanta_tools.exe"
  [tst_hidfw]="HIDFW_PROGRAM=$bin/hidfw.exe"
  [tst_cmd_devices]="HIDFW=$bin/hidfw.exe"
  [tst_look]="ORVANTA_PROGRAM=$bin/orvanta_tools.exe"
  [tst_e2e]="ORVANTA_DEMO_BIN=$bin/update.bin HIDFW_PROGRAM=$bin/hidfw.exe"
)
all_tests=$(sed -n 's/^orvanta_test(\(tst_[a-z_]*\).*/\1/p' tests/CMakeLists.txt)
results=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-windows-tests.XXXXXX")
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
  s=$(date +%s)
  (cd "$(dirname "$exe")" &&
    env QT_QPA_PLATFORM=$platform ${test_env[$t]:-} flock "$lock" \
      timeout -k 5 "$per_test" "${run[@]}" "$repo/scripts/wine-run.sh" --qt "$qt" \
      "$exe" -o "$log,txt" > "$results/$t.out" 2>&1)
  rc=$?
  totals=$(grep -m1 '^Totals' "$log" 2>/dev/null)
  if [ "$rc" -eq 0 ]; then
    pass "$t ($(( $(date +%s) - s )) s; ${totals:-no totals})"
  elif [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
    fail "$t" "timed out after ${per_test} s in $(grep -E '^(PASS|FAIL)' "$log" | tail -1 | cut -c1-100), next function hung"
  else
    fail "$t" "exit $rc; ${totals:-no totals}; first: $(grep -m1 -A1 '^FAIL!' "$log" | tr -s ' \n' ' ' | cut -c1-200)"
  fi
done
echo "Qt tests under Wine: $(( $(date +%s) - t0 )) s; logs in $results"

echo "total: $(( $(date +%s) - started )) s"
if [ ${#failures[@]} -gt 0 ]; then
  echo "failed:"
  printf '  %s\n' "${failures[@]}"
fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
