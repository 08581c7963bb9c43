#!/usr/bin/env bash
# Checks the formatting (scripts/format.sh --check), builds the tool with
# warnings as errors and runs every test; then the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan), leak checks
# on; then each fuzzer over its whole corpus and a fixed number of runs from
# a fixed seed (build-fuzz), so that the same tree always gives the same
# answer.
#   --sanitize   only the sanitizer run
#   --quick      every step with the quick tests only (ctest -L quick)
# Builds and test runs take the lock ORVANTA_LOCK (default
# /tmp/orvanta-build.lock), so that two never run at once on a shared machine;
# a wait for it is announced with its holder.
set -euo pipefail
cd "$(dirname "$0")/.."
# ORVANTA_BUILT_MARK, when set, is a file made once the first build has
# ended (or this script has): CI's Windows part waits for it, then replays
# with that build's hidfw.
built() { [ -z "${ORVANTA_BUILT_MARK:-}" ] || touch "$ORVANTA_BUILT_MARK"; }
trap built EXIT
scripts/deps.sh
source scripts/lock.sh
# Each part's time, printed at the end.
times=() mark=$(date +%s) current=
part() {
  local now
  now=$(date +%s)
  [ -n "$current" ] && times+=("$(printf "%6d s  %s" $((now - mark)) "$current")")
  mark=$now current=$1
  [ -n "$1" ] && echo "== $1"
  return 0
}
only_sanitize=0
label=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) only_sanitize=1 ;;
    --quick) label=(-L quick) ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--quick]" >&2; exit 2 ;;
  esac
done

run_suite() {  # build dir, ctest selection (quoted), cmake options...
  local dir=$1 select=$2; shift 2
  BUILD_DIR=$dir locked scripts/build.sh "$@" || { built; return 1; }
  built
  # shellcheck disable=SC2086
  (cd "$dir" && locked ctest --output-on-failure -j"$(nproc)" "${label[@]}" $select)
}

if [ $only_sanitize -eq 0 ]; then
  part "format"
  scripts/format.sh --check
  part "tests"
  # Line tables only (-g1): a failure's trace still names files and lines,
  # and the build takes a third less time than with full debug information.
  run_suite "${BUILD_DIR:-build}" "" -DORVANTA_WERROR=ON \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
fi

part "tests under ASan + UBSan"
# Leak checks on; Qt's platform plugins keep a few objects for good, which
# tests/lsan.supp names (full stacks, so that only those are matched).
export ASAN_OPTIONS=detect_leaks=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# tst_e2e is left out: its two real-time upgrades run code that the
# virtual-time tests already run here, and would only add 40 s of waiting;
# so are the checks of the layers and of hidfw's imports, which check the
# build's structure and say the same in every build.
# -O1, as the sanitizers advise, and line tables only: quicker to build,
# and the traces still name files and lines.
run_suite build-asan "-E ^(tst_e2e|layer_.*|hidfw_has_no_gui)$" -DORVANTA_SANITIZE=ON -DORVANTA_WERROR=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS

if [ $only_sanitize -eq 0 ]; then
  part "the 32-bit x86 call trampoline and the recorder's forwarding under qemu-i386"
  scripts/test-i386.sh | grep -E "^FAIL|passed"
  part "fuzzers"
  scripts/fuzz.sh --runs "${FUZZ_RUNS:-50000}" --seed 1
fi
part ""
echo "== test.sh's parts (builds included)"
printf '%s\n' "${times[@]}"
