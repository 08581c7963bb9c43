#!/usr/bin/env bash
# Builds the release files twice from clean copies of this tree and checks
# that they are the same, byte for byte (docs/building.md#reproducible-builds):
#
#   scripts/reproducible.sh              the Debian packages and both Windows zips
#                                        (about 30 minutes on 2 cores)
#   scripts/reproducible.sh --deb        the Debian packages only (about 6 minutes)
#   scripts/reproducible.sh --deb --against BUILD_DIR
#       the packages once, from one clean copy configured with BUILD_DIR's
#       build type and flags, against the packages that scripts/package-deb.sh
#       made from BUILD_DIR in build-release/ (scripts/test-package.sh, CI)
#
# The two builds differ in all that must not matter: the folder (copies of
# the tree at paths of different lengths, the Qt for Windows at another
# path), the user (the second runs as the throwaway user orvanta-repro,
# made for the run when missing and removed after, when this script runs
# as root), the umask (022, 077), the locale and time zone (C.UTF-8 and UTC;
# zh_CN.UTF-8 and Asia/Shanghai where that locale exists) and the time (one
# after the other). Both get the same SOURCE_DATE_EPOCH, this tree's
# (scripts/source-date-epoch.sh), as a Debian build gets its changelog's.
# The zips' demo update.bin is the one the copy's Linux build packed (the
# same file a Windows build packs; so no Wine is needed). The copies hold
# what git tracks and what it does not ignore, as it is in
# the work tree (uncommitted edits included); without git, the tree but
# its build folders.
#
# Prints each build's SHA256SUMS, then `reproducible: N passed, N failed`
# (one line for each release file); a file that differs is compared with
# diffoscope when it is there (package diffoscope-minimal, scripts/deps.sh
# package), its report kept in build-reproducible/. Exits 1 when a file
# differs or a build failed. Each build holds the shared lock
# (scripts/lock.sh) from its start to its end.
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
source scripts/lock.sh
started=$(date +%s)
say() { echo "reproducible: $*" >&2; }

deb_only=0 against=
while [ $# -gt 0 ]; do
  case "$1" in
    --deb) deb_only=1; shift ;;
    --against) against=${2:-}; shift 2 || { say "--against takes a build folder"; exit 2; } ;;
    *) echo "usage: scripts/reproducible.sh [--deb [--against BUILD_DIR]]" >&2; exit 2 ;;
  esac
done
if [ -n "$against" ]; then
  [ "$deb_only" -eq 1 ] || { say "--against goes with --deb"; exit 2; }
  against=$(cd "$against" 2>/dev/null && pwd) && [ -f "$against/CMakeCache.txt" ] ||
    { say "--against: no configured build there"; exit 2; }
fi

