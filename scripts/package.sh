#!/usr/bin/env bash
# Builds the Debian package from the build folder (default build/) with CPack and prints the
# package's path as the last line. `--no-build` packages the build folder as it stands.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [ "${1:-}" != "--no-build" ]; then
  "$root/scripts/install-deps.sh" >&2
  BUILD_DIR=$build "$root/scripts/build.sh" >&2
fi
out=$build/package
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >&2
deb=$(find "$out" -maxdepth 1 -name 'quorvel-tray_*.deb' -print -quit)
[ -n "$deb" ] || { echo "package: CPack made no .deb in $out" >&2; exit 1; }
echo "$deb"
