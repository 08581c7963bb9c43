#!/usr/bin/env bash
# Builds the tool and starts it beside the simulated device library and the
# demo update.bin: pressing the button upgrades the simulated device in about
# 20 s. Without a display it runs the same upgrade with hidfw instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh >/dev/null
bin=${BUILD_DIR:-build}/bin
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display (DISPLAY is not set): running the same upgrade on the command line: hidfw upgrade $bin/update.bin"
  exec "$bin/hidfw" upgrade "$bin/update.bin"
fi
exec "$bin/orvanta_tools"
