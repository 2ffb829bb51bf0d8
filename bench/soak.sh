#!/usr/bin/env bash
# Soak of the real tray on a private Xvfb display and session bus. Usage:
#   bench/soak.sh [build folder] [soak.py options]   (soak.py --help lists the counts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
runtime=$(mktemp -d /tmp/quorvel-runtime-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" GDK_BACKEND=x11 AT_SPI_BUS_ADDRESS=unix:path=/nonexistent
export QUORVEL_TEST_TRAY="$build/quorvel-tray" QUORVEL_TEST_STANDIN="$build/standin/quorvel" \
  QUORVEL_DEMO_DATA="$root/tools/demo"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- \
  /usr/bin/python3 "$root/bench/soak.py" "$@"
