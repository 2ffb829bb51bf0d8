#!/usr/bin/env bash
# Runs the tray on the bundled demo data (through the stand-in CLI) unless a real `quorvel` is
# installed. Extra arguments go to quorvel-tray.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
BUILD_DIR=${BUILD_DIR:-$root/build} "$root/scripts/build.sh"
build=${BUILD_DIR:-$root/build}

if [ -z "${QUORVEL_CLI:-}" ] && ! command -v quorvel >/dev/null 2>&1; then
  # A fresh copy of the demo home each run, so the presence files' ages start at zero.
  demo_home=$(mktemp -d /tmp/quorvel-demo-XXXXXX)
  trap 'rm -rf "$demo_home"' EXIT
  cp -R "$root/tools/demo/home/." "$demo_home/"
  export QUORVEL_HOME="$demo_home" QUORVEL_CLI="$build/standin/quorvel"
  export QUORVEL_STANDIN_DATA="$root/tools/demo"
  echo "demo: no quorvel installed; using the stand-in CLI on the bundled demo data" >&2
fi
"$build/quorvel-tray" "${@---selftest}"
