#!/usr/bin/env bash
# Prints the source's date, in seconds since 1970, for the release files
# (the changelog's date, every file's time in the package and the zips):
#   - SOURCE_DATE_EPOCH when it is set (digits only);
#   - else the time of the last commit (git log -1 --format=%ct);
#   - else, with no git history (a tree unpacked from an archive), the
#     newest modification time of its files, the build folders left out.
# So the same source gives the same date, whenever and wherever it is built.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${SOURCE_DATE_EPOCH+set}" ]; then
  [[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
    { echo "source-date-epoch: SOURCE_DATE_EPOCH is not a number of seconds: $SOURCE_DATE_EPOCH" >&2; exit 1; }
  echo "$SOURCE_DATE_EPOCH"
elif t=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) && [[ $t =~ ^[0-9]+$ ]]; then
  echo "$t"
else
  find "$repo" -mindepth 1 \( -name '.git' -o -path "$repo/build*" \) -prune -o -type f -printf '%Ts\n' |
    sort -n | tail -n 1 | grep . || { echo "source-date-epoch: no files in $repo" >&2; exit 1; }
fi
