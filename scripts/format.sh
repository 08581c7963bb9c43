#!/usr/bin/env bash
# Formats the C++ sources (git ls-files '*.cpp' '*.h') with clang-format-14
# and the .clang-format at the top of the tree.
#   scripts/format.sh           formats them in place
#   scripts/format.sh --check   changes nothing: lists the files that are not
#                               formatted and exits 1 if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format-14}
check=0
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac
if ! command -v "$clang_format" >/dev/null; then
  echo "format.sh: $clang_format not found (Debian package clang-format-14)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h')
status=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree, not yet committed
  if [ $check -eq 1 ]; then
    if ! "$clang_format" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
      echo "$f"
      status=1
    fi
  else
    "$clang_format" --style=file -i "$f"
  fi
done
exit $status
