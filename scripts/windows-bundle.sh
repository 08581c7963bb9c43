#!/usr/bin/env bash
# Lays out the Windows bundle as a user gets it, from a cross-build, and
# zips it beside:
#
#   scripts/windows-bundle.sh [BUILD_DIR]      default build-windows
#   UPDATE_BIN=FILE scripts/windows-bundle.sh BUILD_DIR   the demo file from elsewhere
#
# makes BUILD_DIR/dist/ (made afresh) and BUILD_DIR/orvanta_tools-windows-x64.zip
# (a 64-bit build) or -x86.zip (32-bit), and prints the dist folder on stdout.
# The program, hidfw, the simulated libdc.dll and the demo update.bin come
# from BUILD_DIR/bin, stripped of their debug information (which stays in the
# build); the Qt DLLs and the windows platform plugin from the Qt for Windows
# of the build (its CMakeCache.txt, or ORVANTA_WINDOWS_QT); the C++ runtime
# DLLs from the mingw-w64 posix compiler the build used. Exit 1, saying what
# is missing, when a file is not there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
bin=$build/bin
dist=$build/dist
say() { echo "windows-bundle: $*" >&2; }

# The build's bitness, from the compiler it was configured with.
triple=$(sed -n 's/^CMAKE_CXX_COMPILER_AR:[A-Z]*=.*\/\([a-z0-9_]*-w64-mingw32\)-gcc-ar.*/\1/p' \
  "$build/CMakeCache.txt" 2>/dev/null)
case "$triple" in
  x86_64-w64-mingw32) arch=x64 bits=64 other=x86 gcc_dll=libgcc_s_seh-1.dll ;;
  i686-w64-mingw32) arch=x86 bits=32 other=x64 gcc_dll=libgcc_s_dw2-1.dll ;;
  *) say "$build is not a mingw-w64 cross-build"; exit 1 ;;
esac
zip=$build/orvanta_tools-windows-$arch.zip

# The Qt folder the build was configured with.
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | tr ';' '\n' |
  while read -r d; do [ -f "$d/bin/Qt5Core.dll" ] && { echo "$d"; break; }; done)
qt=${qt:-${ORVANTA_WINDOWS_QT:-}}
[ -n "$qt" ] && [ -f "$qt/bin/Qt5Core.dll" ] || { say "no Qt for Windows (configure $build with it)"; exit 1; }
rt=$(ls -d /usr/lib/gcc/$triple/*-posix 2>/dev/null | sort -V | tail -1)
[ -n "$rt" ] || { say "no mingw-w64 posix runtime for $triple"; exit 1; }

# The recording library (64-bit only: the recorder is not built for x86).
recorder=
[ "$arch" = x64 ] && recorder=$build/recorder/libdc.dll

# Stripped of their debug information in the bundle: ours, and the
# compiler's runtime DLLs (Debian's carry theirs).
ours=("$bin/orvanta_tools.exe" "$bin/hidfw.exe" "$bin/libdc.dll"
      "$rt/libstdc++-6.dll" "$rt/$gcc_dll" /usr/$triple/lib/libwinpthread-1.dll)
# The demo update.bin: the build's own, or UPDATE_BIN (a build that cannot
# run its programs takes another build's; the file is the same).
files=("${UPDATE_BIN:-$bin/update.bin}"
       "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll")
plugin=$qt/plugins/platforms/qwindows.dll
missing=0
for f in "${ours[@]}" "${files[@]}" "$plugin" $recorder; do
  [ -f "$f" ] || { say "missing $f"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

rm -rf "$dist" "$zip"
mkdir -p "$dist/platforms"
cp "${files[@]}" "$dist/"
cp "$plugin" "$dist/platforms/"
# Without their debug information: about half the size. The build keeps
# the full copies of its own in BUILD_DIR/bin.
for f in "${ours[@]}"; do
  "$triple-strip" --strip-debug -o "$dist/$(basename "$f")" "$f"
done
if [ -n "$recorder" ]; then
  mkdir -p "$dist/recorder"
  "$triple-strip" --strip-debug -o "$dist/recorder/libdc.dll" "$recorder"
  recorder_text='recorder\libdc.dll  the recording library, for a failing upgrade: rename the
                    real libdc.dll to libdc.real.dll and put this one beside
                    it; each run then writes orvanta-dc-*.jsonl in %TEMP%
                    (the README, "Recording a failing upgrade")'
else
  recorder_text='(no recorder in the x86 bundle: it is made for 64-bit Windows only)'
fi
# CR LF line ends: the file is read with Notepad.
sed 's/$/\r/' > "$dist/README.txt" <<EOF
orvanta_tools for Windows ($arch, $bits-bit)

This bundle takes a $bits-bit device library (libdc.dll). A $bits-bit program
cannot load a library of the other bitness: if your libdc.dll is the other
kind, use the $other bundle. "hidfw devices" tells: with a library of the
wrong bitness it says so ("libdc.dll is a ... library; this is the $bits-bit
build"), and with a good one it lists the devices ("--verbose" also names
the library's calling convention).

orvanta_tools.exe   the upgrade tool: put update.bin beside it, start it and
                    press the button
hidfw.exe           the command-line companion (hidfw --help)
update.bin          a demo upgrade file
libdc.dll           THE SIMULATED DEVICE LIBRARY: a stand-in that models one
                    device, for trying the tool without hardware. The real
                    device library replaces this file (same name, same
                    folder). It is only ever loaded from this folder.
$recorder_text
Qt5*.dll, platforms\\qwindows.dll, libstdc++-6.dll, $gcc_dll,
libwinpthread-1.dll   the Qt and C++ runtime the programs need
EOF
(cd "$dist" && zip -qr "$zip" .)
echo "$dist"
