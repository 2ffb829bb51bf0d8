#!/usr/bin/env bash
# CI's job for another Debian release: in a root of that release (scripts/in-suite.sh), install
# the build dependencies, build with warnings as errors, run the headless tiers (unit,
# integration, presence) and build the package; then install the package with apt-get in a clean
# root of the same release and run it there: --version, --selftest on the demo data, and the tray
# for a few seconds on Xvfb with a private session bus, failing on any CRITICAL or WARNING line.
#   scripts/check-in.sh SUITE        e.g. trixie on Debian 12
# The package is left in <build>/package/ (default build/). Must run as root.
set -euo pipefail
[ $# -eq 1 ] || { sed -n '2,8s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suite=$1
root=$(cd "$(dirname "$0")/.." && pwd)
roots=${QUORVEL_ROOTS:-/var/tmp/quorvel-roots}
build_root=$roots/$suite
clean_root=$roots/$suite-install
step() { echo "== $suite: $*" >&2; }

step "dependencies, build, headless tests, package"
# --no-tests=error: a renamed label must not leave a tier that runs nothing.
inside=$("$root/scripts/in-suite.sh" "$suite" /bin/sh -c '
  set -e
  scripts/install-deps.sh --headless >&2
  scripts/build.sh -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_BENCH=OFF >&2
  for tier in unit integration presence; do
    echo "== tier $tier" >&2
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" -L "^$tier\$" \
      --no-tests=error >&2
  done
  scripts/package.sh --no-build' | tail -n 1)
deb=$(basename "$inside")
mkdir -p "${BUILD_DIR:-$root/build}/package"
cp "$build_root$inside" "${BUILD_DIR:-$root/build}/package/"

step "the package in a clean root"
"$root/scripts/suite-root.sh" --fresh "$suite" "$clean_root"
mkdir -p "$clean_root/opt/check"
cp "$build_root$inside" "$clean_root/opt/check/"
# The stand-in CLI and its demo data, so the self-test and the tray have something to read.
cp "$build_root/src/build/standin/quorvel" "$clean_root/opt/check/quorvel"
cp -R "$root/tools/demo" "$clean_root/opt/check/demo"
"$root/scripts/suite-root.sh" "$suite" "$clean_root" /bin/bash -c '
  set -euo pipefail
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # What a user installs, plus what a desktop session gives the tray: here a virtual display, a
  # session bus and the accessibility bus (without one GTK warns that it cannot reach it).
  apt-get install -y -qq --no-install-recommends "/opt/check/$1" xvfb xauth dbus at-spi2-core \
    >/dev/null
  dpkg-query -W -f "installed: \${Package} \${Version}\n" quorvel-tray >&2
  version=$(dpkg-query -W -f "\${Version}" quorvel-tray)
  got=$(quorvel-tray --version)
  [ "$got" = "quorvel-tray ${version%%~*}" ] || { echo "--version said: $got" >&2; exit 1; }
  home=$(mktemp -d)
  cp -R /opt/check/demo/home/. "$home/"
  export HOME=$home QUORVEL_HOME=$home QUORVEL_CLI=/opt/check/quorvel
  export QUORVEL_STANDIN_DATA=/opt/check/demo
  quorvel-tray --selftest >/dev/null 2>"$home/selftest.err" || {
    cat "$home/selftest.err" >&2; exit 1; }
  grep -q "^selftest: health=Yellow " "$home/selftest.err" || {
    cat "$home/selftest.err" >&2; exit 1; }
  echo "--version and --selftest: fine" >&2
  export XDG_RUNTIME_DIR=$(mktemp -d) GDK_BACKEND=x11
  chmod 700 "$XDG_RUNTIME_DIR"
  # Still running after the seconds given (124), then ended by SIGTERM.
  set +e
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
    timeout -s TERM 8 quorvel-tray 2>"$home/tray.err"
  status=$?
  set -e
  cat "$home/tray.err" >&2
  [ "$status" = 124 ] || { echo "the tray ended with $status before its 8 s" >&2; exit 1; }
  if grep -E "CRITICAL|WARNING" "$home/tray.err" >/dev/null; then
    echo "the tray wrote a CRITICAL or WARNING line" >&2; exit 1
  fi
  echo "the tray ran 8 s on Xvfb with a private bus: fine" >&2
' check "$deb"
step "passed: $deb"
