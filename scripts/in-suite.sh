#!/usr/bin/env bash
# Runs a command on this source tree inside a root of another Debian release.
#   scripts/in-suite.sh SUITE COMMAND ...
# The root is scripts/suite-root.sh's, in $QUORVEL_ROOTS/SUITE (default /var/tmp/quorvel-roots).
# The tree is copied in as it stands, committed or not (what git would track: no build folders,
# no node_modules), to /src/quorvel-tray, and COMMAND runs there; the root's own node_modules and
# build folder (/src/build) are kept between runs. Must run as root.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,7s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suite=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUORVEL_ROOTS:-/var/tmp/quorvel-roots}/$suite

"$root/scripts/suite-root.sh" "$suite" "$dir"
copy=$dir/src/quorvel-tray
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name node_modules -exec rm -rf {} +
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -C "$copy" -xf -
else
  tar -C "$root" --exclude='./build*' --exclude=./node_modules -cf - . | tar -C "$copy" -xf -
fi
exec "$root/scripts/suite-root.sh" "$suite" "$dir" /usr/bin/env BUILD_DIR=/src/build \
  /bin/sh -c 'cd /src/quorvel-tray && exec "$@"' sh "$@"
