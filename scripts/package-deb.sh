#!/usr/bin/env bash
# Makes the Debian packages from a Linux build (cmake/package.cmake) and
# puts them into the release folder:
#
#   scripts/package-deb.sh [RELEASE_DIR]      default build-release
#
# builds BUILD_DIR (default build) with scripts/build.sh, runs `cpack -G DEB`
# there, copies orvanta-tools_VERSION_ARCH.deb (the tool) and
# orvanta-tools-demo_VERSION_ARCH.deb (the tool on a simulated device) into
# RELEASE_DIR, writes RELEASE_DIR/SHA256SUMS (scripts/release-sums.sh) and
# prints the packages' paths on stdout, the tool's first, one a line.
# Installs what CPack needs (dpkg-dev for dpkg-shlibdeps).
# The build and CPack's install run hold the shared lock (scripts/lock.sh).
#
# The same source gives the same packages, byte for byte (scripts/reproducible.sh):
# every file in them is dated the source's date (SOURCE_DATE_EPOCH, else the
# last commit's: scripts/source-date-epoch.sh), owned by root and packed in
# name order (CPack does both), and its permissions do not depend on the
# caller's umask (022 here).
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022
SOURCE_DATE_EPOCH=$(scripts/source-date-epoch.sh)
export SOURCE_DATE_EPOCH
source scripts/lock.sh
build=${BUILD_DIR:-build}
mkdir -p "${1:-build-release}"
release=$(cd "${1:-build-release}" && pwd)
say() { echo "package-deb: $*" >&2; }

scripts/deps.sh build package >&2
BUILD_DIR=$build locked scripts/build.sh >&2
rm -rf "$build/package"
(cd "$build" && locked cpack -G DEB >&2) || { say "cpack failed"; exit 1; }
made=()
for name in orvanta-tools orvanta-tools-demo; do
  debs=("$build/package/${name}"_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { say "cpack made no single $name package in $build/package"; exit 1; }
  cp "${debs[0]}" "$release/"
  made+=("$release/$(basename "${debs[0]}")")
done
scripts/release-sums.sh "$release"
printf '%s\n' "${made[@]}"