if [ "$deb_only" -eq 1 ]; then scripts/deps.sh build package >&2; else scripts/deps.sh all >&2; fi || exit 1
SOURCE_DATE_EPOCH=$(scripts/source-date-epoch.sh) || exit 1
version=$(sed -n 's/^project(orvanta_tools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

work=$(mktemp -d "${TMPDIR:-/tmp}/orvanta-repro.XXXXXX")
chmod 755 "$work"
made_user=0
other=orvanta-repro
cleanup() {
  rm -rf "$work"
  [ "$made_user" -eq 0 ] || userdel "$other" 2>/dev/null
}
trap cleanup EXIT
reports=$repo/build-reproducible
rm -rf "$reports"

# The second build's user: a throwaway one when this runs as root.
if [ "$(id -u)" -eq 0 ]; then
  if ! id "$other" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$other" ||
      { say "useradd $other failed"; exit 1; }
    made_user=1
  fi
else
  other=$(id -un)
  say "not root: both builds run as $other"
fi
second_lang=C.UTF-8
locale -a 2>/dev/null | grep -qix 'zh_CN.utf8' && second_lang=zh_CN.UTF-8

# A clean copy of the tree: git's files as they are in the work tree, with
# their times.
copy_tree() {  # destination
  mkdir -p "$1"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
      tar --null -T - -cf - | tar -xf - -C "$1"
  else
    tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$1"
  fi
}

# BUILD_DIR's build type and flags, for the copy's configure (--against).
cache_flags=()
if [ -n "$against" ]; then
  get() { sed -n "s/^$1:[A-Z]*=//p" "$against/CMakeCache.txt"; }
  type=$(get CMAKE_BUILD_TYPE)
  upper=$(tr a-z A-Z <<<"$type")
  cache_flags+=("-DCMAKE_BUILD_TYPE=$type")
  for v in CMAKE_C_FLAGS CMAKE_CXX_FLAGS "CMAKE_C_FLAGS_$upper" "CMAKE_CXX_FLAGS_$upper" CMAKE_EXE_LINKER_FLAGS \
           CMAKE_SHARED_LINKER_FLAGS CMAKE_MODULE_LINKER_FLAGS ORVANTA_WERROR ORVANTA_SANITIZE; do
    cache_flags+=("-D$v=$(get "$v")")
  done
else
  cache_flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

if [ "$deb_only" -eq 0 ]; then
  qt64=$(scripts/windows-qt.sh) && qt86=$(scripts/windows-qt.sh --arch i686) || { say "no Qt for Windows"; exit 1; }
fi

# One build of the release files: as USER, with UMASK, LANG and TZ, from a
# copy of the tree in TREE, its files landing in TREE/build-release. HOME is
# a folder of the build's own (the second user's Wine prefix is made there);
# the first build, as this script's user, keeps its HOME and so its Wine
# prefix. The Qt for Windows is QT64 and QT86.
build_release() {  # user umask lang tz tree home qt64 qt86
  local user=$1 mask=$2 lang=$3 tz=$4 tree=$5 home=$6 q64=$7 q86=$8 run=()
  if [ "$user" = "$(id -un)" ]; then
    run=(env)
  else
    run=(setpriv --reuid="$user" --regid="$user" --init-groups env)
  fi
  # The same variables in both, and nothing else from this environment.
  run+=(-i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME="$home" USER="$user" LOGNAME="$user"
        LANG="$lang" TZ="$tz" SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" ORVANTA_LOCK="$tree.lock"
        MASK="$mask" DEB_ONLY="$deb_only" QT64="$q64" QT86="$q86" FLAGS="$flags_q")
  # shellcheck disable=SC2016
  (cd "$tree" && "${run[@]}" bash -c '
    set -euo pipefail
    umask "$MASK"
    eval "flags=($FLAGS)"
    windows_flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
                   "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" -DORVANTA_TESTS=OFF)
    cmake -S . -B build -DORVANTA_TESTS=OFF "${flags[@]}" >/dev/null
    scripts/package-deb.sh build-release >/dev/null
    [ "$DEB_ONLY" -eq 1 ] && exit 0
    cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_PREFIX_PATH="$QT64" "${windows_flags[@]}" >/dev/null
    cmake --build build-windows -j2 --target orvanta_tools hidfw dc dc_recorder >/dev/null
    UPDATE_BIN=build/bin/update.bin scripts/windows-bundle.sh build-windows build-release >/dev/null
    ORVANTA_WINDOWS_QT=$QT86 cmake -S . -B build-windows-x86 -DCMAKE_TOOLCHAIN_FILE=$PWD/cmake/mingw-w64-i686.cmake \
      -DORVANTA_WINDOWS_QT="$QT86" -DCMAKE_PREFIX_PATH="$QT86" "${windows_flags[@]}" >/dev/null
    ORVANTA_WINDOWS_QT=$QT86 cmake --build build-windows-x86 -j2 --target orvanta_tools hidfw dc dc_stdcall dc_recorder >/dev/null
    UPDATE_BIN=build/bin/update.bin scripts/windows-bundle.sh build-windows-x86 build-release >/dev/null
  ')
}

timed_build() {  # name, build_release arguments...
  local name=$1 t rc=0
  shift
  t=$(date +%s)
  say "$name: $1, umask $2, $3, TZ $4, in $5"
  locked bash -c 'build_release "$@"' build_release "$@" > "$work/$name.log" 2>&1 || rc=$?
  say "$name: $(( $(date +%s) - t )) s"
  [ "$rc" -eq 0 ] || { say "$name failed (exit $rc):"; tail -n 30 "$work/$name.log" >&2; }
  return "$rc"
}
flags_q=${cache_flags[*]@Q}
export -f build_release
export SOURCE_DATE_EPOCH deb_only flags_q

rc=0
one_release=
if [ -n "$against" ]; then
  one_release=$repo/build-release
  for name in orvanta-tools orvanta-tools-demo; do
    [ -f "$one_release/${name}_${version}_$(dpkg --print-architecture).deb" ] ||
      { say "no $name package in build-release/ (scripts/package-deb.sh with BUILD_DIR=$against)"; exit 1; }
  done
  say "first: the packages in build-release/, from $against"
else
  first=$work/a/orvanta
  copy_tree "$first"
  timed_build first "$(id -un)" 022 C.UTF-8 UTC "$first" "$HOME" "${qt64:-}" "${qt86:-}" || rc=1
  one_release=$first/build-release
fi
# The second copy: another folder (of another length), owned by its user.
second=$work/second-build/tree
home=$work/second-build/home
copy_tree "$second"
mkdir -p "$home"
q64= q86=
if [ "$deb_only" -eq 0 ]; then
  cp -a "$qt64" "$work/second-build/qt5-mingw" && cp -a "$qt86" "$work/second-build/qt5-mingw-i686"
  q64=$work/second-build/qt5-mingw q86=$work/second-build/qt5-mingw-i686
fi
chown -R "$other:" "$work/second-build"
touch "$second.lock" && chown "$other:" "$second.lock"
timed_build second "$other" 077 "$second_lang" Asia/Shanghai "$second" "$home" "$q64" "$q86" || rc=1
two_release=$second/build-release

# The comparison: the release files each build made, by name.
debs=("orvanta-tools_${version}_$(dpkg --print-architecture).deb"
      "orvanta-tools-demo_${version}_$(dpkg --print-architecture).deb")
if [ "$deb_only" -eq 1 ]; then
  names=("${debs[@]}")
else
  names=("${debs[@]}" "orvanta_tools-$version-windows-x64.zip" "orvanta_tools-$version-windows-x86.zip")
fi
echo "== first build's SHA256SUMS ($one_release)"
(cd "$one_release" && sha256sum "${names[@]}" 2>&1)
echo "== second build's SHA256SUMS ($other, umask 077, $second_lang, TZ Asia/Shanghai)"
(cd "$two_release" 2>/dev/null && sha256sum "${names[@]}" 2>&1)
passed=0 failed=0
for n in "${names[@]}"; do
  if [ -f "$one_release/$n" ] && [ -f "$two_release/$n" ] && cmp -s "$one_release/$n" "$two_release/$n"; then
    passed=$((passed + 1)); echo "PASS  $n: the same"
  else
    failed=$((failed + 1)); echo "FAIL  $n: differs, or a build made none"
    if [ -f "$one_release/$n" ] && [ -f "$two_release/$n" ] && command -v diffoscope >/dev/null; then
      mkdir -p "$reports"
      timeout 900 diffoscope --text "$reports/$n.txt" "$one_release/$n" "$two_release/$n" >/dev/null 2>&1
      echo "  diffoscope: build-reproducible/$n.txt; its start:"
      head -n 40 "$reports/$n.txt" | sed 's/^/  /'
    fi
  fi
done
echo "time: $(( $(date +%s) - started )) s"
echo "reproducible: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$rc" -eq 0 ]
