#!/usr/bin/env bash
# Lays out the Windows release bundle as a user gets it, from a cross-build,
# and zips it:
#
#   scripts/windows-bundle.sh [BUILD_DIR [RELEASE_DIR]]
#       BUILD_DIR default build-windows, RELEASE_DIR default build-release
#   UPDATE_BIN=FILE scripts/windows-bundle.sh BUILD_DIR   the demo file from elsewhere
#
# makes RELEASE_DIR/orvanta_tools-VERSION-windows-ARCH/ (made afresh) and
# beside it RELEASE_DIR/orvanta_tools-VERSION-windows-ARCH.zip, whose one
# top-level folder is that folder; then RELEASE_DIR/SHA256SUMS over the
# release files there (scripts/release-sums.sh). VERSION is the project's
# version (project() in CMakeLists.txt, from the build's cache), ARCH x64 or
# x86 (the build's compiler). Prints the bundle folder on stdout.
#
# The bundle: orvanta_tools.exe and hidfw.exe from BUILD_DIR/bin with the Qt
# DLLs and the windows platform plugin of the build's Qt for Windows (its
# CMakeCache.txt, or ORVANTA_WINDOWS_QT) and the C++ runtime DLLs of the
# mingw-w64 posix compiler the build used. No device library lies beside
# the program: the simulated libdc.dll and the demo update.bin are in demo\
# only, so that nothing simulated passes for a real device (README.txt says
# how to try the tool with them). recorder\libdc.dll, when the build made
# the recording library. Ours and the compiler's DLLs are stripped of their
# debug information (which stays in the build). README.txt is made from
# packaging/README.txt.in, its failure texts taken from the program's own
# language tables; LICENSE.txt, THIRD-PARTY-NOTICES.txt and the full
# licence texts in licenses\ (the project's, and those of the Debian
# packages the bundled runtime came from). Text files get CR LF line ends:
# they are read with Notepad. Exit 1, saying what is missing, when a file is
# not there.
#
# The same build gives the same zip, byte for byte (scripts/reproducible.sh):
# every file and folder in it is dated the source's date (SOURCE_DATE_EPOCH,
# else the last commit's: scripts/source-date-epoch.sh), which strip also
# writes into the PE headers of what it strips; the permissions are fixed
# (folders, programs and DLLs 755, the rest 644) whatever the umask; the
# names are in byte order, the times in UTC, and no owner is recorded.
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE_DATE_EPOCH=$(scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH
repo=$(pwd)
build=$(cd "${1:-build-windows}" && pwd)
mkdir -p "${2:-build-release}"
release=$(cd "${2:-build-release}" && pwd)
bin=$build/bin
say() { echo "windows-bundle: $*" >&2; }

# The build's bitness, from the compiler it was configured with.
triple=$(sed -n 's/^CMAKE_CXX_COMPILER_AR:[A-Z]*=.*\/\([a-z0-9_]*-w64-mingw32\)-gcc-ar.*/\1/p' \
  "$build/CMakeCache.txt" 2>/dev/null)
case "$triple" in
  x86_64-w64-mingw32) arch=x64 bits=64 other=x86 other_bits=32 gcc_dll=libgcc_s_seh-1.dll ;;
  i686-w64-mingw32) arch=x86 bits=32 other=x64 other_bits=64 gcc_dll=libgcc_s_dw2-1.dll ;;
  *) say "$build is not a mingw-w64 cross-build"; exit 1 ;;
esac
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { say "no project version in $build/CMakeCache.txt"; exit 1; }
name=orvanta_tools-$version-windows-$arch
dist=$release/$name
zip=$release/$name.zip

# The Qt folder the build was configured with.
qt=$(sed -n 's/^CMAKE_PREFIX_PATH:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | tr ';' '\n' |
  while read -r d; do [ -f "$d/bin/Qt5Core.dll" ] && { echo "$d"; break; }; done)
