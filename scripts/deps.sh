#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quick when all is
# there. With arguments, installs those packages instead (the Windows tests).
set -euo pipefail
pkgs=(g++ make cmake pkg-config qtbase5-dev qtbase5-dev-tools zlib1g-dev
      xvfb xauth fonts-noto-cjk clang libclang-rt-14-dev util-linux clang-format-14
      time x11-utils xdotool libfontconfig-dev dbus-daemon libdbus-1-dev)
[ $# -gt 0 ] && pkgs=("$@")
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
