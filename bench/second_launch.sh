#!/usr/bin/env bash
# A second launch while the tray runs, from exec to exit (it hands over and the first tray shows
# its window), for two builds side by side in one run, on a private Xvfb display and session bus
# with the demo data. Also the same without a session bus (the lock-file guard), for the second
# build. Usage, from the project root:
#   bench/second_launch.sh BEFORE_BUILD [AFTER_BUILD]   (AFTER_BUILD defaults to build/; RUNS=60)
# A build folder holds quorvel-tray and its modules; the stand-in comes from AFTER_BUILD.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
before=$(cd "$1" && pwd)
after=$(cd "${2:-$root/build}" && pwd)
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine
runtime=$(mktemp -d /tmp/quorvel-runtime-XXXXXX)
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime" AT_SPI_BUS_ADDRESS=unix:path=/nonexistent GDK_BACKEND=x11 \
  NO_AT_BRIDGE=1 ROOT="$root" BEFORE="$before" AFTER="$after" RUNS="${RUNS:-60}"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" dbus-run-session -- bash -euo pipefail -c '
  home=$(mktemp -d); trap "rm -rf \"$home\"" EXIT
  cp -R "$ROOT/tools/demo/home/." "$home/"
  export QUORVEL_HOME=$home QUORVEL_CLI=$AFTER/standin/quorvel QUORVEL_STANDIN_DATA=$ROOT/tools/demo
  measure() {  # label, build, then extra environment for both processes
    local label=$1 build=$2; shift 2
    env "$@" "$build/quorvel-tray" 2>/dev/null &
    local tray=$!
    sleep 4  # the tray is up, its page loaded and read
    env "$@" hyperfine -N --warmup 3 --runs "$RUNS" --export-json "$home/$label.json" \
      --style none "$build/quorvel-tray" >/dev/null 2>&1
    kill "$tray"; wait "$tray" || true
    /usr/bin/python3 -c "import json, statistics, sys
times = json.load(open(sys.argv[1]))[\"results\"][0][\"times\"]
print(f\"{sys.argv[2]:<28} median {statistics.median(times) * 1000:6.1f} ms  min {min(times) * 1000:6.1f}  max {max(times) * 1000:6.1f}\")" \
      "$home/$label.json" "$label"
  }
  for round in 1 2; do
    measure "before, session bus" "$BEFORE"
    measure "after, session bus" "$AFTER"
  done
  measure "after, no bus (lock file)" "$AFTER" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
' 2>&1 | grep -v -e "Failed to set fd limit" -e "a11y bus" -e "^$" || true
