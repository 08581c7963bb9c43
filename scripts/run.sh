#!/usr/bin/env bash
# Builds the tool and starts it next to the simulated device library and the
# demo update.bin.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null
bin=${BUILD_DIR:-build}/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (DISPLAY is not set): cannot open the window."
  exit 1
fi
exec "$bin/orvanta_tools"
