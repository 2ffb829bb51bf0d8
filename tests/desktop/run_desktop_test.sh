#!/bin/sh
# Runs one desktop test program on a fresh X display (Xvfb) and a private session bus, with a
# private runtime folder: never the developer's own desktop or bus.
set -eu
runtime=$(mktemp -d /tmp/quorvel-runtime-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" GDK_BACKEND=x11 AT_SPI_BUS_ADDRESS=unix:path=/nonexistent
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
# -noreset: the server must not restart between cases, when its last client has gone.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- "$@"
