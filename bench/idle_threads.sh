#!/usr/bin/env bash
# Wakeups per thread of the hidden tray and its WebKit processes: context switches over 10 s,
# from 14 s after start, joined by thread id. Private Xvfb display, session bus and runtime folder.
# Usage: bench/idle_threads.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ -z "${QUORVEL_IDLE_INNER:-}" ]; then
  runtime=$(mktemp -d /tmp/quorvel-runtime-XXXXXX); chmod 700 "$runtime"
  trap 'rm -rf "$runtime"' EXIT
  export XDG_RUNTIME_DIR=$runtime AT_SPI_BUS_ADDRESS=unix:path=/nonexistent QUORVEL_IDLE_INNER=1
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build" 2>&1 \
    | grep -v -e 'fd limit' -e 'a11y' -e '^$' || true
  exit 0
fi
home=$(mktemp -d); mkdir -p "$home/presence"
export QUORVEL_HOME=$home QUORVEL_CLI=$build/standin/quorvel QUORVEL_STANDIN_DATA=$root/tools/demo
"$build/quorvel-tray" >/dev/null 2>&1 & pid=$!
sleep 14
/usr/bin/python3 - "$pid" <<'PY'
import os, subprocess, sys, time
pid = int(sys.argv[1])
kids = subprocess.run(["ps", "--ppid", str(pid), "-o", "pid="], capture_output=True, text=True)
procs = [pid] + [int(k) for k in kids.stdout.split()]
def snap(p):
    counts = {}
    for t in os.listdir(f"/proc/{p}/task"):
        try:
            with open(f"/proc/{p}/task/{t}/status") as f:
                n = sum(int(l.split()[1]) for l in f if l.startswith(("voluntary_ctxt", "nonvoluntary_ctxt")))
            with open(f"/proc/{p}/task/{t}/comm") as f:
                counts[t] = (f.read().strip(), n)
        except OSError:
            pass
    return counts
before = {p: snap(p) for p in procs}
time.sleep(10)
for p in procs:
    with open(f"/proc/{p}/comm") as f:
        print(f"{p} {f.read().strip()}")
    for t, (name, n) in sorted(snap(p).items()):
        woken = n - before[p].get(t, (name, 0))[1]
        if woken:
            print(f"    thread {t} {name}: {woken / 10:.1f}/s" + ("" if t in before[p] else " (new)"))
PY
kill "$pid"; wait "$pid" || true
rm -rf "$home"
