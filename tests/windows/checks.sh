#!/usr/bin/env bash
# The Windows checks that CTest runs in the 64-bit cross-build
# (tests/windows/windows_checks.cmake names each and says what it checks):
#   checks.sh CONFIG CHECK [ARGS...]
# CONFIG is the file the build writes (windows_checks.conf: the folders of
# both builds and bundles, the tools); CHECK one of the functions below.
# The bundles come from scripts/windows-bundle.sh (scripts/test-windows.sh
# lays them out before CTest runs). What a check finds wrong goes to
# standard output, and its exit status is the verdict.
set -uo pipefail
[ $# -ge 2 ] || { echo "usage: checks.sh CONFIG CHECK [ARGS...]" >&2; exit 2; }
# shellcheck source=/dev/null
source "$1"
check=$2
shift 2
# Every folder and tool the checks use, from CONFIG.
repo=${repo:?} build=${build:?} sim_build=${sim_build:?} x86_build=${x86_build?} release=${release:?}
linux_build=${linux_build:?} version=${version:?} qt=${qt:?} work=${work:?} recording_calls=${recording_calls:?}
console_screen=${console_screen:?} end_session_query=${end_session_query:?}

export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEDEBUG=${WINEDEBUG:--all}
wine=$(command -v wine64 || command -v wine || echo wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo true)
# One run of a program from the bundle.
run_timeout=180
bundle=$release/orvanta_tools-$version-windows-x64
bundle86=$release/orvanta_tools-$version-windows-x86
# The copy of the x64 bundle the Wine checks run (trial_layout makes it).
dist=$work/trial
rec_dir=$work/recorded
mkdir -p "$work"

# The simulated library's trace (a recording), call by call through the
# recording reader: `EXPORT RESULT`, `none` while a call has not returned.
trace_has() {  # trace file, a line of recording_calls (grep -x)
  "$recording_calls" "$1" 2>/dev/null | grep -x "$2" >/dev/null
}
wait_for() {  # seconds, command...
  local until=$(($(date +%s) + $1))
  shift
  while [ "$(date +%s)" -lt "$until" ]; do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
# Ends the Wine session: its programs and wineserver.
end_wine_session() { "$wineserver" -k 2>/dev/null; "$wineserver" -w 2>/dev/null; }
needs_display() { [ -n "${DISPLAY:-}" ] || { echo "  no X server (DISPLAY): run under xvfb-run or scripts/test-windows.sh"; return 1; }; }

# ---------------------------------------------------------------- static
# The expected names from the table of exports, DC_EXPORTS, through the
# preprocessor.
exports_expected() {
  printf '#include "dc_exports.h"\n#define ORVANTA_NAME(n, params) @n@\nDC_EXPORTS(ORVANTA_NAME)\n' |
    x86_64-w64-mingw32-g++-posix -E -P -x c++ -I "$repo/src/abi" - | grep -o '@[A-Za-z_0-9]*@' | tr -d @ | sort
}
dll_exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $3}' | sort
}
dll_imports() { x86_64-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}'; }
# DLLs every Windows has; anything else would have to ship beside libdc.dll.
system_dlls='^(kernel32|msvcrt|ucrtbase|user32|advapi32|ws2_32|shell32|ole32|setupapi|hid|api-ms-win-.*)\.dll$'

# exports DLL MARK: exactly the 18 names of DC_EXPORTS and MARK (the
# simulated library's dcsimReplayStatus, the recorder's dcrecRealLibrary).
exports() {
  local expected got
  [ -f "$1" ] || { echo "  no $1"; return 1; }
  expected=$(exports_expected)
  [ "$(wc -l <<<"$expected")" -eq 18 ] || { echo "  DC_EXPORTS names $(wc -l <<<"$expected"), not 18"; return 1; }
  expected=$(printf '%s\n%s\n' "$expected" "$2" | sort)
  got=$(dll_exports "$1")
  [ "$got" = "$expected" ] || { echo "  $1 exports:"; diff <(echo "$expected") <(echo "$got") | sed 's/^/  /'; return 1; }
}
# system_imports DLL: it needs system DLLs alone.
system_imports() {
  local imports
  [ -f "$1" ] || { echo "  no $1"; return 1; }
  # A file objdump cannot read lists nothing: that is a failure, not a pass.
  imports=$(dll_imports "$1") && [ -n "$imports" ] || { echo "  cannot read the imports of $1"; return 1; }
  echo "  imports: $(tr '\n' ' ' <<<"$imports")"
  ! tr 'A-Z' 'a-z' <<<"$imports" | grep -qvE "$system_dlls"
}

