#!/usr/bin/env bash
# What the tray adds to one CLI run (spawn, wait, /proc scan, parse, write), and the self-test's
# peak memory on an 8 MiB report. Run from the project root after a build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine
command -v /usr/bin/time >/dev/null || apt-get install -y -qq time

home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
cp -R "$root/tools/demo/home/." "$home/"
export QUORVEL_HOME=$home QUORVEL_CLI=$build/standin/quorvel QUORVEL_STANDIN_DATA=$root/tools/demo

echo "## self-test vs the stand-in alone, demo report"
hyperfine -N --warmup 20 --runs 300 --style basic \
  "$build/standin/quorvel agents --json" "$build/quorvel-tray --selftest"

echo "## peak memory, 8 MiB report"
/usr/bin/python3 "$root/bench/make_big_report.py" > "$home/big.json"
ls -l "$home/big.json" | awk '{print "report bytes:", $5}'
QUORVEL_STANDIN_OUTPUT_FILE=$home/big.json /usr/bin/time -f "selftest max RSS: %M KiB" \
  "$build/quorvel-tray" --selftest > /dev/null 2> >(grep 'max RSS' >&2)
