#!/usr/bin/env bash
# Puts a Qt 5.15 for Windows (mingw-w64) into a cache folder outside the
# repository and prints that folder (the CMAKE_PREFIX_PATH for the
# cross-build) on stdout; everything else goes to stderr.
#
#   scripts/windows-qt.sh                 unpack the prebuilt archive (x86_64)
#   scripts/windows-qt.sh --arch i686     the same for 32-bit Windows
#   scripts/windows-qt.sh --from-source   build the same from Debian's source
#                                         package qtbase-opensource-src
#                                         (about 45 minutes on 2 cores)
#
# Both are quick when the folder is already there: a stamp file inside it
# records where it came from (the archive's sha256, or the source package's
# version), and a folder whose stamp does not match is made afresh.
#
# Environment:
#   ORVANTA_QT_ARCHIVE    the prebuilt archive
#                         (default: ../shared/toolchains/qt5.15.8-mingw-w64-x86_64.tar.xz
#                         beside the repository, else /work/shared/toolchains/...)
#   ORVANTA_QT_CACHE      the cache folder (default: ${XDG_CACHE_HOME:-$HOME/.cache}/orvanta)
#   ORVANTA_LOCK          the build lock taken around the source build
#                         (default: /tmp/orvanta-build.lock; scripts/lock.sh)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${ORVANTA_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvanta}
source "$repo/scripts/lock.sh"
qt_version=5.15.8
src_package=qtbase-opensource-src
log() { echo "windows-qt: $*" >&2; }

from_source=0
arch=x86_64
while [ $# -gt 0 ]; do
  arg=$1; shift
  case "$arg" in
    --from-source) from_source=1 ;;
    --arch) arch=${1:-}; shift || true
            [ "$arch" = x86_64 ] || [ "$arch" = i686 ] || { log "--arch takes x86_64 or i686"; exit 2; } ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 0 ;;
    *) log "unknown argument: $arg"; exit 2 ;;
  esac
done
[ "$from_source" -eq 1 ] && [ "$arch" != x86_64 ] && { log "--from-source builds the x86_64 Qt only"; exit 2; }

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# Installs the Debian packages named, those that are missing only.
need_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# A Qt folder is usable when its CMake package and its moc are there.
qt_complete() {
  [ -f "$1/lib/cmake/Qt5/Qt5Config.cmake" ] && [ -x "$1/bin/moc" ] && [ -f "$1/bin/Qt5Core.dll" ]
}

prebuilt() {
  local archive=${ORVANTA_QT_ARCHIVE:-}
  if [ -z "$archive" ]; then
    for candidate in "$repo/../shared/toolchains/qt$qt_version-mingw-w64-$arch.tar.xz" \
                     "/work/shared/toolchains/qt$qt_version-mingw-w64-$arch.tar.xz"; do
      [ -f "$candidate" ] && { archive=$candidate; break; }
    done
  fi
  if [ -z "$archive" ] || [ ! -f "$archive" ]; then
    log "no prebuilt archive found (set ORVANTA_QT_ARCHIVE, or use --from-source)"
    exit 1
  fi
  local dest=$cache/qt5-mingw stamp
  [ "$arch" = x86_64 ] || dest=$cache/qt5-mingw-$arch
  stamp="archive $(sha256sum "$archive" | cut -d' ' -f1)"
  if [ -f "$dest/.orvanta-stamp" ] && [ "$(cat "$dest/.orvanta-stamp")" = "$stamp" ] && qt_complete "$dest"; then
    echo "$dest"
    return 0
  fi
  log "unpacking $archive into $cache"
  mkdir -p "$cache"
  local tmp
  tmp=$(mktemp -d "$cache/.unpack.XXXXXX")
  tar -xJf "$archive" -C "$tmp"
  if ! qt_complete "$tmp/qt5-mingw"; then
    rm -rf "$tmp"
    log "the archive holds no complete qt5-mingw/ folder"
    exit 1
  fi
  echo "$stamp" > "$tmp/qt5-mingw/.orvanta-stamp"
  rm -rf "$dest"
  mv "$tmp/qt5-mingw" "$dest"
  rmdir "$tmp"
  echo "$dest"
}

