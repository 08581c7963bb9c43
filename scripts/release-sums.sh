#!/usr/bin/env bash
# Writes DIR/SHA256SUMS (default DIR: build-release) over the release files
# in DIR: the Windows zips (scripts/windows-bundle.sh) and the Debian
# packages, the tool's and the demo's (scripts/package-deb.sh), one `sha256sum` line each, sorted by name, so
# that `sha256sum -c SHA256SUMS` checks them. The package and the zips may
# be made side by side (CI): one writer at a time, each over every file
# there.
set -euo pipefail
dir=${1:-build-release}
cd "$dir"
exec 8> .SHA256SUMS.lock
flock 8
shopt -s nullglob
# Names in byte order, whatever the locale: the same files give the same SHA256SUMS.
export LC_ALL=C
files=(orvanta_tools-*-windows-*.zip orvanta-tools_*.deb orvanta-tools-demo_*.deb)
if [ ${#files[@]} -eq 0 ]; then
  rm -f SHA256SUMS
  exit 0
fi
sha256sum "${files[@]}" > .SHA256SUMS.new
mv .SHA256SUMS.new SHA256SUMS
