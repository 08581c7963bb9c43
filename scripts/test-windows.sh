#!/usr/bin/env bash
# Cross-builds the tool for 64-bit and 32-bit Windows (mingw-w64, Qt 5.15
# for Windows), lays out the bundles a user gets (scripts/windows-bundle.sh)
# and runs the 64-bit build's CTest (docs/testing.md): the checks of the
# binaries and bundles (label static), the programs of the x64 bundle
# under Wine and the window at Windows' DPI settings (labels wine, dpi;
# tests/windows/windows_checks.cmake names each), and the Qt tests but
# tst_e2e (label windows), on an Xvfb of its own. A Wine test that fails
# runs once more; one that passes only then is named in the summary.
# Prints `windows: N passed, N failed` and exits 1 when anything failed.
#
# Installs what is missing (scripts/deps.sh windows), unpacks Qt with
# scripts/windows-qt.sh. Every build and Wine run holds the shared lock
# ORVANTA_LOCK (scripts/lock.sh; default /tmp/orvanta-build.lock), builds
# use -j2. No Wine process is left behind (wineserver -k at the end).
#
# Environment: BUILD_DIR (default build-windows), LINUX_BUILD_DIR (default
# build: the Linux hidfw that replays the window's recording, built when
# missing), LINUX_BUILD_DONE (a file another job makes once it has built
# LINUX_BUILD_DIR: then nothing is built here, the replay waits for it),
# WINEPREFIX (default: the one of scripts/wine-run.sh),
# ORVANTA_WINDOWS_CTEST (more ctest arguments, e.g. "-R tst_look" for one
# test).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
repo=$(pwd)
source scripts/lock.sh
build=${BUILD_DIR:-build-windows}
sim_build=${build}-sim
x86_build=${build}-x86
release=$repo/build-release
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta/wine64}
export WINEDEBUG=${WINEDEBUG:--all}
started=$(date +%s)

passed=0 failed=0
failures=() retried=()
pass() { passed=$((passed + 1)); echo "PASS  $1"; }
fail() { failed=$((failed + 1)); failures+=("$1"); echo "FAIL  $1${2:+: $2}"; }
# Returns the step's own status, so that a later step can depend on it.
check() { local name=$1; shift; if "$@"; then pass "$name"; else fail "$name"; return 1; fi; }
finish() {
  echo "total: $(( $(date +%s) - started )) s"
  [ ${#retried[@]} -eq 0 ] || echo "passed only at their second run under Wine: ${retried[*]} (the first run is in $build/ctest-*.log)"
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
# Wine takes the user's UI language from LANG, and needs the locale for it
# (the Chinese checks).
locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$' || localedef -i zh_CN -f UTF-8 zh_CN.UTF-8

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
}
trap cleanup EXIT

# ---------------------------------------------------------------- builds
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
# Optimised as a release is, without debug information: the bundles ship
# stripped, and debug information only slows the builds and their links.
no_debug=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
linux_build=${LINUX_BUILD_DIR:-build}
[[ $linux_build == /* ]] || linux_build=$repo/$linux_build
t0=$(date +%s)
# The checks find the other builds and the bundles where these say.
checks_at=(-DORVANTA_WINDOWS_RELEASE_DIR="$release" -DORVANTA_WINDOWS_SIM_BUILD_DIR="$repo/$sim_build"
  -DORVANTA_WINDOWS_X86_BUILD_DIR="$repo/$x86_build" -DORVANTA_LINUX_BUILD_DIR="$linux_build")
if [ ! -f "$build/CMakeCache.txt" ]; then
  locked cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_PREFIX_PATH="$qt" "${no_debug[@]}" "${checks_at[@]}" >/dev/null
else
  for v in "${checks_at[@]}"; do
    grep -qxF "${v#-D}" <(sed 's/:[A-Z]*=/=/' "$build/CMakeCache.txt") ||
      { locked cmake "${checks_at[@]}" "$build" >/dev/null; break; }
  done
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
# side by side (CI's Linux part), and the replay's test waits for it.
linux_hidfw_ok() {
  [ -x "$linux_build/bin/hidfw" ] && return 0
  scripts/deps.sh build >/dev/null &&
    locked cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    locked cmake --build "$linux_build" -j2 --target hidfw dc > "$build/linux-build.log" 2>&1
}
[ -n "${LINUX_BUILD_DONE:-}" ] ||
  check "a Linux hidfw at $linux_build/bin/hidfw (for the replay of the window's recording)" linux_hidfw_ok
echo "build: $(( $(date +%s) - t0 )) s"

# The release bundle as a user gets it, zipped beside it in build-release/.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
bundle=$release/orvanta_tools-$version-windows-x64
bundle_ok() { [ "$(scripts/windows-bundle.sh "$build" "$release")" = "$bundle" ]; }
check "bundle laid out in build-release/orvanta_tools-$version-windows-x64 and zipped (scripts/windows-bundle.sh)" bundle_ok

# The 32-bit build: checked by the 64-bit build's tests, not run (this
# machine runs no 32-bit programs).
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
  x86_bundle_ok() {
    [ "$(UPDATE_BIN="$repo/$build/bin/update.bin" scripts/windows-bundle.sh "$x86_build" "$release")" = \
      "$release/orvanta_tools-$version-windows-x86" ]
  }
  check "x86 bundle laid out and zipped (orvanta_tools-$version-windows-x86.zip)" x86_bundle_ok
else
  fail "Qt for 32-bit Windows"
fi

# ---------------------------------------------------------------- CTest
# The Wine checks and the Qt tests share one X server of their own. Wine
# starts its desktop with the first program of a session, on that
# program's display.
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

ctest_runs=0
# run_ctest LOG REPEAT ARGS...: the tests, each counted once by its last
# run; with REPEAT 2 a test that fails runs once more (Wine now and then
# fails to start a process), and one that passes only then is named in the
# summary, its first run in the log.
run_ctest() {
  local out=$repo/$build/$1 repeat=$2 rc=0 line name status bad=0 n
  shift 2
  local -A final=() failed_once=()
  local order=()
  # shellcheck disable=SC2086
  ctest --test-dir "$build" --no-tests=ignore --output-on-failure --repeat "until-pass:$repeat" "$@" \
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

t0=$(date +%s)
run_ctest ctest-static.log 1 -L '^static$'
echo "static checks (ctest -L static): $(( $(date +%s) - t0 )) s"
if start_xvfb; then
  # The lock is held for the whole block on fd 9, which no child keeps
  # (wineserver would hold it for as long as it lives).
  exec 9>"$ORVANTA_LOCK"
  flock -n 9 || { echo "waiting for the build lock $ORVANTA_LOCK, held by: $(lock_holder)" >&2; flock 9; }
  end_wine_session
  t0=$(date +%s)
  run_ctest ctest-wine.log 2 -L '^wine$'
  end_wine_session
  echo "Wine checks (ctest -L wine): $(( $(date +%s) - t0 )) s"
  t0=$(date +%s)
  # tst_e2e's two real-time upgrades are left out: the Wine checks' runs of
  # hidfw.exe and of the window's button are those, on Windows.
  run_ctest ctest-windows.log 2 -L '^windows$' -E '^tst_e2e$'
  end_wine_session
  wine_ended=1
  echo "Qt tests under Wine (ctest -L windows): $(( $(date +%s) - t0 )) s"
  flock -u 9; exec 9>&-
else
  fail "Xvfb for the window and the Qt tests"
fi
[ "$ctest_runs" -gt 0 ] || fail "ctest ran the Windows tests" "see $build/ctest-*.log"
finish
