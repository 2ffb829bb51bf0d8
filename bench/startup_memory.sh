#!/usr/bin/env bash
# Start-up time, memory (PSS) and idle wakeups of the real tray, on a private Xvfb display and
# session bus so that figures do not depend on the desktop. Usage:
#   bench/startup_memory.sh [build folder]     (RUNS=7 IDLE_S=20 by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runtime=$(mktemp -d /tmp/quorvel-runtime-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" AT_SPI_BUS_ADDRESS=unix:path=/nonexistent
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- \
  /usr/bin/python3 "$root/bench/startup_memory.py" "$build/quorvel-tray" "$build/standin/quorvel" \
  "$root/tools/demo" 2>&1 | grep -v -e 'Failed to set fd limit' -e 'a11y bus' -e '^$' || true
