#!/usr/bin/env bash
# Installs what a part of the work needs on Debian 12; quick when all is
# there. Sets, by name (several at once go in one apt-get run):
#   build    the build and the Linux tests (the default)
#   i386     the 32-bit trampoline and the recorder's forwarding under
#            qemu-i386 (scripts/test-i386.sh)
#   package  the Debian package and its checks (scripts/package-deb.sh,
#            scripts/test-package.sh)
#   windows  the Windows cross-builds and Wine (scripts/test-windows.sh)
#   all      every set above (CI installs everything first)
# Any other argument is a package name.
set -euo pipefail
declare -A sets=(
  [build]="g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools zlib1g-dev
           xvfb xauth fonts-noto-cjk clang libclang-rt-14-dev util-linux clang-format-14
           time x11-utils xdotool libfontconfig-dev dbus-daemon libdbus-1-dev udev"
  [i386]="g++-multilib lib32z1-dev qemu-user"
  [package]="dpkg-dev file lintian desktop-file-utils appstream man-db bash-completion devscripts diffoscope-minimal"
  [windows]="cmake make g++ zlib1g-dev g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix libz-mingw-w64-dev
             wine wine64 xvfb xauth xdotool zip unzip locales imagemagick fonts-noto-cjk"
)
[ $# -gt 0 ] || set -- build
[ "$*" = all ] && set -- build i386 package windows
pkgs=()
for a in "$@"; do
  if [ -n "${sets[$a]+set}" ]; then
    # shellcheck disable=SC2206
    pkgs+=(${sets[$a]})
  else
    pkgs+=("$a")
  fi
done
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
