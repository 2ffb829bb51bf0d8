#!/usr/bin/env bash
# Builds this tree and runs every test in a root of another Debian release (scripts/in-suite.sh),
# as scripts/test.sh does here. Extra arguments go to ctest, e.g. -R page_ or -L desktop; a
# selection that matches nothing fails (--no-tests=error).
#   scripts/test-in.sh SUITE [ctest arguments]        e.g. trixie on Debian 12
# Must run as root (debootstrap, chroot). About 8 minutes once the root and its packages exist.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,6s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suite=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/in-suite.sh" "$suite" /bin/sh -c \
  'scripts/install-deps.sh && scripts/build.sh && exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --no-tests=error "$@"' \
  sh "$@"
