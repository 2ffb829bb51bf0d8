#!/usr/bin/env bash
# Runs the tray on the bundled demo data (through the stand-in CLI) unless a real `quorvel` is
# installed. With no display it runs on a virtual one (Xvfb), with a private session bus when
# there is none. Extra arguments go to quorvel-tray: `scripts/demo.sh --selftest` prints one read.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${BUILD_DIR:-$root/build}
# Only what the demo runs: the program (its modules and window helper come with it) and the
# stand-in, not the tests and benchmarks.
BUILD_DIR=$build BUILD_TARGETS="quorvel-tray quorvel-standin" "$root/scripts/build.sh"

if [ -z "${QUORVEL_CLI:-}" ] && ! command -v quorvel >/dev/null 2>&1; then
  # A fresh copy of the demo home each run, so the presence files' ages start at zero.
  demo_home=$(mktemp -d /tmp/quorvel-demo-XXXXXX)
  trap 'rm -rf "$demo_home"' EXIT
  cp -R "$root/tools/demo/home/." "$demo_home/"
  export QUORVEL_HOME="$demo_home" QUORVEL_CLI="$build/standin/quorvel"
  export QUORVEL_STANDIN_DATA="$root/tools/demo"
  echo "demo: no quorvel installed; using the stand-in CLI on the bundled demo data" >&2
fi
tray=("$build/quorvel-tray" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --selftest "* ]]; then
  echo "demo: no display; running the tray on a virtual one (Xvfb). Ctrl-C ends it." >&2
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || tray=(dbus-run-session -- "${tray[@]}")
  tray=(xvfb-run -a -s "-screen 0 1280x800x24" "${tray[@]}")
fi
"${tray[@]}"