# (grep reads the whole listing: with -q it would stop early, and objdump,
# cut off, would fail the pipeline.)
exports_simulator() { x86_64-w64-mingw32-objdump -p "$1" | grep -w dcsimReplayStatus >/dev/null; }
# release_bundle x64|x86
release_bundle() {
  local dir=$release/orvanta_tools-$version-windows-$1 name top first exe f
  name=$(basename "$dir")
  top=$(unzip -Z1 "$dir.zip" | cut -d/ -f1 | sort -u)
  [ "$top" = "$name" ] || { echo "  top-level entries of $name.zip: $top"; return 1; }
  (cd "$release" && grep -q " $name.zip\$" SHA256SUMS && sha256sum -c --quiet SHA256SUMS) ||
    { echo "  SHA256SUMS does not check $name.zip"; return 1; }
  # README.txt's first line, past its byte order mark.
  first=$(head -n 1 "$dir/README.txt")
  first=${first#$'\xef\xbb\xbf'}
  [ -f "$dir/LICENSE.txt" ] && [ -f "$dir/THIRD-PARTY-NOTICES.txt" ] && [ -f "$dir/licenses/LGPL-3.txt" ] &&
    [[ $first == "orvanta_tools $version for Windows"* ]] || { echo "  README.txt or licences"; return 1; }
  # The programs' version information (UTF-16 strings) says the same version.
  for exe in orvanta_tools.exe hidfw.exe; do
    [ "$(strings -el -n 1 "$dir/$exe" | grep -A1 -x ProductVersion | tail -1)" = "$version" ] ||
      { echo "  $exe: not version $version"; return 1; }
  done
  [ ! -e "$dir/libdc.dll" ] || { echo "  libdc.dll beside the program in $name"; return 1; }
  for f in "$dir"/*.dll "$dir"/*.DLL; do
    [ -f "$f" ] || continue
    exports_simulator "$f" && { echo "  $f is the simulator"; return 1; }
  done
  exports_simulator "$dir/demo/libdc.dll" || { echo "  demo\\libdc.dll is not the simulated library"; return 1; }
}
stripped() {
  local f
  for f in "$bundle/orvanta_tools.exe" "$bundle/hidfw.exe" "$bundle/demo/libdc.dll"; do
    [ -f "$f" ] || { echo "  no $f"; return 1; }
    x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug_' && { echo "  $f carries debug information"; return 1; }
  done
  [ -f "$bundle.zip" ]
}
# What the bundles ship of their own (cmake/build_flags.cmake).
hardened() {  # x64|x86
  local dir=$release/orvanta_tools-$version-windows-$1 f chars c bad=0 objdump=x86_64-w64-mingw32-objdump
  [ "$1" = x64 ] || objdump=i686-w64-mingw32-objdump
  [ -f "$dir/hidfw.exe" ] || { echo "  no $dir/hidfw.exe"; return 1; }
  for f in "$dir"/*.exe "$dir/demo/libdc.dll" "$dir/recorder/libdc.dll"; do
    [ -f "$f" ] || continue
    chars=$($objdump -p "$f" | sed -n '/^DllCharacteristics/,/^[A-Z]/p')
    for c in DYNAMIC_BASE NX_COMPAT $([ "$1" = x64 ] && echo HIGH_ENTROPY_VA); do
      grep -qw "$c" <<<"$chars" || { echo "  ${f#"$dir"/}: no $c"; bad=1; }
    done
    $objdump -p "$f" | grep -i 'DLL Name: libssp' >/dev/null && { echo "  ${f#"$dir"/} imports libssp"; bad=1; }
    grep -qF -e "$repo" -e "$qt" "$f" && { echo "  ${f#"$dir"/} names a build or Qt folder"; bad=1; }
  done
  # (grep reads the whole listing: see exports_simulator.)
  for f in "$dir/orvanta_tools.exe" "$dir/hidfw.exe"; do
    $objdump -t "$f" | grep '__stack_chk_guard' >/dev/null || { echo "  ${f#"$dir"/}: no stack protector"; bad=1; }
  done
  [ "$bad" -eq 0 ]
}
# (The whole release built twice from clean trees: scripts/reproducible.sh.)
rezip() {
  local again=$work/rezip
  rm -rf "$again" && mkdir -p "$again" &&
    (umask 077 && TZ=Asia/Shanghai "$repo/scripts/windows-bundle.sh" "$build" "$again" >/dev/null) &&
    cmp "$bundle.zip" "$again/$(basename "$bundle").zip"
}
x86_all_i386() {
  local f n=0
  while IFS= read -r f; do
    n=$((n + 1))
    i686-w64-mingw32-objdump -f "$f" | grep -q 'file format pei-i386' || { echo "  not i386: $f"; return 1; }
  done < <(find "$bundle86" -iname '*.exe' -o -iname '*.dll')
  [ "$n" -gt 0 ] || { echo "  no program in $bundle86"; return 1; }
}
# What Windows itself has, besides the system DLLs above: what Qt's DLLs
# and plugins import.
windows_dlls='^(gdi32|comdlg32|imm32|winmm|version|dwmapi|uxtheme|netapi32|userenv|mpr|wtsapi32|oleaut32|comctl32|winspool\.drv|shlwapi|crypt32|d3d9|d3d11|dxgi|dwrite|opengl32)(\.dll)?$'
x86_imports_in_bundle() {
  local f dll imports n=0
  [ -d "$bundle86" ] || { echo "  no $bundle86"; return 1; }
  while IFS= read -r f; do
    n=$((n + 1))
    # Every program and DLL imports something; none listed means objdump could not read it.
    imports=$(i686-w64-mingw32-objdump -p "$f" | awk '/DLL Name:/ {print $3}') && [ -n "$imports" ] ||
      { echo "  cannot read the imports of $(basename "$f")"; return 1; }
    while IFS= read -r dll; do
      [ -e "$bundle86/$dll" ] || tr 'A-Z' 'a-z' <<<"$dll" | grep -qE "$system_dlls|$windows_dlls" ||
        { echo "  $(basename "$f") needs $dll, neither in the bundle nor a Windows DLL"; return 1; }
    done <<<"$imports"
  done < <(find "$bundle86" -iname '*.exe' -o -iname '*.dll')
  [ "$n" -gt 0 ] || { echo "  no program or DLL in $bundle86"; return 1; }
}
# dcEraseRom has 3 stack words: a __stdcall build pops their 12 bytes itself.
erase_ret() {  # the first return instruction of dcEraseRom, with its operand
  i686-w64-mingw32-objdump -d --no-show-raw-insn "$1" |
    awk '/<_dcEraseRom(@12)?>:/ {f=1} f && $2 == "ret" {print $2, $3; exit}' | sed 's/ *$//'
}
x86_conventions() {
  local cdecl stdcall
  cdecl=$(erase_ret "$x86_build/bin/libdc.dll")
  stdcall=$(erase_ret "$x86_build/sim/stdcall/libdc.dll")
  [ "$cdecl" = "ret" ] && [ "$stdcall" = 'ret $0xc' ] || { echo "  __cdecl: '$cdecl', __stdcall: '$stdcall'"; return 1; }
}
# Each export's return instructions up to the next symbol; a __stdcall
# export would be named _NAME@BYTES.
x86_recorder_cdecl() {
  local rec86=$bundle86/recorder/libdc.dll name rets bad=0 n=0
  i686-w64-mingw32-objdump -d --no-show-raw-insn "$rec86" > "$work/rec86.asm" || return 1
  while IFS= read -r name; do
    n=$((n + 1))
    rets=$(awk -v n="$name" '$2 ~ "^<_" n "(@[0-9]+)?>:$" {f=1; next} f && /^[0-9a-f]+ </ {exit}
        f && $2 == "ret" {print $2, $3}' "$work/rec86.asm" | sed 's/ *$//' | sort -u)
    [ "$rets" = "ret" ] || { echo "  $name returns with '$rets'"; bad=1; }
  done < <(dll_exports "$rec86")
  [ "$n" -gt 0 ] && [ "$bad" -eq 0 ]
}
# (grep reads the whole listing, as above.)
x86_recorder_trampoline() { i686-w64-mingw32-objdump -t "$bundle86/recorder/libdc.dll" | grep '_dc_call_i386$' >/dev/null; }
x86_readme() {
  local text
  text=$(tr -d '\r' < "$bundle86/README.txt")
  grep '^recorder\\libdc.dll  *the recording library' <<<"$text" >/dev/null &&
    grep 'This is the x86 bundle: it takes a 32-bit libdc.dll' <<<"$text" >/dev/null ||
    { echo "  README.txt does not name recorder\\libdc.dll"; return 1; }
}

# ---------------------------------------------------------------- Wine
# The copies of the x64 bundle the checks run, as its README.txt says to
# try it: demo\'s files beside the program; and one with the recorder
# (recorder\libdc.dll) in front of the simulated library renamed
# libdc.real.dll.
trial_layout() {
  [ -f "$bundle/hidfw.exe" ] || { echo "  no bundle at $bundle (scripts/windows-bundle.sh)"; return 1; }
  rm -rf "$dist" "$rec_dir" && mkdir -p "$dist" "$rec_dir" &&
    cp -r "$bundle"/. "$dist/" && cp "$dist"/demo/* "$dist/" &&
    cp "$dist"/*.exe "$dist"/*.dll "$dist/update.bin" "$rec_dir/" &&
    cp -r "$dist/platforms" "$rec_dir/" && mv "$rec_dir/libdc.dll" "$rec_dir/libdc.real.dll" &&
    cp "$dist/recorder/libdc.dll" "$rec_dir/libdc.dll"
}
# Run from the bundle: only what lies in it, never WINEPATH.
in_dist() {
  (cd "${run_in:-$dist}" && env -u WINEPATH timeout -k 5 "$run_timeout" "$wine" "$@")
}
scenario=$work/scenario
printf 'boot_delay_ms = 200\nreturn_delay_ms = 200\n[device]\n' > "$scenario"

dc_probe() {  # idle|pending
  local probe=$sim_build/bin/dc_probe.exe
  [ -f "$probe" ] || { echo "  no $probe"; return 1; }
  if [ "$1" = idle ]; then
    timeout -k 5 60 "$repo/scripts/wine-run.sh" "$probe" "$sim_build/bin/libdc.dll" --no-reset
  else
    # An arrival pending in the library's event thread during FreeLibrary
    # (dc_probe keeps its callback registered, the worst case for the library).
    printf 'boot_delay_ms = 600000\n[device]\n' > "$work/pending"
    LIBDC_SIM_SCENARIO="$work/pending" timeout -k 5 60 "$repo/scripts/wine-run.sh" "$probe" \
      "$sim_build/bin/libdc.dll" --unload-timeout 10
  fi
}
hidfw_help() { in_dist "$dist/hidfw.exe" --help > "$work/help.out" 2>&1 && grep -q '^Usage: hidfw' "$work/help.out"; }
hidfw_info() { in_dist "$dist/hidfw.exe" info update.bin > "$work/info.out" 2>&1 && grep -qx accepted "$work/info.out"; }

# The flash holds update.bin's payload, then 0xFF up to its end.
flash_ok() {  # flash file, update.bin
  local payload
  payload=$(od -An -tu8 -j 66143 -N 8 "$2" | tr -d ' ')
  [ "$(stat -c %s "$1" 2>/dev/null)" = 65819 ] &&
    cmp -s <(tail -c +265 "$2" | head -c "$payload") <(head -c "$payload" "$1") &&
    ! tail -c +"$((payload + 1))" "$1" | tr -d '\377' | grep -q . ||
    { echo "  the flash is not update.bin's payload, then 0xFF"; return 1; }
}
trace_ok() {
  trace_has "$1" 'dcCheckRom 0' && trace_has "$1" 'dcFinishUpdateRom 0' ||
    { echo "  the trace has no dcCheckRom 0 and dcFinishUpdateRom 0:"; "$recording_calls" "$1" | tail -5 | sed 's/^/  /'; return 1; }
}
# The recording holds every call the library traced, in order, with the
# same answer.
recording_matches_trace() {  # recording, trace
  local calls
  calls=$("$recording_calls" "$1") || return 1
  [ -n "$calls" ] && [ "$calls" = "$("$recording_calls" "$2")" ] ||
    { echo "  the recording's calls differ from the trace's:"; diff <(echo "$calls") <("$recording_calls" "$2") | head -10 | sed 's/^/  /'; return 1; }
}
hidfw_upgrade() {
  # Wine hands ordinary variables on; / paths resolve on drive Z:.
  rm -f "$work/trace" "$work/flash"
  LIBDC_SIM_SCENARIO=$scenario LIBDC_SIM_TRACE=$work/trace LIBDC_SIM_FLASH=$work/flash \
    in_dist "$dist/hidfw.exe" upgrade update.bin --lang en > "$work/upgrade.out" 2>&1 ||
    { echo "  exit $?"; cat "$work/upgrade.out"; return 1; }
  trace_ok "$work/trace" && flash_ok "$work/flash" "$dist/update.bin"
}
# The recording is kept in the build (windows-upgrade.jsonl), the source of
# tests/fixtures/recordings/windows-upgrade.jsonl.
hidfw_upgrade_recorded() {
  local rec=$work/recording.jsonl lines
  rm -f "$work/trace" "$work/flash" "$rec"
  ORVANTA_DC_RECORDING=$rec LIBDC_SIM_SCENARIO=$scenario LIBDC_SIM_TRACE=$work/trace \
    LIBDC_SIM_FLASH=$work/flash run_in=$rec_dir in_dist "$rec_dir/hidfw.exe" upgrade update.bin --lang en \
    > "$work/recorded.out" 2>&1 || { echo "  exit $?"; cat "$work/recorded.out"; return 1; }
  trace_ok "$work/trace" && flash_ok "$work/flash" "$dist/update.bin" || return 1
  lines=$("$recording_calls" --lines "$rec") || return 1
  recording_matches_trace "$rec" "$work/trace" || return 1
  { head -1 <<<"$lines" | grep -qx 'header windows 64 libdc.real.dll' && grep -qx 'load ok' <<<"$lines" &&
    grep -q '^event ' <<<"$lines" && [ "$(tail -1 <<<"$lines")" = unload ] && ! grep -q $'\r' "$rec" &&
    [ "$(grep -c '^call .* x64$' <<<"$lines")" -eq 1 ] && [ "$(grep -c '^call .* -$' <<<"$lines")" -gt 0 ]; } ||
    { echo "  the recording:"; grep -v '^call ' <<<"$lines" | head -5 | sed 's/^/  /'; return 1; }
  cp "$rec" "$build/windows-upgrade.jsonl"
}
working_directory_ignored() {
  local rc=0
  rm -rf "$work/alone" "$work/planted" && mkdir -p "$work/alone" "$work/planted"
  cp "$dist"/*.dll "$work/alone/" && rm "$work/alone/libdc.dll" && cp "$dist/hidfw.exe" "$work/alone/" &&
    cp "$dist/libdc.dll" "$work/planted/" || return 1
  LIBDC_SIM_TRACE=$work/planted/trace run_in=$work/planted in_dist "$work/alone/hidfw.exe" devices \
    > "$work/planted.out" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] && grep -q 'lost libdc.dll' "$work/planted.out" && [ ! -e "$work/planted/trace" ] ||
    { echo "  exit $rc: $(head -3 "$work/planted.out")"; return 1; }
}
# Wine sets the user's UI language from LANG (GetUserDefaultUILanguage):
# the Chinese table. Wine needs the zh_CN.UTF-8 locale to exist
# (scripts/test-windows.sh makes it), and a file then gets the texts in the
# ANSI code page (GBK).
chinese() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 in_dist "$dist/hidfw.exe" upgrade missing.bin > "$work/zh.out" 2>&1
  iconv -f GBK -t UTF-8 "$work/zh.out" 2>/dev/null | grep -q '升级文件读取失败。。。。。' &&
    iconv -f GBK -t UTF-8 "$work/zh.out" 2>/dev/null | grep -qx '升级失败。' ||
    { head -5 "$work/zh.out"; return 1; }
}
chinese_json() {
  LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 in_dist "$dist/hidfw.exe" upgrade missing.bin --json \
    > "$work/zh.json" 2>/dev/null
  iconv -f UTF-8 -t UTF-8 "$work/zh.json" > /dev/null 2>&1 &&
    grep -q '^{"event":"result",.*"text":"升级文件读取失败。。。。。"' "$work/zh.json" ||
    { head -3 "$work/zh.json" | od -c | head -5; return 1; }
}
# Wine gives a program started on a terminal a console (its conhost, drawn
# on the terminal), here script(1)'s. In it cmd runs console_screen.exe
# (tests/console_screen.cpp: the console's mode, code page and screen, cell
# by cell), a whole upgrade (hidfw_fast.exe, the same program with shorter
# pauses), a refused one with --json, and console_screen.exe again. The
# code page is 437 under LANG=C.UTF-8.
console() {
  local d=$work/console screen shown
  rm -rf "$d" && mkdir -p "$d" && cp -r "$dist"/. "$d/" && cp "$build/hidfw_fast/hidfw_fast.exe" "$d/" &&
    cp "$console_screen" "$d/console_screen.exe" || { echo "  cannot lay out $d"; return 1; }
  printf '%s\n' "cd '$d' && '$wine' cmd /c 'console_screen.exe before.txt & hidfw_fast.exe upgrade update.bin --lang zh & hidfw_fast.exe upgrade missing.bin --json --lang zh & console_screen.exe after.txt'" \
    > "$work/console.sh"
  rm -f "$work/trace" "$work/flash"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 LIBDC_SIM_SCENARIO=$scenario LIBDC_SIM_TRACE=$work/trace \
    LIBDC_SIM_FLASH=$work/flash env -u WINEPATH timeout -k 5 "$run_timeout" \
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
path_dependency() {
  local d=$work/pathdep out rc=0
  rm -rf "$d" && mkdir -p "$d/app" && cp "$dist"/*.exe "$dist"/*.dll "$d/app/" && cp -r "$dist/platforms" "$d/app/" &&
    cp "$build/sim/needs_dependency/libdc.dll" "$d/app/libdc.dll" || return 1
  out=$(cd "$d/app" && env WINEPATH="$build/sim/pathdep" timeout -k 5 "$run_timeout" "$wine" \
    "$d/app/hidfw.exe" devices 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && grep -q 'TRV-KOB-V1.1.0.0' <<<"$out" || { echo "  exit $rc: $out"; return 1; }
}
other_bits() {
  local d=$work/bits out rc=0
  rm -rf "$d" && mkdir -p "$d" && cp "$dist"/*.exe "$dist"/*.dll "$d/" && cp -r "$dist/platforms" "$d/" &&
    cp "$bundle86/demo/libdc.dll" "$d/libdc.dll" || return 1
  out=$(run_in=$d in_dist "$d/hidfw.exe" devices 2>&1) || rc=$?
  [ "$rc" -eq 1 ] && grep -q 'libdc.dll is a 32-bit library; this is the 64-bit build: use the x86 bundle' <<<"$out" ||
    { echo "  exit $rc: $out"; return 1; }
}

# ---------------------------------------------------------------- the window
# Where the buttons are: widget_geometry.exe builds the window as the
# program does and prints `NAME X Y W H` (window coordinates), kept in
# $work/geometry. A click goes to a widget's centre; the running window
# must have the measured size.
geometry=$work/geometry
widget_geometry() {  # output file, names...
  local out=$1
  shift
  (cd "$build/tests/widget_geometry" && QT_QPA_PLATFORM=offscreen timeout -k 5 60 \
    "$repo/scripts/wine-run.sh" --qt "$qt" ./widget_geometry.exe "$@" > "$out.raw" 2>&1) ||
    { sed 's/^/  /' "$out.raw"; return 1; }
  # The lines end in CR LF (a Windows program's text output).
  tr -d '\r' < "$out.raw" > "$out"
  echo "  $(tr '\n' ';' < "$out")"
}
window_geometry() {
  widget_geometry "$geometry" window pb_update pb_close || return 1
  grep -q '^window ' "$geometry" && grep -q '^pb_update ' "$geometry" && grep -q '^pb_close ' "$geometry"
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
click_widget() {  # window id, widget name
  local x y w h wx wy ww wh g X='' Y='' WIDTH='' HEIGHT=''
  read -r _ x y w h < <(grep "^$2 " "$geometry")
  read -r _ wx wy ww wh < <(grep '^window ' "$geometry")
  # Fails once the window has gone (after a click on pb_close).
  g=$(xdotool getwindowgeometry --shell "$1" 2>/dev/null) || { echo "  no window $1"; return 1; }
  eval "$g"
  [ "$WIDTH $HEIGHT" = "$ww $wh" ] || { echo "  the window is ${WIDTH}x$HEIGHT, measured: $wx $wy $ww $wh"; return 1; }
  xdotool mousemove $((X + x + w / 2)) $((Y + y + h / 2)) sleep 0.3 click 1
}
# The window's run: the program from the bundle, with the windows platform,
# through the recorder over the simulated library as libdc.real.dll. Its
# files are in $work/window/; it runs on past the test that starts it, its
# process id in pid, its exit code in rc once it has ended.
win=$work/window
start_program() {  # scenario
  needs_display || return 1
  end_wine_session
  rm -rf "$win" && mkdir -p "$win"
  printf '%s\n[device]\n' "$1" > "$win/scenario"
  # setsid, every stream a file: CTest waits for no pipe of the program's.
  (cd "$rec_dir" && exec env LANG=en_US.UTF-8 LIBDC_SIM_TRACE="$win/trace" LIBDC_SIM_FLASH="$win/flash" \
    ORVANTA_DC_RECORDING="$win/recording.jsonl" LIBDC_SIM_SCENARIO="$win/scenario" \
    setsid bash -c 'echo $$ > "$2/pid"; env -u WINEPATH timeout -k 5 150 "$1" orvanta_tools.exe; echo $? > "$2/rc"' \
    sh "$wine" "$win") < /dev/null > "$win/out" 2>&1 &
  wait_for 10 test -s "$win/pid" || { echo "  the program did not start"; return 1; }
  find_window > "$win/id" || { echo "  no window"; cat "$win/out"; return 1; }
}
running() { [ -f "$win/pid" ] && kill -0 "$(cat "$win/pid")" 2>/dev/null; }
window_opens() { start_program $'boot_delay_ms = 200\nreturn_delay_ms = 200'; }
second_instance() {
  local rc=0 t0
  running || { echo "  the window is not running"; return 1; }
  t0=$(date +%s)
  (cd "$dist" && env -u WINEPATH timeout -k 5 30 "$wine" orvanta_tools.exe > "$work/second.out" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] && [ $(($(date +%s) - t0)) -lt 15 ] && running ||
    { echo "  second copy: exit $rc after $(($(date +%s) - t0)) s"; return 1; }
}
# Asked whether the session may end (end_session_query.exe sends
# WM_QUERYENDSESSION): exit 1 refused, 0 allowed.
query_end() { (cd "$dist" && env -u WINEPATH timeout -k 5 60 "$wine" "$end_session_query" > "$work/query.out" 2>&1); }
# The click on the upgrade button is made here (the run takes about 20 s),
# unless an earlier run of this test made it.
end_session_refused() {
  local rc=0
  running || { echo "  the window is not running"; return 1; }
  trace_has "$win/trace" 'dcEraseRom .*' || click_widget "$(cat "$win/id")" pb_update || return 1
  wait_for 60 trace_has "$win/trace" 'dcEraseRom .*' || { echo "  no erase in the trace"; return 1; }
  query_end || rc=$?
  [ "$rc" -eq 1 ] || { echo "  exit $rc (1: refused)"; return 1; }
}
window_upgraded() {
  wait_for 60 trace_has "$win/trace" 'dcFinishUpdateRom 0' || { echo "  no finish in the trace"; return 1; }
  trace_ok "$win/trace" && flash_ok "$win/flash" "$dist/update.bin"
}
# Idle again once the identification is cleared after the final pause.
end_session_allowed() {
  local rc=0
  wait_for 30 trace_has "$win/trace" 'dcIDWrite -\?[0-9]\+' || { echo "  the run did not end"; return 1; }
  sleep 1
  query_end || rc=$?
  [ "$rc" -eq 0 ] || { echo "  exit $rc (0: allowed)"; return 1; }
}
# Kept as windows-window.jsonl in the build for the replay on Linux.
window_recorded() {
  recording_matches_trace "$win/recording.jsonl" "$win/trace" || return 1
  "$recording_calls" --lines "$win/recording.jsonl" | grep '^event ' >/dev/null || { echo "  no event recorded"; return 1; }
  cp "$win/recording.jsonl" "$build/windows-window.jsonl"
}
window_stop() { end_wine_session; }
# With LINUX_BUILD_DONE set, another job builds the Linux hidfw, and the
# replay waits for that file, at most 20 minutes.
window_replays() {
  local rc=0 hidfw=$linux_build/bin/hidfw
  if [ -n "${LINUX_BUILD_DONE:-}" ]; then
    wait_for 1200 test -e "$LINUX_BUILD_DONE" || { echo "  $LINUX_BUILD_DONE did not appear"; return 1; }
  fi
  [ -x "$hidfw" ] || { echo "  no Linux hidfw at $hidfw"; return 1; }
  "$hidfw" replay "$build/windows-window.jsonl" --file "$dist/update.bin" --json > "$work/window.replay" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] && grep -q '"outcome":"success"' "$work/window.replay" ||
    { echo "  exit $rc"; tail -5 "$work/window.replay"; return 1; }
}
close_pending() {
  local id _
  start_program $'boot_delay_ms = 200\nreturn_delay_ms = 600000' || return 1
  id=$(cat "$win/id")
  click_widget "$id" pb_update || return 1
  wait_for 60 trace_has "$win/trace" 'dcFinishUpdateRom -\?[0-9]\+' || { echo "  no finish in the trace"; return 1; }
  # The run ends (the close button is enabled again) a moment after the finish.
  for _ in $(seq 30); do
    sleep 1
    click_widget "$id" pb_close >/dev/null 2>&1
    running || break
  done
  wait_for 10 bash -c "! kill -0 $(cat "$win/pid") 2>/dev/null" || { echo "  still running after the close"; end_wine_session; return 1; }
  wait_for 10 test -s "$win/rc"
  [ "$(cat "$win/rc" 2>/dev/null)" = 0 ] || { echo "  exit $(cat "$win/rc" 2>/dev/null)"; end_wine_session; return 1; }
  end_wine_session
}

# ------------------------------------------------- DPI settings and fonts
# The window at Windows' DPI settings (LogPixels), in a copy of the prefix
# made for these checks: the shared prefix keeps 96. The screenshots go to
# the build's look/.
dpi_prefix=$build/wine-dpi
look_dir=$build/look
convert=/usr/bin/convert  # ImageMagick's (a stand-in may come first on PATH)
in_dpi_prefix() { WINEPREFIX=$dpi_prefix "$@"; }
end_dpi_session() { in_dpi_prefix "$wineserver" -k 2>/dev/null; in_dpi_prefix "$wineserver" -w 2>/dev/null; }
label_fit_exe=$build/tests/label_fit/label_fit.exe
# The copy of the prefix, and where the labels lie (device-independent
# pixels, the same at every DPI).
dpi_layout() {
  if [ ! -f "$dpi_prefix/system.reg" ]; then
    rm -rf "$dpi_prefix" && mkdir -p "$dpi_prefix" &&
      (cd "$WINEPREFIX" && tar -c --exclude='./drive_c/users/*/Temp/*' .) | tar -x -C "$dpi_prefix" || return 1
  fi
  widget_geometry "$work/label-geometry" lb_progress lb_value lb_fversion pb_update
}
# LogPixels in every place Wine keeps it (its session must be ended).
set_dpi() {  # dpi
  local hex
  hex=$(printf '%08x' "$1")
  end_dpi_session
  sed -i "s/\"LogPixels\"=dword:[0-9a-f]*/\"LogPixels\"=dword:$hex/" "$dpi_prefix/user.reg" "$dpi_prefix/system.reg"
  sed -n '/^\[Control Panel\\\\Desktop\]/,/^$/p' "$dpi_prefix/user.reg" | grep -q '"LogPixels"' ||
    sed -i "/^\[Control Panel\\\\\\\\Desktop\]/{n;a \"LogPixels\"=dword:$hex
}" "$dpi_prefix/user.reg"
  [ "$(grep -c "\"LogPixels\"=dword:$hex" "$dpi_prefix/user.reg")" -ge 2 ]
}
# label_fit.exe: tests/label_fit.cpp.
label_fit() {  # dpi
  local out=$work/fit-$1 ratio rc=0
  needs_display || return 1
  (cd "$(dirname "$label_fit_exe")" && in_dpi_prefix env QT_QPA_PLATFORM=windows timeout -k 5 120 \
    "$repo/scripts/wine-run.sh" --qt "$qt" "$label_fit_exe" > "$out" 2>&1) || rc=$?
  end_dpi_session
  if [ "$rc" -ne 0 ] || [ "$(tr -d '\r' < "$out" | tail -1)" != "end ok" ]; then
    # What failed, and how the program ended: its exit code, how many lines
    # it wrote, its last line (no "end" line: it was cut short).
    echo "  label_fit: exit $rc after $(wc -l < "$out") lines; the last: $(tr -d '\r' < "$out" | tail -1)"
    grep -v ' ok ' "$out" | tr -d '\r' | head -20 | sed 's/^/  /'
    return 1
  fi
  ratio=$(awk -v d="$1" 'BEGIN { printf "%g", d / 96 }')
  # (grep reads all of it: with -q it could stop early, and tr, cut off,
  # would fail the pipeline.)
  tr -d '\r' < "$out" | grep -x "window 500 300 dpr $ratio" >/dev/null || { head -1 "$out" | sed 's/^/  /'; return 1; }
  echo "  $(tr -d '\r' < "$out" | grep -c ' ok ') texts fit and drawn; fonts: $(tr -d '\r' < "$out" |
    sed -n 's/^\([a-z]*\) \([a-z_]*\) .* font \(".*"\) .*/\1 \2 \3/p' | sort -u | tr '\n' ';')"
}
# label_fit.exe --show LANG shows the window with its longest texts.
shot() {  # dpi, language
  local dpi=$1 lang=$2 shot=$look_dir/look-${2%%_*}-$1dpi.png pid id name x y w h WIDTH='' HEIGHT='' X='' Y=''
  local want_w=$((500 * dpi / 96)) want_h=$((300 * dpi / 96)) box bad=0
  needs_display || return 1
  mkdir -p "$look_dir"
  (cd "$(dirname "$label_fit_exe")" && in_dpi_prefix env LANG="$lang.UTF-8" LC_ALL="$lang.UTF-8" \
    QT_QPA_PLATFORM=windows timeout -k 5 60 "$repo/scripts/wine-run.sh" --qt "$qt" "$label_fit_exe" \
    --show "${lang%%_*}" > "$work/show.out" 2>&1) &
  pid=$!
  id=$(find_window) || { echo "  no window"; kill "$pid" 2>/dev/null; end_dpi_session; return 1; }
  sleep 1.5
  # Found again: the first window found can be gone by now (Qt may make
  # the window anew once it knows the screen's scale).
  id=$(find_window) || { echo "  no window"; kill "$pid" 2>/dev/null; end_dpi_session; return 1; }
  eval "$(xdotool getwindowgeometry --shell "$id")"
  import -window root -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$shot"
  kill "$pid" 2>/dev/null
  end_dpi_session
  [ "$WIDTH $HEIGHT" = "$want_w $want_h" ] || { echo "  the window is ${WIDTH}x$HEIGHT, not ${want_w}x$want_h"; return 1; }
  # The labels' areas (widget_geometry.exe's lines for lb_progress,
  # lb_value, lb_fversion, pb_update), scaled.
  while read -r name x y w h; do
    [ -n "$name" ] || continue
    x=$((x * dpi / 96)) y=$((y * dpi / 96)) w=$((w * dpi / 96)) h=$((h * dpi / 96))
    # The ink's box within the area: light pixels (the texts are #969696 on a
    # ground darker than #404040). ImageMagick gives 0x0 when nothing is light.
    box=$("$convert" "$shot" -crop "${w}x${h}+$x+$y" +repage -colorspace Gray -threshold 40% -format '%@' info: 2>/dev/null)
    if ! [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || [ "${BASH_REMATCH[1]}" -eq 0 ]; then
      echo "  $name: no text drawn in ${w}x$h+$x+$y"; bad=1
    elif [ $((BASH_REMATCH[1] + BASH_REMATCH[3])) -ge "$w" ] || [ "${BASH_REMATCH[4]}" -le 0 ]; then
      echo "  $name: the text reaches the edge of its area (ink $box in ${w}x$h)"; bad=1
    fi
  done < "$work/label-geometry"
  echo "  $shot"
  [ "$bad" -eq 0 ]
}

declare -F "$check" >/dev/null || { echo "checks.sh: no check $check" >&2; exit 2; }
"$check" "$@"
