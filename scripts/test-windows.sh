#!/usr/bin/env bash
# Cross-builds the tool for 64-bit and 32-bit Windows (mingw-w64, Qt 5.15
# for Windows) and lays out the bundles a user gets
# (scripts/windows-bundle.sh); tests the 64-bit build and its bundle under
# Wine and checks the 32-bit ones statically (PE headers, imports, exports),
# since no 32-bit program runs here (docs/testing.md):
#   - libdc.dll exports exactly the names of DC_EXPORTS, and the
#     simulated library's dcsimReplayStatus
#     (src/abi/dc_exports.h) and needs only system DLLs;
#   - the Qt-free build (-DORVANTA_QT=OFF) and dc_probe: bind libdc.dll and
#     unload it, idle and with an arrival pending;
#   - the release bundles (scripts/windows-bundle.sh, in build-release/):
#     orvanta_tools-VERSION-windows-x64.zip and -x86.zip, each with one
#     top-level folder of its name, SHA256SUMS beside them, README.txt,
#     LICENSE.txt and the notices; no simulated library beside the program
#     in either (it ships in demo\ only); in both, ASLR and NX in the PE
#     headers, the stack protector, no libssp-0.dll, no build folder's
#     path; the x64 zip the same, byte for byte, when made again later
#     under umask 077;
#   - from the x64 bundle with demo\'s files put beside the program, as its
#     README.txt says to try it (nothing found through WINEPATH):
#     hidfw.exe --help, info and a whole upgrade (trace, flash = payload then
#     0xFF); the library never taken from the working directory; the
#     Chinese tables from the user's UI language; a real console (Wine's,
#     under script(1)): Chinese through WriteConsoleW, nothing left of the
#     live line, the console's mode kept; the single-instance marker;
#     the window under Xvfb, upgraded by a click, and closed while the
#     device's return is still pending (the buttons' places from the window
#     as the program builds it: tests/widget_geometry.cpp);
#   - the Qt tests but tst_e2e, run by CTest (label `windows`) through the emulator of
#     cmake/mingw-w64-x86_64.cmake, scripts/wine-run.sh, on the same Xvfb.
# Prints `windows: N passed, N failed` and exits 1 when anything failed.
#
# Installs what is missing with apt-get (mingw-w64, Wine, Xvfb, xdotool,
# zip), unpacks Qt with scripts/windows-qt.sh. Every build and Wine run holds
# the shared lock ORVANTA_LOCK (scripts/lock.sh; default
# /tmp/orvanta-build.lock), builds use -j2. No Wine process is left behind
# (wineserver -k at the end).
#
# Environment: BUILD_DIR (default build-windows), LINUX_BUILD_DIR (default
# build: the Linux hidfw that replays the window's recording, built when
# missing), LINUX_BUILD_DONE (a file another job makes once it has built
# LINUX_BUILD_DIR: then nothing is built here, the replay waits for it),
# WINEPREFIX (default: the one of scripts/wine-run.sh),
# ORVANTA_WINDOWS_CTEST (more ctest arguments, e.g. "-R tst_look" for one
# test).
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lock.sh
build=${BUILD_DIR:-build-windows}
sim_build=${build}-sim
# One run of a program from the bundle (the tests have CTest's timeout).
run_timeout=180
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEDEBUG=${WINEDEBUG:--all}
started=$(date +%s)

