#!/usr/bin/env bash
# Builds the Debian package of another Debian release in a clean root of that release
# (scripts/in-suite.sh), so that Depends names that release's libraries, and copies it into
# <build>/package/ (default build/) beside this machine's own. Prints its path as the last line.
#   scripts/package-in.sh SUITE        e.g. trixie on Debian 12, bookworm on Debian 13
# Must run as root (debootstrap, chroot).
set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,6s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suite=$1
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUORVEL_ROOTS:-/var/tmp/quorvel-roots}/$suite
inside=$("$root/scripts/in-suite.sh" "$suite" scripts/package.sh | tail -n 1)
out=${BUILD_DIR:-$root/build}/package
mkdir -p "$out"
cp "$dir$inside" "$out/"
echo "$out/$(basename "$inside")"