from_source_build() {
  local dest=$cache/qt5-mingw-src
  need_packages dpkg-dev make perl python3 g++ g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  # Sources come from Debian's archive only: a deb-src line for the
  # release's own suites, added to a file of our own when there is none.
  if ! apt-get indextargets --format '$(IDENTIFIER)' 2>/dev/null | grep -qx 'Sources'; then
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    log "adding deb-src lines for $suite"
    as_root tee /etc/apt/sources.list.d/orvanta-deb-src.list >/dev/null <<EOF
deb-src http://deb.debian.org/debian $suite main
deb-src http://deb.debian.org/debian $suite-updates main
deb-src http://deb.debian.org/debian-security $suite-security main
EOF
    as_root apt-get update -qq
  fi
  local version
  version=$(apt-cache showsrc "$src_package" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -1)
  [ -n "$version" ] || { log "apt-cache knows no source package $src_package"; exit 1; }
  local stamp="source $src_package $version"
  if [ -f "$dest/.orvanta-stamp" ] && [ "$(cat "$dest/.orvanta-stamp")" = "$stamp" ] && qt_complete "$dest"; then
    echo "$dest"
    return 0
  fi

  local work=$cache/qtbase-build
  rm -rf "$work"
  mkdir -p "$work/src" "$work/build" "$work/cross-bin"
  log "fetching $src_package $version with apt-get source"
  # apt-get source unpacks with Debian's patches applied, as the prebuilt
  # archive was made.
  (cd "$work/src" && apt-get source -qq "$src_package=$version" >&2)
  local src
  src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -1)
  [ -n "$src" ] || { log "apt-get source left no qtbase-* folder"; exit 1; }
  [ -x "$src/configure" ] || { log "no configure in the unpacked source"; exit 1; }

  # The posix-thread compilers under the plain names that
  # CROSS_COMPILE=x86_64-w64-mingw32- makes configure call.
  local tool
  for tool in gcc g++ c++ cpp; do
    ln -sf "/usr/bin/x86_64-w64-mingw32-$tool-posix" "$work/cross-bin/x86_64-w64-mingw32-$tool"
  done
  local jobs=${ORVANTA_JOBS:-2}
  [ "$jobs" -gt 2 ] && jobs=2

  # Installed into $dest.new, then moved into place: the CMake package files
  # are relocatable (qmake is not, and is not used).
  log "configuring (the build takes about 45 minutes on 2 cores)"
  (cd "$work/build" && PATH="$work/cross-bin:$PATH" "$src/configure" -prefix "$dest.new" \
      -xplatform win32-g++ -device-option CROSS_COMPILE=x86_64-w64-mingw32- \
      -opensource -confirm-license -release -shared \
      -nomake examples -nomake tests -no-opengl -no-dbus -no-icu \
      -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
      -no-sql-sqlite -no-sql-odbc -no-sql-psql -no-sql-mysql -no-feature-network \
      -no-pch -no-feature-tabletevent >&2)
  # -no-feature-tabletevent: Debian's source leaves out the tablet header that
  # the windows platform plugin would include otherwise.
  rm -rf "$dest.new"
  (cd "$work/build" && PATH="$work/cross-bin:$PATH" locked make -j"$jobs" >&2)
  (cd "$work/build" && PATH="$work/cross-bin:$PATH" locked make install >&2)
  qt_complete "$dest.new" || { log "the build left no complete Qt in $dest.new"; exit 1; }
  echo "$stamp" > "$dest.new/.orvanta-stamp"
  rm -rf "$dest"
  mv "$dest.new" "$dest"
  rm -rf "$work"
  echo "$dest"
}

if [ "$from_source" -eq 1 ]; then
  from_source_build
else
  prebuilt
fi
