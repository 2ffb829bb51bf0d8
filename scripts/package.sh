#!/usr/bin/env bash
# Builds the Debian package of the release this machine runs from the build folder (default
# build/) with CPack, into <build>/package/, and prints the package's path as the last line.
# `--no-build` packages the build folder as it stands. The other release's: scripts/root.sh SUITE package.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${1:-}" != "--no-build" ]; then
  "$root/scripts/install-deps.sh" >&2
  BUILD_DIR=$build "$root/scripts/build.sh" >&2
fi
# CPack works in a folder of its own; the package folder keeps the other releases' packages
# (scripts/root.sh SUITE package puts them there), which the version in the file name tells apart.
work=$build/cpack
rm -rf "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >&2
deb=$(find "$work" -maxdepth 1 -name 'quorvel-tray_*.deb' -print -quit)
[ -n "$deb" ] || { echo "package: CPack made no .deb in $work" >&2; exit 1; }
out=$build/package
mkdir -p "$out"
mv -f "$deb" "$out/"
echo "$out/$(basename "$deb")"