passed=0 failed=0
failures=() retried=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1${2:+: $2}"; }
# Returns the check's own status, so that a later step can depend on it.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; return 1; fi; }
finish() {
  echo "total: $(( $(date +%s) - started )) s"
  [ ${#retried[@]} -eq 0 ] || echo "passed only at their second run under Wine: ${retried[*]} (the first run is in $build/ctest-windows.log)"
  if [ ${#failures[@]} -gt 0 ]; then
    echo "failed:"
    printf '  %s\n' "${failures[@]}"
  fi
  echo "windows: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

# ---------------------------------------------------------------- packages
scripts/deps.sh windows
wine=$(command -v wine64 || command -v wine)

qt=$(scripts/windows-qt.sh) || { fail "Qt for Windows"; finish; }
export ORVANTA_WINDOWS_QT=$qt
# The prefix is made once (about a minute), under Xvfb so it has a driver.
locked scripts/wine-run.sh --init
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)
xvfb_pid=
# Whatever a timed-out run left: the prefix's Wine processes go with it
# (under the lock: the prefix is shared with other runs of this script).
kill_wine() { flock -o -w 120 "$ORVANTA_LOCK" "$wineserver" -k 2>/dev/null; }
wine_ended=0
cleanup() {
  # Only when the run stopped before its own end of the Wine session.
  [ "$wine_ended" -eq 1 ] || kill_wine
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-windows.XXXXXX")
trap cleanup EXIT

# ---------------------------------------------------------------- build
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
# Optimised as a release is, without debug information: the bundles ship
# stripped, and debug information only slows the builds and their links.
no_debug=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
t0=$(date +%s)
if [ ! -f "$build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$qt" "${no_debug[@]}" >/dev/null
fi
mkdir -p "$build"
# -k: a test that does not compile for Windows yet must not stop the rest.
if locked cmake --build "$build" -j2 -- -k > "$build/build.log" 2>&1; then
  pass "cross-build"
else
  fail "cross-build" "see $build/build.log: $(grep -m3 -E 'error:' "$build/build.log" | tr '\n' ' ')"
fi
if [ ! -f "$sim_build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$sim_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORVANTA_QT=OFF "${no_debug[@]}" >/dev/null
fi
mkdir -p "$sim_build"
sim_build_ok() { locked cmake --build "$sim_build" -j2 > "$sim_build/build.log" 2>&1; }
check "cross-build of the Qt-free parts (-DORVANTA_QT=OFF)" sim_build_ok
# The window's recording from Windows is replayed by the Linux hidfw, built
# here when there is none. With LINUX_BUILD_DONE set, another job builds it
# side by side (CI's Linux part): that file appears once its build has
# ended, and the replay waits for it (at most 20 minutes) instead.
linux_build=${LINUX_BUILD_DIR:-build}
linux_hidfw=$repo/$linux_build/bin/hidfw
linux_hidfw_name="a Linux hidfw at $linux_build/bin/hidfw (for the replay of the window's recording)"
linux_hidfw_ok() {
  if [ -n "${LINUX_BUILD_DONE:-}" ]; then
    wait_for 1200 test -e "$LINUX_BUILD_DONE" || { echo "  $LINUX_BUILD_DONE did not appear"; return 1; }
    [ -x "$linux_hidfw" ] || { echo "  the Linux build made none"; return 1; }
    return 0
  fi
  [ -x "$linux_hidfw" ] && return 0
  scripts/deps.sh build >/dev/null &&
    locked cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    locked cmake --build "$linux_build" -j2 --target hidfw dc > "$work/linux-build.log" 2>&1
}
[ -n "${LINUX_BUILD_DONE:-}" ] || check "$linux_hidfw_name" linux_hidfw_ok
echo "build: $(( $(date +%s) - t0 )) s"
bin=$repo/$build/bin

# ---------------------------------------------------------------- libdc.dll
# The expected names from the table of exports, DC_EXPORTS, through the
# preprocessor.
exports_expected=$(printf '#include "dc_exports.h"\n#define ORVANTA_NAME(n, params) @n@\nDC_EXPORTS(ORVANTA_NAME)\n' |
  x86_64-w64-mingw32-g++-posix -E -P -x c++ -I src/abi - | grep -o '@[A-Za-z_0-9]*@' | tr -d @ | sort)
# The simulated library has one more, dcsimReplayStatus, which hidfw replay
# looks for.
sim_exports_expected=$(printf '%s\ndcsimReplayStatus\n' "$exports_expected" | sort)
# The recorder has its mark, dcrecRealLibrary, which the tool asks.
rec_exports_expected=$(printf '%s\ndcrecRealLibrary\n' "$exports_expected" | sort)
dll_exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $3}' | sort
}
dll_imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}'; }
# DLLs every Windows has; anything else would have to ship beside libdc.dll.
system_dlls='^(kernel32|msvcrt|ucrtbase|user32|advapi32|ws2_32|shell32|ole32|setupapi|hid|api-ms-win-.*)\.dll$'
# The simulated library: the 18 names and its replay status; the recorder:
# the 18 names and its mark.
sim_exports_exact() {
  [ "$(wc -l <<<"$exports_expected")" -eq 18 ] && [ "$(dll_exports "$1")" = "$sim_exports_expected" ]
}
rec_exports_exact() {
  [ "$(wc -l <<<"$exports_expected")" -eq 18 ] && [ "$(dll_exports "$1")" = "$rec_exports_expected" ]
}
only_system() { ! dll_imports "$1" | tr 'A-Z' 'a-z' | grep -qvE "$system_dlls"; }
if [ -f "$bin/libdc.dll" ]; then
  check "libdc.dll exports exactly the 18 names and dcsimReplayStatus" sim_exports_exact "$bin/libdc.dll"
  check "libdc.dll needs only system DLLs ($(dll_imports "$bin/libdc.dll" | tr '\n' ' '))" \
    only_system "$bin/libdc.dll"
else
  fail "libdc.dll built"
fi
probe=$repo/$sim_build/bin/dc_probe.exe
if [ -f "$probe" ]; then
  check "dc_probe: bind and unload an idle libdc.dll" \
    locked timeout -k 5 60 scripts/wine-run.sh "$probe" "$repo/$sim_build/bin/libdc.dll" --no-reset
  # An arrival pending in the library's event thread during FreeLibrary
  # (dc_probe keeps its callback registered, the worst case for the library).
  printf 'boot_delay_ms = 600000\n[device]\n' > "$work/pending"
  check "dc_probe: unload libdc.dll with an arrival pending" \
    locked env LIBDC_SIM_SCENARIO="$work/pending" timeout -k 5 60 scripts/wine-run.sh "$probe" \
      "$repo/$sim_build/bin/libdc.dll" --unload-timeout 10
else
  fail "dc_probe.exe built"
fi

# ---------------------------------------------------------------- the bundle
# The release bundle as a user gets it, zipped beside it in build-release/.
release=$repo/build-release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
bundle=$release/orvanta_tools-$version-windows-x64
bundle_ok() { [ "$(scripts/windows-bundle.sh "$build" "$release")" = "$bundle" ]; }
check "bundle laid out in build-release/orvanta_tools-$version-windows-x64 and zipped (scripts/windows-bundle.sh)" bundle_ok
# A release bundle: its zip holds one folder of its name, SHA256SUMS checks
# it, README.txt and the programs name its version, and no device library lies beside the
# program: the simulated one is demo\libdc.dll, and it is the simulator.
release_bundle_ok() {  # bundle folder
  local name top
  name=$(basename "$1")
  top=$(unzip -Z1 "$1.zip" | cut -d/ -f1 | sort -u)
  [ "$top" = "$name" ] || { echo "  top-level entries of $name.zip: $top"; return 1; }
  (cd "$release" && grep -q " $name.zip\$" SHA256SUMS && sha256sum -c --quiet SHA256SUMS) ||
    { echo "  SHA256SUMS does not check $name.zip"; return 1; }
  # README.txt's first line, past its byte order mark.
  local first
  first=$(head -n 1 "$1/README.txt")
  first=${first#$'\xef\xbb\xbf'}
  [ -f "$1/LICENSE.txt" ] && [ -f "$1/THIRD-PARTY-NOTICES.txt" ] && [ -f "$1/licenses/LGPL-3.txt" ] &&
    [[ $first == "orvanta_tools $version for Windows"* ]] || { echo "  README.txt or licences"; return 1; }
  # The programs' version information (UTF-16 strings) says the same version.
  local exe
  for exe in orvanta_tools.exe hidfw.exe; do
    [ "$(strings -el -n 1 "$1/$exe" | grep -A1 -x ProductVersion | tail -1)" = "$version" ] ||
      { echo "  $exe: not version $version"; return 1; }
  done
  no_simulator_beside "$1"
}
# (grep reads the whole listing: with -q it would stop early, and objdump,
# cut off, would fail the pipeline.)
exports_simulator() { x86_64-w64-mingw32-objdump -p "$1" | grep -w dcsimReplayStatus >/dev/null; }
no_simulator_beside() {  # bundle folder
  local f
  [ ! -e "$1/libdc.dll" ] || { echo "  libdc.dll beside the program in $(basename "$1")"; return 1; }
  for f in "$1"/*.dll "$1"/*.DLL; do
    [ -f "$f" ] || continue
    exports_simulator "$f" && { echo "  $f is the simulator"; return 1; }
  done
  exports_simulator "$1/demo/libdc.dll" || { echo "  demo\\libdc.dll is not the simulated library"; return 1; }
}
check "the x64 release bundle: one folder in its zip, SHA256SUMS, README.txt, licences, no simulated library beside the program" \
  release_bundle_ok "$bundle"
# The checks below run the bundle as its README.txt says to try it: a copy
# with demo\'s files beside the program.
dist=$work/trial
mkdir -p "$dist" && cp -r "$bundle"/. "$dist/" && cp "$dist"/demo/* "$dist/"
# Run from the bundle: only what lies in it, never WINEPATH.
in_dist() {
  (cd "${run_in:-$dist}" && locked env -u WINEPATH timeout -k 5 "$run_timeout" "$wine" "$@")
}

stripped_ok() {  # no debug sections in what the bundle ships of its own
  local f
  for f in "$bundle/orvanta_tools.exe" "$bundle/hidfw.exe" "$bundle/demo/libdc.dll"; do
    x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug_' && { echo "  $f carries debug information"; return 1; }
  done
  [ -f "$bundle.zip" ]
}
check "the x64 bundle ships stripped binaries (orvanta_tools-$version-windows-x64.zip)" stripped_ok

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
# trace_calls, trace_has: the simulated library's trace, call by call.
source scripts/trace-calls.sh
trace_ok() {
  trace_has "$1" 'dcCheckRom 0' && trace_has "$1" 'dcFinishUpdateRom 0'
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

# The recorder (recorder\libdc.dll of the bundle) in front of the simulated
# library renamed libdc.real.dll: the same upgrade, and a recording of it
# with every call of the library's trace. The recording is kept in the
# build (windows-upgrade.jsonl), the source of
# tests/fixtures/recordings/windows-upgrade.jsonl.
rec_dir=$work/recorded
if [ -f "$dist/recorder/libdc.dll" ]; then
  check "recorder\\libdc.dll exports exactly the 18 names and dcrecRealLibrary" rec_exports_exact \
    "$dist/recorder/libdc.dll"
  check "recorder\\libdc.dll needs only system DLLs ($(dll_imports "$dist/recorder/libdc.dll" | tr '\n' ' '))" \
    only_system "$dist/recorder/libdc.dll"
  mkdir -p "$rec_dir" && cp "$dist"/*.exe "$dist"/*.dll "$dist/update.bin" "$rec_dir/" &&
    cp -r "$dist/platforms" "$rec_dir/" && mv "$rec_dir/libdc.dll" "$rec_dir/libdc.real.dll" &&
    cp "$dist/recorder/libdc.dll" "$rec_dir/libdc.dll"
  recorded_ok() {
    local rec=$work/recording.jsonl calls
    rm -f "$work/trace" "$work/flash" "$rec"
    ORVANTA_DC_RECORDING=$rec LIBDC_SIM_SCENARIO=$work/scenario LIBDC_SIM_TRACE=$work/trace \
      LIBDC_SIM_FLASH=$work/flash run_in=$rec_dir in_dist "$rec_dir/hidfw.exe" upgrade update.bin --lang en \
      > "$work/recorded.out" 2>&1 || { echo "  exit $?"; cat "$work/recorded.out"; return 1; }
    trace_ok "$work/trace" && flash_ok "$work/flash" "$dist/update.bin" || return 1
    calls=$(grep -c '"e":"call"' "$rec")
    # Every call the library traced, in order, with the same answer.
    head -1 "$rec" | grep -q '"format":"orvanta-dc-recording".*"os":"windows","bits":64,.*"library":"libdc.real.dll"' &&
      grep -q '"e":"load".*"ok":true' "$rec" && [ "$calls" -gt 0 ] &&
      cmp -s <(trace_calls "$rec") <(trace_calls "$work/trace") &&
      grep -q '"e":"event"' "$rec" && tail -1 "$rec" | grep -q '"e":"unload"' && ! grep -q $'\r' "$rec" &&
      [ "$(grep -c '"convention":"x64"' "$rec")" -eq 1 ] ||
      { echo "  $calls calls recorded, $(trace_calls "$work/trace" | wc -l) traced"; head -3 "$rec"; return 1; }
    cp "$rec" "$repo/$build/windows-upgrade.jsonl"
  }
  check "hidfw.exe upgrade through the recorder over libdc.real.dll (trace, flash, recording, its convention x64)" recorded_ok
else
  fail "recorder\\libdc.dll in the bundle"
fi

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
# the Chinese table. Wine needs the zh_CN.UTF-8 locale to exist, and a file
# then gets the texts in the ANSI code page (GBK).
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
chinese_ok() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 in_dist "$dist/hidfw.exe" upgrade missing.bin > "$work/zh.out" 2>&1
  iconv -f GBK -t UTF-8 "$work/zh.out" 2>/dev/null | grep -q '升级文件读取失败。。。。。' &&
    iconv -f GBK -t UTF-8 "$work/zh.out" 2>/dev/null | grep -qx '升级失败。' ||
    { head -5 "$work/zh.out"; return 1; }
}
check "LANG=zh_CN.UTF-8: hidfw.exe upgrade speaks Chinese (key 10014, and hidfw's own closing line)" chinese_ok
# JSON is UTF-8 whatever the code page: every line valid UTF-8, the text as
# the table has it.
chinese_json_ok() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 in_dist "$dist/hidfw.exe" upgrade missing.bin --json \
    > "$work/zh.json" 2>/dev/null
  iconv -f UTF-8 -t UTF-8 "$work/zh.json" > /dev/null 2>&1 &&
    grep -q '^{"event":"result",.*"text":"升级文件读取失败。。。。。"' "$work/zh.json" ||
    { head -3 "$work/zh.json" | od -c | head -5; return 1; }
}
check "LANG=zh_CN.UTF-8: hidfw.exe upgrade --json writes UTF-8" chinese_json_ok

# A real console: Wine gives a program started on a terminal a console (its
# conhost, drawn on the terminal), here script(1)'s. In it cmd runs
# console_screen.exe (tests/console_screen.cpp: the console's mode, code
# page and screen, cell by cell), a whole upgrade in Chinese (hidfw_fast.exe,
# the same program with shorter pauses, in a copy of the bundle), a refused
# one with --json, and console_screen.exe again. The code page (437, under
# LANG=C.UTF-8) has no Chinese: the texts must show all the same
# (WriteConsoleW); the live line must leave neither an escape sequence nor
# a piece of itself on the screen; the path is written with \; and the
# console's mode is as it was.
console_ok() {
  local d=$work/console screen shown
  mkdir -p "$d" && cp -r "$dist"/. "$d/" && cp "$repo/$build/hidfw_fast/hidfw_fast.exe" "$d/" &&
    x86_64-w64-mingw32-g++-posix -O2 -static -o "$d/console_screen.exe" tests/console_screen.cpp ||
    { echo "  cannot lay out $d"; return 1; }
  printf '%s\n' "cd '$d' && '$wine' cmd /c 'console_screen.exe before.txt & hidfw_fast.exe upgrade update.bin --lang zh & hidfw_fast.exe upgrade missing.bin --json --lang zh & console_screen.exe after.txt'" \
    > "$work/console.sh"
  rm -f "$work/trace" "$work/flash"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 LIBDC_SIM_SCENARIO=$work/scenario LIBDC_SIM_TRACE=$work/trace \
    LIBDC_SIM_FLASH=$work/flash locked env -u WINEPATH timeout -k 5 "$run_timeout" \
    script -qfec "bash '$work/console.sh'" /dev/null < /dev/null > "$work/console.tty" 2>&1
  [ -f "$d/before.txt" ] && [ -f "$d/after.txt" ] ||
    { echo "  no screen read; the terminal showed:"; tail -5 "$work/console.tty"; return 1; }
  shown=$(tail -n +2 "$d/after.txt")
  screen=$(tr -d '\n' <<< "$shown")  # a line longer than the console wraps
  no() { echo "  $1"; sed 's/^/  | /' "$d/after.txt" | head -40; }
  [ "$(head -1 "$d/before.txt")" = "$(head -1 "$d/after.txt")" ] ||
    { no "the console's mode changed: $(head -1 "$d/before.txt"), then $(head -1 "$d/after.txt")"; return 1; }
  ! head -1 "$d/after.txt" | grep -q 'codepage 936' || { no "the console's code page has Chinese: nothing tested"; return 1; }
  grep -qx '   0%  查找升级设备。。。' <<< "$shown" || { no "no step text in Chinese"; return 1; }
  grep -qx '升级成功。' <<< "$shown" || { no "no closing line in Chinese"; return 1; }
  grep -q '"event":"result",.*"text":"升级文件读取失败。。。。。"' <<< "$screen" || { no "no JSON result in Chinese"; return 1; }
  grep -qF "hidfw: Z:${d//\//\\}\\libdc.dll " <<< "$screen" || { no "the library's path is not written with \\"; return 1; }
  ! grep -q $'\x1b' <<< "$shown" || { no "an escape sequence shown as characters"; return 1; }
  ! grep -qE '[#.]{6,}\] +[0-9]+%|等待中' <<< "$shown" || { no "a piece of the live line left on the screen"; return 1; }
  trace_ok "$work/trace" || { no "the upgrade did not run to its end"; return 1; }
}
check "a console: hidfw.exe --lang zh shows Chinese under code page 437, the live line leaves nothing, the mode comes back" console_ok

# A library whose own dependency only PATH can find still loads: the tool
# keeps the working directory out of the search and nothing else.
path_dependency_ok() {
  local d=$work/pathdep out rc=0
  mkdir -p "$d/app" && cp "$dist"/*.exe "$dist"/*.dll "$d/app/" && cp -r "$dist/platforms" "$d/app/" &&
    cp "$repo/$build/sim/needs_dependency/libdc.dll" "$d/app/libdc.dll" || return 1
  out=$(cd "$d/app" && locked env WINEPATH="$repo/$build/sim/pathdep" timeout -k 5 "$run_timeout" "$wine" \
    "$d/app/hidfw.exe" devices 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && grep -q 'TRV-KOB-V1.1.0.0' <<<"$out" || { echo "  exit $rc: $out"; return 1; }
}
check "a libdc.dll whose own DLL lies only on PATH loads" path_dependency_ok

# ---------------------------------------------------------------- 32-bit
# The x86 bundle: built and checked, not run (this machine runs no 32-bit
# programs). Every program and DLL is i386; every import lies in the
# bundle or is a Windows DLL; the simulated library, built __cdecl and
# __stdcall, exports the 18 plain names either way; the recorder exports
# them __cdecl and hands them on through the call trampoline (its calls
# run under qemu-i386: scripts/test-i386.sh).
x86_build=${build}-x86
if qt86=$(scripts/windows-qt.sh --arch i686); then
  t0=$(date +%s)
  # The toolchain file also reads ORVANTA_WINDOWS_QT, set above to the
  # 64-bit Qt: the 32-bit build gets its own.
  if [ ! -f "$x86_build/CMakeCache.txt" ]; then
    locked env ORVANTA_WINDOWS_QT="$qt86" cmake -S . -B "$x86_build" \
      -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-i686.cmake" -DORVANTA_WINDOWS_QT="$qt86" \
      -DCMAKE_PREFIX_PATH="$qt86" "${no_debug[@]}" -DORVANTA_TESTS=OFF >/dev/null
  fi
  mkdir -p "$x86_build"
  x86_build_ok() {
    locked env ORVANTA_WINDOWS_QT="$qt86" cmake --build "$x86_build" -j2 --target orvanta_tools hidfw dc dc_stdcall dc_recorder \
      > "$x86_build/build.log" 2>&1
  }
  check "cross-build for 32-bit Windows (i686)" x86_build_ok
  echo "32-bit build: $(( $(date +%s) - t0 )) s"
  dist86=$release/orvanta_tools-$version-windows-x86
  x86_bundle_ok() { [ "$(UPDATE_BIN="$bin/update.bin" scripts/windows-bundle.sh "$x86_build" "$release")" = "$dist86" ]; }
  check "x86 bundle laid out and zipped (orvanta_tools-$version-windows-x86.zip)" x86_bundle_ok
  check "the x86 release bundle: one folder in its zip, SHA256SUMS, README.txt, licences, no simulated library beside the program" \
    release_bundle_ok "$dist86"
  all_i386() {
    local f
    while IFS= read -r f; do
      i686-w64-mingw32-objdump -f "$f" | grep -q 'file format pei-i386' || { echo "  not i386: $f"; return 1; }
    done < <(find "$dist86" -iname '*.exe' -o -iname '*.dll')
  }
  check "x86 bundle: every program and DLL is i386 (PE header)" all_i386
  # What Windows itself has, besides the system DLLs above: what Qt's
  # DLLs and plugins import.
  windows_dlls='^(gdi32|comdlg32|imm32|winmm|version|dwmapi|uxtheme|netapi32|userenv|mpr|wtsapi32|oleaut32|comctl32|winspool\.drv|shlwapi|crypt32|d3d9|d3d11|dxgi|dwrite|opengl32)(\.dll)?$'
  imports_in_bundle() {
    local f dll
    while IFS= read -r f; do
      while IFS= read -r dll; do
        [ -e "$dist86/$dll" ] || tr 'A-Z' 'a-z' <<<"$dll" | grep -qE "$system_dlls|$windows_dlls" ||
          { echo "  $(basename "$f") needs $dll, neither in the bundle nor a Windows DLL"; return 1; }
      done < <(i686-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print $3}')
    done < <(find "$dist86" -iname '*.exe' -o -iname '*.dll')
  }
  check "x86 bundle: every import is in the bundle or a Windows DLL" imports_in_bundle
  x86_exports() { [ "$(dll_exports "$1")" = "$sim_exports_expected" ]; }
  check "x86 libdc.dll (__cdecl) exports the 18 plain names and dcsimReplayStatus" x86_exports "$repo/$x86_build/bin/libdc.dll"
  check "x86 stdcall/libdc.dll (__stdcall) exports the 18 plain names and dcsimReplayStatus" x86_exports \
    "$repo/$x86_build/sim/stdcall/libdc.dll"
  # The two builds really differ: dcEraseRom (3 stack words) pops its 12
  # bytes itself in the __stdcall one only.
  erase_ret() {  # the first return instruction of dcEraseRom, with its operand
    i686-w64-mingw32-objdump -d --no-show-raw-insn "$1" |
      awk '/<_dcEraseRom(@12)?>:/ {f=1} f && $2 == "ret" {print $2, $3; exit}' | sed 's/ *$//'
  }
  conventions_ok() {
    local cdecl stdcall
    cdecl=$(erase_ret "$repo/$x86_build/bin/libdc.dll")
    stdcall=$(erase_ret "$repo/$x86_build/sim/stdcall/libdc.dll")
    [ "$cdecl" = "ret" ] && [ "$stdcall" = 'ret $0xc' ] || { echo "  __cdecl: '$cdecl', __stdcall: '$stdcall'"; return 1; }
  }
  check "x86: dcEraseRom returns with ret in the __cdecl build and ret \$0xc in the __stdcall one" conventions_ok
  # The recorder: in the bundle, its exports the 18 plain names and its
  # mark, all __cdecl (each returns with a plain ret: the caller pops), and
  # the trampoline in it that hands each call on in either convention.
  rec86=$dist86/recorder/libdc.dll
  if [ -f "$rec86" ]; then
    check "x86 recorder\\libdc.dll exports exactly the 18 names and dcrecRealLibrary" rec_exports_exact "$rec86"
    check "x86 recorder\\libdc.dll needs only system DLLs ($(dll_imports "$rec86" | tr '\n' ' '))" \
      only_system "$rec86"
    rec86_cdecl() {
      local name rets bad=0
      i686-w64-mingw32-objdump -d --no-show-raw-insn "$rec86" > "$work/rec86.asm" || return 1
      while IFS= read -r name; do
        # Its every return instruction, up to the next symbol (a __stdcall
        # one would be named _NAME@BYTES).
        rets=$(awk -v n="$name" '$2 ~ "^<_" n "(@[0-9]+)?>:$" {f=1; next} f && /^[0-9a-f]+ </ {exit}
            f && $2 == "ret" {print $2, $3}' "$work/rec86.asm" | sed 's/ *$//' | sort -u)
        [ "$rets" = "ret" ] || { echo "  $name returns with '$rets'"; bad=1; }
      done < <(dll_exports "$rec86")
      [ "$bad" -eq 0 ]
    }
    check "x86 recorder\\libdc.dll: every export is __cdecl (returns with a plain ret)" rec86_cdecl
    # (grep reads the whole listing, as above.)
    rec86_trampoline() { i686-w64-mingw32-objdump -t "$rec86" | grep '_dc_call_i386$' >/dev/null; }
    check "x86 recorder\\libdc.dll holds the call trampoline (_dc_call_i386)" rec86_trampoline
    rec86_readme() {
      local text
      text=$(tr -d '\r' < "$dist86/README.txt")
      grep '^recorder\\libdc.dll  *the recording library' <<<"$text" >/dev/null &&
        grep 'This is the x86 bundle: it takes a 32-bit libdc.dll' <<<"$text" >/dev/null ||
        { echo "  README.txt does not name recorder\\libdc.dll"; return 1; }
    }
    check "x86 bundle: README.txt names recorder\\libdc.dll" rec86_readme
  else
    fail "x86 recorder\\libdc.dll in the bundle"
  fi
  # The 64-bit hidfw.exe beside the 32-bit library names it as such.
  other_bits_ok() {
    local d=$work/bits out rc=0
    mkdir -p "$d" && cp "$dist"/*.exe "$dist"/*.dll "$d/" && cp -r "$dist/platforms" "$d/" &&
      cp "$dist86/demo/libdc.dll" "$d/libdc.dll" || return 1
    out=$(run_in=$d in_dist "$d/hidfw.exe" devices 2>&1) || rc=$?
    [ "$rc" -eq 1 ] && grep -q 'libdc.dll is a 32-bit library; this is the 64-bit build: use the x86 bundle' <<<"$out" ||
      { echo "  exit $rc: $out"; return 1; }
  }
  check "the 64-bit hidfw.exe names a 32-bit libdc.dll as such (exit 1)" other_bits_ok
else
  fail "Qt for 32-bit Windows"
fi

# ---------------------------------------------------------------- hardened, reproducible
# What the bundles ship of their own (cmake/build_flags.cmake): ASLR, with
# 64-bit addresses in the x64 one, and no execution from data in the PE
# header; the stack protector in the programs, its libssp linked in (no
# libssp-0.dll to import); no build folder's path anywhere in them.
pe_hardened() {  # bundle folder, bits
  local f chars bad=0 objdump=x86_64-w64-mingw32-objdump
  [ "$2" = 64 ] || objdump=i686-w64-mingw32-objdump
  for f in "$1"/*.exe "$1/demo/libdc.dll" "$1/recorder/libdc.dll"; do
    [ -f "$f" ] || continue
    chars=$($objdump -p "$f" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    for c in DYNAMIC_BASE NX_COMPAT $([ "$2" = 64 ] && echo HIGH_ENTROPY_VA); do
      grep -qw "$c" <<<"$chars" || { echo "  ${f#"$1"/}: no $c"; bad=1; }
    done
    $objdump -p "$f" | grep -i 'DLL Name: libssp' >/dev/null && { echo "  ${f#"$1"/} imports libssp"; bad=1; }
    grep -qF -e "$repo" -e "$qt" "$f" && { echo "  ${f#"$1"/} names a build or Qt folder"; bad=1; }
  done
  # (grep reads the whole listing: see exports_simulator.)
  for f in "$1/orvanta_tools.exe" "$1/hidfw.exe"; do
    $objdump -t "$f" | grep '__stack_chk_guard' >/dev/null || { echo "  ${f#"$1"/}: no stack protector"; bad=1; }
  done
  [ "$bad" -eq 0 ]
}
check "x64 bundle: ASLR (high entropy), NX, the stack protector, no libssp-0.dll, no build path" pe_hardened "$bundle" 64
[ -d "${dist86:-}" ] &&
  check "x86 bundle: ASLR, NX, the stack protector, no libssp-0.dll, no build path" pe_hardened "$dist86" 32
# The same build bundled again, minutes later, under umask 077 and another
# time zone, into another folder: the same zip, byte for byte. (The whole
# release built twice from clean trees: scripts/reproducible.sh.)
rezip_ok() {
  local again=$work/rezip
  mkdir -p "$again" &&
    (umask 077 && TZ=Asia/Shanghai scripts/windows-bundle.sh "$build" "$again" >/dev/null) &&
    cmp "$bundle.zip" "$again/$(basename "$bundle").zip"
}
check "the x64 zip made again later, under umask 077, is the same byte for byte" rezip_ok

# ---------------------------------------------------------------- on Xvfb
# The window checks and the Qt tests share one X server of their own. Wine
# starts its desktop with the first program of a session, on that program's
# display: a session begun by the console runs above has none, and windows
# would open nowhere, so each part below begins a fresh session on it.
start_xvfb() {
  local n
  for n in $(seq 90 99); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$n
    for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && return 0; sleep 0.1; done
    kill "$xvfb_pid" 2>/dev/null; xvfb_pid=
  done
  return 1
}
# Ends the Wine session: its programs and wineserver (9>&-: it must not
# keep the lock).
end_wine_session() { "$wineserver" -k 2>/dev/null 9>&-; "$wineserver" -w 2>/dev/null 9>&-; }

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
wait_for() {  # seconds, command...
  local until=$(( $(date +%s) + $1 )); shift
  while [ "$(date +%s)" -lt "$until" ]; do "$@" && return 0; sleep 0.5; done
  return 1
}

# Where the buttons are: tests/widget_geometry.exe builds the window as the
# program does and prints `NAME X Y W H` (window coordinates). A click goes
# to a widget's centre; the running window must have the measured size.
declare -A widget=()
measure_widgets() {
  local helper=$repo/$build/tests/widget_geometry/widget_geometry.exe name x y w h
  [ -f "$helper" ] || { echo "  $helper not built"; return 1; }
  (cd "$(dirname "$helper")" && QT_QPA_PLATFORM=offscreen timeout -k 5 60 \
    "$repo/scripts/wine-run.sh" --qt "$qt" "$helper" window pb_update pb_close \
    > "$work/geometry" 2>&1) 9>&- || { sed 's/^/  /' "$work/geometry"; return 1; }
  # The lines end in CR LF (a Windows program's text output).
  while read -r name x y w h; do widget[$name]="$x $y $w $h"; done < <(tr -d '\r' < "$work/geometry")
  [ -n "${widget[window]:-}" ] && [ -n "${widget[pb_update]:-}" ] && [ -n "${widget[pb_close]:-}" ] ||
    { sed 's/^/  /' "$work/geometry"; return 1; }
  echo "  $(tr -d '\r' < "$work/geometry" | tr '\n' ';')"
}
click_widget() {  # window id, widget name
  local x y w h geometry WINDOW= X= Y= WIDTH= HEIGHT= SCREEN=
  read -r x y w h <<<"${widget[$2]}"
  # Fails once the window has gone (after a click on pb_close).
  geometry=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || { echo "  no window $1"; return 1; }
  eval "$geometry"
  [ "$WIDTH $HEIGHT" = "$(cut -d' ' -f3,4 <<<"${widget[window]}")" ] ||
    { echo "  the window is ${WIDTH}x$HEIGHT, measured: ${widget[window]}"; return 1; }
  xdotool mousemove $((X + x + w / 2)) $((Y + y + h / 2)) sleep 0.3 click 1
}

window_checks() {
  local env_gui=(LANG=en_US.UTF-8 LIBDC_SIM_TRACE="$work/gui.trace" LIBDC_SIM_FLASH="$work/gui.flash"
    ORVANTA_DC_RECORDING="$work/gui.jsonl")
  local first win
  # The program from the bundle, with the windows platform; through the
  # recorder over the simulated library as libdc.real.dll when the bundle
  # has the recorder (the folder of the hidfw.exe check above).
  local app_dir=$dist
  [ -f "${rec_dir:-}/libdc.real.dll" ] && app_dir=$rec_dir
  start_program() {  # scenario
    rm -f "$work/gui.trace" "$work/gui.flash" "$work/gui.rc" "$work/gui.jsonl"
    printf '%s\n[device]\n' "$1" > "$work/gui.scenario"
    (cd "$app_dir" && env -u WINEPATH "${env_gui[@]}" LIBDC_SIM_SCENARIO="$work/gui.scenario" \
       timeout -k 5 150 "$wine" orvanta_tools.exe > "$work/gui.out" 2>&1; echo $? > "$work/gui.rc") \
      9>&- 2>/dev/null &
    first=$!
  }

  # Single instance: a second copy leaves at once with exit 0.
  start_program $'boot_delay_ms = 200\nreturn_delay_ms = 200'
  if ! win=$(find_window); then
    fail "orvanta_tools.exe opens its window"; end_wine_session; return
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
  click_widget "$win" pb_update
  # Asked during the run whether the session may end, the window refuses.
  local end_session=$work/end_session_query.exe
  x86_64-w64-mingw32-g++-posix -O2 -static -o "$end_session" tests/end_session_query.cpp 2>"$work/end_session.err"
  query_end() { (cd "$dist" && env -u WINEPATH timeout -k 5 60 "$wine" "$end_session") 9>&- 2>/dev/null; }
  refused_ok() {
    local rc=0
    wait_for 60 trace_has "$work/gui.trace" 'dcEraseRom .*' || { echo "  no erase in the trace"; return 1; }
    query_end || rc=$?
    [ "$rc" -eq 1 ] || { echo "  exit $rc (1: refused)"; return 1; }
  }
  check "the session's end is refused during a run (WM_QUERYENDSESSION)" refused_ok
  clicked_ok() {
    wait_for 60 trace_has "$work/gui.trace" 'dcFinishUpdateRom 0' &&
      trace_ok "$work/gui.trace" && flash_ok "$work/gui.flash" "$dist/update.bin"
  }
  check "the window upgrades the simulated device on a click on pb_update (trace, flash)" clicked_ok
  # Idle again (the identification is cleared after the final pause), the
  # window lets the session end.
  allowed_ok() {
    local rc=0
    wait_for 30 trace_has "$work/gui.trace" 'dcIDWrite -\?[0-9]\+' || { echo "  the run did not end"; return 1; }
    sleep 1
    query_end || rc=$?
    [ "$rc" -eq 0 ] || { echo "  exit $rc (0: allowed)"; return 1; }
  }
  check "the session's end is allowed when the window is idle" allowed_ok
  # The window's run, recorded call for call, replays on Linux (with the
  # Linux build of scripts/test.sh).
  window_recorded_ok() {
    local rec=$work/gui.jsonl calls
    calls=$(grep -c '"e":"call"' "$rec" 2>/dev/null) || true
    [ "${calls:-0}" -gt 0 ] && cmp -s <(trace_calls "$rec") <(trace_calls "$work/gui.trace") &&
      grep -q '"e":"event"' "$rec" ||
      { echo "  ${calls:-0} calls recorded, $(trace_calls "$work/gui.trace" | wc -l) traced"; return 1; }
    cp "$rec" "$repo/$build/windows-window.jsonl"
  }
  if [ "$app_dir" = "${rec_dir:-}" ]; then
    check "the window's run through the recorder is in its recording, call for call" window_recorded_ok
    window_replays_ok() {
      local rc=0
      "$linux_hidfw" replay "$work/gui.jsonl" --file "$dist/update.bin" --json > "$work/gui.replay" 2>&1 || rc=$?
      [ "$rc" -eq 0 ] && grep -q '"outcome":"success"' "$work/gui.replay" ||
        { echo "  exit $rc"; tail -5 "$work/gui.replay"; return 1; }
    }
    { [ -z "${LINUX_BUILD_DONE:-}" ] || check "$linux_hidfw_name" linux_hidfw_ok; } &&
      check "the window's recording from Windows replays on Linux (hidfw replay, exit 0)" window_replays_ok
  fi
  end_wine_session

  # Closing while the device's return is still pending (long return delay):
  # the window's own close button ends the process in time.
  start_program $'boot_delay_ms = 200\nreturn_delay_ms = 600000'
  if ! win=$(find_window); then
    fail "orvanta_tools.exe opens its window (second run)"; end_wine_session; return
  fi
  pending_close_ok() {
    click_widget "$win" pb_update || return 1
    wait_for 60 trace_has "$work/gui.trace" 'dcFinishUpdateRom -\?[0-9]\+' || { echo "  no finish in the trace"; return 1; }
    # The run ends (the close button is enabled again) a moment after the finish.
    local _
    for _ in $(seq 30); do
      sleep 1
      click_widget "$win" pb_close >/dev/null 2>&1
      kill -0 "$first" 2>/dev/null || break
    done
    wait_for 10 bash -c "! kill -0 $first 2>/dev/null" ||
      { echo "  still running after the close"; return 1; }
    [ "$(cat "$work/gui.rc" 2>/dev/null)" = 0 ] || { echo "  exit $(cat "$work/gui.rc" 2>/dev/null)"; return 1; }
  }
  check "the window closes on pb_close with the device's return pending (exit 0)" pending_close_ok
  end_wine_session
}

# ------------------------------------------------- DPI settings and fonts
# The window at Windows' DPI settings (LogPixels) 96, 144 and 192, in a copy
# of the prefix made for these checks: the shared prefix keeps 96, and
# other runs use it at the same time. One Wine session a DPI, on the Xvfb:
#   - label_fit.exe (tests/label_fit.cpp) builds the window as the program
#     does and measures every text of its labels and button, in English and
#     Chinese, against its room (the font's metrics), and that each draws
#     ink with the font engine real Windows uses (GDI, Qt's default);
#   - label_fit.exe --show LANG shows the window with its longest texts:
#     its size on the screen is 500 x 300 times DPI/96, and in the
#     screenshot each label's ink stays inside the label's area.
# The screenshots go to build-windows/look/.
dpi_prefix=$repo/$build/wine-dpi
look_dir=$repo/$build/look
convert=/usr/bin/convert  # ImageMagick's (a stand-in may come first on PATH)
make_dpi_prefix() {
  [ -f "$dpi_prefix/system.reg" ] && return 0
  rm -rf "$dpi_prefix" && mkdir -p "$dpi_prefix" &&
    (cd "$WINEPREFIX" && tar -c --exclude='./drive_c/users/*/Temp/*' .) | tar -x -C "$dpi_prefix"
}
# LogPixels in every place Wine keeps it (its session must be ended).
set_dpi() {  # dpi
  local hex; hex=$(printf '%08x' "$1")
  sed -i "s/\"LogPixels\"=dword:[0-9a-f]*/\"LogPixels\"=dword:$hex/" "$dpi_prefix/user.reg" "$dpi_prefix/system.reg"
  sed -n '/^\[Control Panel\\\\Desktop\]/,/^$/p' "$dpi_prefix/user.reg" | grep -q '"LogPixels"' ||
    sed -i "/^\[Control Panel\\\\\\\\Desktop\]/{n;a \"LogPixels\"=dword:$hex
}" "$dpi_prefix/user.reg"
  [ "$(grep -c "\"LogPixels\"=dword:$hex" "$dpi_prefix/user.reg")" -ge 2 ]
}
in_dpi_prefix() { WINEPREFIX=$dpi_prefix "$@"; }
end_dpi_session() { in_dpi_prefix "$wineserver" -k 2>/dev/null 9>&-; in_dpi_prefix "$wineserver" -w 2>/dev/null 9>&-; }
label_fit_exe=$repo/$build/tests/label_fit/label_fit.exe
run_label_fit() {  # output file, arguments...
  local out=$1; shift
  (cd "$(dirname "$label_fit_exe")" && in_dpi_prefix env QT_QPA_PLATFORM=windows timeout -k 5 120 \
    "$repo/scripts/wine-run.sh" --qt "$qt" "$label_fit_exe" "$@" > "$out" 2>&1) 9>&-
}
# Every text fits and is drawn; the window is 500 x 300 (device-independent)
# at the DPI's scale.
measured_ok() {  # dpi
  local out=$work/fit-$1 ratio rc=0
  run_label_fit "$out" || rc=$?
  if [ "$rc" -ne 0 ] || [ "$(tr -d '\r' < "$out" | tail -1)" != "end ok" ]; then
    # What failed, and how the program ended: its exit code, how many lines
    # it wrote, its last line (no "end" line: it was cut short).
    echo "  label_fit: exit $rc after $(wc -l < "$out") lines; the last: $(tr -d '\r' < "$out" | tail -1)"
    grep -v ' ok ' "$out" | tr -d '\r' | head -20 | sed 's/^/  /'
    return 1
  fi
  ratio=$(awk -v d="$1" 'BEGIN { printf "%g", d / 96 }')
  tr -d '\r' < "$out" | grep -qx "window 500 300 dpr $ratio" || { head -1 "$out" | sed 's/^/  /'; return 1; }
  echo "  $(tr -d '\r' < "$out" | grep -c ' ok ') texts fit and drawn; fonts: $(tr -d '\r' < "$out" |
    sed -n 's/^\([a-z]*\) \([a-z_]*\) .* font \(".*"\) .*/\1 \2 \3/p' | sort -u | tr '\n' ';')"
}
# The screenshot: the window's size, and in each label's area the text's
# ink (light pixels) present and off the area's right and top edges.
shot_ok() {  # dpi, language
  local dpi=$1 lang=$2 shot=$look_dir/look-${2%%_*}-$1dpi.png pid win name x y w h WIDTH= HEIGHT= X= Y= WINDOW= SCREEN=
  local want_w=$((500 * dpi / 96)) want_h=$((300 * dpi / 96)) box bad=0
  mkdir -p "$look_dir"
  (cd "$(dirname "$label_fit_exe")" && in_dpi_prefix env LANG="$lang.UTF-8" LC_ALL="$lang.UTF-8" \
    QT_QPA_PLATFORM=windows timeout -k 5 60 "$repo/scripts/wine-run.sh" --qt "$qt" "$label_fit_exe" \
    --show "${lang%%_*}" > "$work/show.out" 2>&1) 9>&- &
  pid=$!
  win=$(find_window) || { echo "  no window"; kill "$pid" 2>/dev/null; return 1; }
  sleep 1.5
  # Found again: the first window found can be gone by now (Qt may make
  # the window anew once it knows the screen's scale).
  win=$(find_window) || { echo "  no window"; kill "$pid" 2>/dev/null; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$win")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shot"
  kill "$pid" 2>/dev/null; end_dpi_session
  [ "$WIDTH $HEIGHT" = "$want_w $want_h" ] || { echo "  the window is ${WIDTH}x$HEIGHT, not ${want_w}x$want_h"; return 1; }
  # The labels' areas in device-independent pixels (tests/widget_geometry.cpp's
  # lines for lb_progress, lb_value, lb_fversion, pb_update).
  while read -r name x y w h; do
    [ -n "$name" ] || continue
    x=$((x * dpi / 96)) y=$((y * dpi / 96)) w=$((w * dpi / 96)) h=$((h * dpi / 96))
    # The ink's box within the area: light pixels (the texts are #969696 on a
    # ground darker than #404040).
    box=$("$convert" "$shot" -crop "${w}x${h}+$x+$y" +repage -colorspace Gray -threshold 40% -format '%@' info: 2>/dev/null)
    # (ImageMagick gives 0x0 when nothing is light.)
    if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
      echo "  $name: no text drawn in ${w}x$h+$x+$y"; bad=1
    elif [ $((BASH_REMATCH[1] + BASH_REMATCH[3])) -ge "$w" ] || [ "${BASH_REMATCH[4]}" -le 0 ]; then
      echo "  $name: the text reaches the edge of its area (ink $box in ${w}x$h)"; bad=1
    fi
  done < <(tr -d '\r' < "$work/label-geometry")
  echo "  $shot"
  [ "$bad" -eq 0 ]
}
dpi_checks() {
  local dpi lang t
  make_dpi_prefix || { fail "a copy of the Wine prefix for the DPI checks"; return; }
  # Where the labels lie (device-independent pixels, the same at every DPI).
  (cd "$repo/$build/tests/widget_geometry" && QT_QPA_PLATFORM=offscreen timeout -k 5 60 \
    "$repo/scripts/wine-run.sh" --qt "$qt" ./widget_geometry.exe lb_progress lb_value lb_fversion pb_update \
    > "$work/label-geometry" 2>/dev/null) 9>&-
  for dpi in 96 144 192; do
    t=$(date +%s)
    end_dpi_session
    check "DPI $dpi: LogPixels set in the test's copy of the Wine prefix" set_dpi "$dpi" || continue
    check "DPI $dpi: every text of the labels and the button fits and is drawn, English and Chinese (GDI)" \
      measured_ok "$dpi"
    for lang in en_US zh_CN; do
      check "DPI $dpi, $lang: the window is $((500 * dpi / 96)) x $((300 * dpi / 96)), its texts inside their labels (screenshot)" \
        shot_ok "$dpi" "$lang"
    done
    end_dpi_session
    echo "DPI $dpi: $(( $(date +%s) - t )) s"
  done
}

# Every Qt test through CTest: label `windows` (tests/CMakeLists.txt), each
# run by scripts/wine-run.sh, the cross-compiling emulator; tst_look's
# windows go to the Xvfb (DISPLAY).
ctest_runs=0
# Wine now and then fails to start a process (a test program that ends in
# a moment without a line, a program a test starts that never comes up):
# a test that fails is run once more (--repeat until-pass:2), and one that
# passes only then is named in the summary, with its first run in the log.
run_ctest() {  # log file name, ctest arguments...
  local out=$repo/$build/$1 rc=0 line name status bad=0 n; shift
  local -A final=() failed_once=()
  local order=()
  # shellcheck disable=SC2086
  ctest --test-dir "$build" --no-tests=ignore --output-on-failure --repeat until-pass:2 "$@" \
    ${ORVANTA_WINDOWS_CTEST:-} 2>&1 9>&- | tee "$out" || rc=$?
  while IFS= read -r line; do
    [[ $line =~ ^\ *([0-9]+/[0-9]+\ )?Test\ +\#[0-9]+:\ ([^ ]+)\ \.*\ *(.*[^ ])\ +[0-9.]+\ sec$ ]] || continue
    name=${BASH_REMATCH[2]} status=${BASH_REMATCH[3]}
    [ -n "${final[$name]+set}" ] || order+=("$name")
    final[$name]=$status
    [ "$status" = Passed ] || failed_once[$name]=1
  done < "$out"
  for n in "${order[@]}"; do
    ctest_runs=$((ctest_runs + 1))
    if [ "${final[$n]}" = Passed ]; then
      passed=$((passed + 1))
      [ -z "${failed_once[$n]+set}" ] || retried+=("$n")
    else
      failed=$((failed + 1)) bad=$((bad + 1)); failures+=("$n (${final[$n]})")
    fi
  done
  [ "$rc" -eq 0 ] || [ "$bad" -gt 0 ] || fail "ctest $*" "exit $rc, see $out"
}

if start_xvfb; then
  # The lock is held for the whole block on fd 9, which no child keeps
  # (wineserver would hold it for as long as it lives).
  exec 9>"$ORVANTA_LOCK"
  flock -n 9 || { echo "waiting for the build lock $ORVANTA_LOCK, held by: $(lock_holder)" >&2; flock 9; }
  end_wine_session
  if [ -f "$dist/orvanta_tools.exe" ]; then
    t0=$(date +%s)
    if check "the buttons' places from the built window (widget_geometry.exe)" measure_widgets; then
      window_checks
    fi
    end_wine_session
    echo "window checks: $(( $(date +%s) - t0 )) s"
  fi
  if [ -f "$label_fit_exe" ]; then
    t0=$(date +%s)
    dpi_checks
    echo "DPI and font checks: $(( $(date +%s) - t0 )) s"
  else
    fail "label_fit.exe built"
  fi
  t0=$(date +%s)
  # tst_e2e's two real-time upgrades are left out: this script's own runs
  # of hidfw.exe and of the window's button above are those, on Windows.
  run_ctest ctest-windows.log -L '^windows$' -E '^tst_e2e$'
  end_wine_session
  wine_ended=1
  [ "$ctest_runs" -gt 0 ] || fail "ctest ran the Windows tests" "see $build/ctest-windows.log"
  echo "Qt tests under Wine (ctest): $(( $(date +%s) - t0 )) s; log in $build/ctest-windows.log"
  flock -u 9; exec 9>&-
else
  fail "Xvfb for the window and the Qt tests"
fi
finish
