#!/usr/bin/env bash
# Lays out the Windows bundle as a user gets it, from a cross-build, and
# zips it beside:
#
#   scripts/windows-bundle.sh [BUILD_DIR]      default build-windows
#
# makes BUILD_DIR/dist/ (made afresh) and BUILD_DIR/orvanta_tools-windows.zip,
# and prints the dist folder on stdout. The program, hidfw, the simulated
# libdc.dll and the demo update.bin come from BUILD_DIR/bin; the Qt DLLs and
# the windows platform plugin from the Qt for Windows of the build (its
# CMakeCache.txt, or ORVANTA_WINDOWS_QT); the C++ runtime DLLs from the
# mingw-w64 posix compiler the build used. Exit 1, saying what is missing,
# when a file is not there.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-windows}" && pwd)
bin=$build/bin
dist=$build/dist
zip=$build/orvanta_tools-windows.zip
say() { echo "windows-bundle: $*" >&2; }

# The Qt folder the build was configured with.
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | tr ';' '\n' |
  while read -r d; do [ -f "$d/bin/Qt5Core.dll" ] && { echo "$d"; break; }; done)
qt=${qt:-${ORVANTA_WINDOWS_QT:-}}
[ -n "$qt" ] && [ -f "$qt/bin/Qt5Core.dll" ] || { say "no Qt for Windows (configure $build with it)"; exit 1; }
rt=$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix 2>/dev/null | sort -V | tail -1)
[ -n "$rt" ] || { say "no mingw-w64 posix runtime (g++-mingw-w64-x86-64-posix)"; exit 1; }

files=("$bin/orvanta_tools.exe" "$bin/hidfw.exe" "$bin/libdc.dll" "$bin/update.bin"
       "$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll"
       "$rt/libstdc++-6.dll" "$rt/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll)
plugin=$qt/plugins/platforms/qwindows.dll
missing=0
for f in "${files[@]}" "$plugin"; do
  [ -f "$f" ] || { say "missing $f"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

rm -rf "$dist" "$zip"
mkdir -p "$dist/platforms"
cp "${files[@]}" "$dist/"
cp "$plugin" "$dist/platforms/"
# CR LF line ends: the file is read with Notepad.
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
(cd "$dist" && zip -qr "$zip" .)
echo "$dist"
