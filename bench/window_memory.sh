#!/usr/bin/env bash
# Memory and timing of the tray with its window in a process of its own, beside a bare GTK window,
# a bare WebKitGTK window and Syncthing Tray (installed apart: apt-get install
# --no-install-recommends syncthingtray), on a private Xvfb display and session bus. Usage:
#   bench/window_memory.sh [build folder]   (STARTS=10 SHOWS=20 CYCLES=200 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
export QUORVEL_TEST_TRAY="$build/quorvel-tray" QUORVEL_TEST_STANDIN="$build/standin/quorvel" \
  QUORVEL_DEMO_DATA="$root/tools/demo"
exec /usr/bin/python3 "$root/tests/support/desktop.py" /usr/bin/python3 "$root/bench/window_memory.py"