qt=${qt:-${ORVANTA_WINDOWS_QT:-}}
[ -n "$qt" ] && [ -f "$qt/bin/Qt5Core.dll" ] || { say "no Qt for Windows (configure $build with it)"; exit 1; }
rt=$(ls -d /usr/lib/gcc/$triple/*-posix 2>/dev/null | sort -V | tail -1)
[ -n "$rt" ] || { say "no mingw-w64 posix runtime for $triple"; exit 1; }

# The recording library, in either bundle, when the build made it.
recorder=
[ -f "$build/recorder/libdc.dll" ] && recorder=$build/recorder/libdc.dll

# Stripped of their debug information in the bundle: ours, and the
# compiler's runtime DLLs (Debian's carry theirs).
programs=("$bin/orvanta_tools.exe" "$bin/hidfw.exe"
          "$rt/libstdc++-6.dll" "$rt/$gcc_dll" /usr/$triple/lib/libwinpthread-1.dll)
simulated=$bin/libdc.dll
# The demo update.bin: the build's own, or UPDATE_BIN (a build that cannot
# run its programs takes another build's; the file is the same).
demo_update=${UPDATE_BIN:-$bin/update.bin}
qt_files=("$qt/bin/Qt5Core.dll" "$qt/bin/Qt5Gui.dll" "$qt/bin/Qt5Widgets.dll")
plugin=$qt/plugins/platforms/qwindows.dll
# The licence texts: name in licenses\, file on this machine.
licences=("LGPL-3.txt /usr/share/common-licenses/LGPL-3"
          "GPL-3.txt /usr/share/common-licenses/GPL-3"
          "gcc-mingw-w64.txt /usr/share/doc/gcc-mingw-w64-base/copyright"
          "mingw-w64.txt /usr/share/doc/mingw-w64-common/copyright"
          "zlib.txt /usr/share/doc/libz-mingw-w64/copyright")
missing=0
for f in "${programs[@]}" "$simulated" "$demo_update" "${qt_files[@]}" "$plugin" \
         packaging/README.txt.in packaging/THIRD-PARTY-NOTICES.txt LICENSE; do
  [ -f "$f" ] || { say "missing $f"; missing=1; }
done
for l in "${licences[@]}"; do
  [ -f "${l#* }" ] || { say "missing ${l#* } (its Debian package is not installed)"; missing=1; }
done
[ "$missing" -eq 0 ] || exit 1

rm -rf "$dist" "$zip"
mkdir -p "$dist/platforms" "$dist/demo" "$dist/licenses"
cp "${qt_files[@]}" "$dist/"
cp "$plugin" "$dist/platforms/"
# Without their debug information: about half the size. The build keeps
# the full copies of its own in BUILD_DIR/bin.
for f in "${programs[@]}"; do
  "$triple-strip" --strip-debug -o "$dist/$(basename "$f")" "$f"
done
"$triple-strip" --strip-debug -o "$dist/demo/libdc.dll" "$simulated"
cp "$demo_update" "$dist/demo/update.bin"
recorder_text=
if [ -n "$recorder" ]; then
  mkdir -p "$dist/recorder"
  "$triple-strip" --strip-debug -o "$dist/recorder/libdc.dll" "$recorder"
  recorder_text='recorder\libdc.dll    the recording library, for a failing upgrade: rename the
                      maker'"'"'s libdc.dll to libdc.real.dll and put this one
                      beside it as libdc.dll; each run then writes
                      orvanta-dc-*.jsonl in %TEMP%, to send with your report
'
fi

crlf() { sed 's/\r$//; s/$/\r/'; }
# README.txt: the template's @NAME@ values, and @en:KEY@ and @zh:KEY@ the
# text of KEY in the English and the Chinese table, as the window shows it.
# UTF-8 with a byte order mark, so that Notepad shows the Chinese.
readme() {
  VERSION=$version ARCH=$arch BITS=$bits OTHER_ARCH=$other OTHER_BITS=$other_bits GCC_DLL=$gcc_dll \
  RECORDER=$recorder_text perl -CSD -e '
    use strict; use warnings;
    my %text;
    for my $lang ("en", "zh") {
      my $table = $lang eq "en" ? "resources/lng/ENlng" : "resources/lng/CNlng";
      open(my $f, "<:encoding(UTF-8)", $table) or die "$table: $!\n";
      while (my $line = <$f>) {
        $line =~ s/[\r\n]+$//;
        next unless $line =~ /^([0-9]{5})=(.*)$/;
        my ($key, $value) = ($1, $2);
        $value =~ s/^\s+|\s+$//g;
        $text{"$lang:$key"} //= $value;
      }
    }
    local $/;
    open(my $t, "<:encoding(UTF-8)", "packaging/README.txt.in") or die "README.txt.in: $!\n";
    my $s = <$t>;
    $s =~ s{\@((?:en|zh):[0-9]{5})\@}{
      defined $text{$1} && $text{$1} ne "" ? $text{$1} : die "no text for $1 in the tables\n"
    }ge;
    $s =~ s{\@([A-Z_]+)\@}{ defined $ENV{$1} ? $ENV{$1} : die "README.txt.in: \@$1\@ is not set\n" }ge;
    die "README.txt.in: a placeholder is left: $1\n" if $s =~ /(\@[^\s\@]+\@)/;
    print "\x{feff}", $s;'
}
readme | crlf > "$dist/README.txt"
crlf < LICENSE > "$dist/LICENSE.txt"
crlf < packaging/THIRD-PARTY-NOTICES.txt > "$dist/THIRD-PARTY-NOTICES.txt"
for l in "${licences[@]}"; do
  crlf < "${l#* }" > "$dist/licenses/${l%% *}"
done
find "$dist" -type d -exec chmod 755 {} +
find "$dist" -type f -exec chmod 644 {} +
find "$dist" -type f \( -name '*.exe' -o -name '*.dll' \) -exec chmod 755 {} +
find "$dist" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
(cd "$release" && find "$name" | LC_ALL=C sort | TZ=UTC zip -qX -@ "$zip")
scripts/release-sums.sh "$release"
echo "$dist"
