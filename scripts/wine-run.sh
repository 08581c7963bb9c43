#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine in the project's own Wine
# prefix, with the Qt for Windows DLLs and the mingw-w64 runtime DLLs on the
# DLL search path, so a program from the build folder runs as it is.
#
#   scripts/wine-run.sh [--qt DIR] [--] PROGRAM.exe [ARGS...]
#   scripts/wine-run.sh --init        only make the prefix (if missing)
#
# It is also CMAKE_CROSSCOMPILING_EMULATOR in cmake/mingw-w64-x86_64.cmake.
#
# Environment:
#   WINEPREFIX       default ${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64
#   WINEDEBUG        default -all (Wine's own messages off)
#   ORVANTA_WINDOWS_QT   the Qt folder when --qt is not given
#   QT_*             Wine does not hand QT_* variables to the Windows
#                    process (they would be the Linux Qt's). This script
#                    hands each on as WINEQT_*, which Wine passes as QT_*.
#   WINE_RUN_QTEST   when set (tests/CMakeLists.txt sets it for every Qt
#                    test of a Windows build), PROGRAM is a QTest program:
#                    under Wine, QTest writes nothing to a pipe, so the
#                    program gets `-o LOG,txt` added and this script prints
#                    LOG to stdout as it grows, then leaves with the
#                    program's exit code. CTest sees the real output.
#
# Other variables reach the Windows process unchanged. A value that is a
# Unix path (/work/..., e.g. HIDFW_PROGRAM=$<TARGET_FILE:hidfw> from a
# test's ENVIRONMENT) needs no conversion: Wine maps / to drive Z:, the
# working directory of a program started from Linux is on Z:, and Windows
# resolves a path that starts with \ or / on the current drive.
#
# The windows platform (QT_QPA_PLATFORM=windows) needs an X server: without
# DISPLAY this script refuses to start such a program (exit 2) rather than
# let it open its windows nowhere. scripts/test-windows.sh runs the tests on
# an Xvfb of its own.
#
# A prefix made without DISPLAY gets no graphics driver, and windows stay
# impossible in it later: --init makes it under xvfb-run when DISPLAY is not
# set and xvfb-run is there.
set -euo pipefail

export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || { echo "wine-run: no wine64 or wine on PATH" >&2; exit 127; }

qt=${ORVANTA_WINDOWS_QT:-}
init_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    --qt) qt=$2; shift 2 ;;
    --init) init_only=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done

init_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  echo "wine-run: making the Wine prefix $WINEPREFIX" >&2
  # No menu entries and no Mono/Gecko installer prompts: nothing is fetched.
  local overrides="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    WINEDLLOVERRIDES=$overrides xvfb-run -a "$wine" wineboot --init >/dev/null 2>&1
  else
    WINEDLLOVERRIDES=$overrides "$wine" wineboot --init >/dev/null 2>&1
  fi
  # wineboot returns before wineserver has written the registry.
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
}

init_prefix
[ "$init_only" -eq 1 ] && exit 0
[ $# -gt 0 ] || { echo "usage: wine-run.sh [--qt DIR] [--] PROGRAM.exe [ARGS...]" >&2; exit 2; }

# DLL search path: Qt's DLLs, then the posix compiler's runtime DLLs.
dirs=()
[ -n "$qt" ] && [ -d "$qt/bin" ] && dirs+=("$qt/bin")
for d in /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib; do
  [ -d "$d" ] && dirs+=("$d")
done
winepath=""
for d in "${dirs[@]}"; do
  # Z: is Wine's drive for /, so a Unix path maps without asking Wine.
  winepath+="${winepath:+;}Z:${d//\//\\}"
done
export WINEPATH="${winepath}${WINEPATH:+;$WINEPATH}"
if [ -n "$qt" ] && [ -d "$qt/plugins" ] && [ -z "${QT_PLUGIN_PATH:-}" ]; then
  export QT_PLUGIN_PATH="Z:${qt//\//\\}\\plugins"
fi

# QT_* on as WINEQT_* (Wine hands those on as QT_*).
while IFS='=' read -r name _; do
  case "$name" in
    QT_*) export "WINE$name=${!name}" ;;
  esac
done < <(env)

if [ "${QT_QPA_PLATFORM:-}" = windows ] && [ -z "${DISPLAY:-}" ]; then
  echo "wine-run: QT_QPA_PLATFORM=windows needs an X server (DISPLAY); try xvfb-run -a" >&2
  exit 2
fi

[ -n "${WINE_RUN_QTEST:-}" ] || exec "$wine" "$@"

# A QTest program: its log through a file. tail follows the file while the
# program runs, so a test that CTest ends for its timeout still shows how
# far it got, and ends by itself once the program has gone. What the
# program writes besides goes to a file too, printed after: a Wine session
# that the program starts (wineserver, services) would keep CTest's pipe
# open for as long as it lives, and CTest waits for that pipe (about 3 s a
# test).
log=$(mktemp "${TMPDIR:-/tmp}/wine-run-qtest.XXXXXX")
trap 'rm -f "$log" "$log.out"' EXIT
"$wine" "$@" -o "Z:${log//\//\\},txt" > "$log.out" 2>&1 < /dev/null &
program=$!
tail -n +1 -f -s 0.1 --pid="$program" "$log" &
follower=$!
rc=0
wait "$program" || rc=$?
wait "$follower" || true
cat "$log.out"
# A program that never got to its first test line says nothing itself.
[ "$rc" -eq 0 ] || [ -s "$log" ] ||
  echo "wine-run: $1 ended with exit code $rc before writing its test log (it did not start, or died first)" >&2
exit "$rc"
