#!/usr/bin/env bash
# This tree in a clean root of a Debian release: a root that holds Debian's minimal system and the
# packages of scripts/install-deps.sh, put there by that script alone (scripts/suite-root.sh --deps),
# so nothing installed by hand on this machine can stand in for a missing install step.
#   scripts/root.sh SUITE run COMMAND ...   COMMAND on a copy of this tree in SUITE's root
#   scripts/root.sh SUITE test [ARGS ...]   install, build and every test there (ARGS go to ctest,
#                                           e.g. -R page_ or -L desktop)
#   scripts/root.sh SUITE package           the package built there, copied into <build>/package/
#                                           beside this machine's own; prints its path last
#   scripts/root.sh SUITE check             CI's job for a release: the README's test command with
#                                           warnings as errors, the package, then the package
#                                           installed with apt-get in a fresh bare root and run
# SUITE: bookworm (Debian 12) or trixie (Debian 13). The tree is copied in as it stands, committed
# or not (what git would track), to /src/quorvel-tray; the root's node_modules and build folder
# (/src/build) are kept between runs. Roots live in $QUORVEL_ROOTS (default /var/tmp/quorvel-roots).
# Must run as root.
set -euo pipefail
usage() { sed -n '2,16s/^# \{0,1\}//p' "$0" >&2; exit 2; }
[ $# -ge 2 ] || usage
suite=$1 action=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
roots=${QUORVEL_ROOTS:-/var/tmp/quorvel-roots}
dir=$roots/$suite
out=${BUILD_DIR:-$root/build}/package
step() { echo "== $suite: $*" >&2; }

# COMMAND ... on a fresh copy of the tree in the build root.
in_root() {
  "$root/scripts/suite-root.sh" --deps "$suite" "$dir"
  local copy=$dir/src/quorvel-tray
  mkdir -p "$copy"
  find "$copy" -mindepth 1 -maxdepth 1 ! -name node_modules -exec rm -rf {} +
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
       while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
       tar --null -T - -cf -) | tar -C "$copy" -xf -
  else
    tar -C "$root" --exclude='./build*' --exclude=./node_modules -cf - . | tar -C "$copy" -xf -
  fi
  "$root/scripts/suite-root.sh" --deps "$suite" "$dir" /usr/bin/env BUILD_DIR=/src/build \
    /bin/sh -c 'cd /src/quorvel-tray && exec "$@"' sh "$@"
}

# The package made in the root (its path inside the root on stdout's last line) into $out.
take_package() {
  local inside
  inside=$(tail -n 1)
  if [ -z "$inside" ] || [ ! -f "$dir$inside" ]; then echo "root: no package came out" >&2; return 1; fi
  mkdir -p "$out"
  cp "$dir$inside" "$out/"
  echo "$out/$(basename "$inside")"
}

# Installs the package with apt-get in a fresh bare root, as a user would, and runs it there:
# --version, --selftest on the stand-in's demo data, and the tray for 8 s on Xvfb with a private
# session bus, failing on any CRITICAL or WARNING line.
install_and_run() {
  local deb=$1 clean=$roots/$suite-install
  step "the package installed in a clean root"
  "$root/scripts/suite-root.sh" --fresh "$suite" "$clean"
  mkdir -p "$clean/opt/check"
  cp "$deb" "$clean/opt/check/"
  # The stand-in CLI and its demo data, so the self-test and the tray have something to read.
  cp "$dir/src/build/standin/quorvel" "$clean/opt/check/quorvel"
  cp -R "$root/tools/demo" "$clean/opt/check/demo"
  # shellcheck disable=SC2016 # expanded inside the root
  "$root/scripts/suite-root.sh" "$suite" "$clean" /bin/bash -c '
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
  ' check "$(basename "$deb")"
}

case $action in
  run)
    [ $# -ge 1 ] || usage
    in_root "$@" ;;
  test)
    # shellcheck disable=SC2016 # expanded inside the root
    in_root /bin/sh -c 'scripts/install-deps.sh && scripts/build.sh &&
      exec ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --no-tests=error "$@"' \
      sh "$@" ;;
  package)
    [ $# -eq 0 ] || usage
    in_root scripts/package.sh | take_package ;;
  check)
    [ $# -eq 0 ] || usage
    step "every test (scripts/test.sh, warnings as errors), then the package"
    # The package test (tier package) runs on the build tree; the package for the clean root is
    # made after every test passed.
    # shellcheck disable=SC2016 # expanded inside the root
    deb=$(in_root /bin/sh -c 'scripts/test.sh -DQUORVEL_WERROR=ON >&2 &&
      scripts/package.sh --no-build' | take_package)
    install_and_run "$deb"
    step "passed: $(basename "$deb")" ;;
  *) usage ;;
esac
