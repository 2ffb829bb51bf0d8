#!/usr/bin/env bash
# A clean root of a Debian release, and a command run inside it.
#   scripts/suite-root.sh [--fresh] [--deps] SUITE DIR [COMMAND ...]
# Makes DIR a minimal root of SUITE (debootstrap --variant=minbase from Debian's archive) unless it
# already holds a complete one of that suite (--fresh makes it anew). --deps: the root also holds
# every package of scripts/install-deps.sh, installed by that script alone; such a root is kept
# only while the script is unchanged and nothing else has installed or removed a package there,
# otherwise it is made anew. With a COMMAND, runs it in the root as root, with /proc, /sys, /dev,
# /dev/pts and /dev/shm bound in for its duration only, and with none of the caller's environment.
# Must run as root. Runs on one root are serialised.
set -euo pipefail
fresh=0 deps=0
while [ $# -gt 0 ]; do
  case $1 in
    --fresh) fresh=1; shift ;;
    --deps) deps=1; shift ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || { sed -n '2,10s/^# \{0,1\}//p' "$0" >&2; exit 2; }
suite=$1
dir=$(realpath -m "$2")
shift 2
[ "$(id -u)" -eq 0 ] || { echo "suite-root: run as root (debootstrap, chroot and mounts)" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
# No mirror named: debootstrap's own default serves, and DEBIAN_MIRROR picks another.
mirror=(${DEBIAN_MIRROR:+"$DEBIAN_MIRROR"})
stamp=$dir/.quorvel-suite-root
# What the root must have been made from: the suite, and for --deps the script's content. The
# stamp adds the package database as install-deps.sh left it, so a package installed by anything
# else shows.
want=$suite
[ "$deps" = 0 ] || want="$suite deps $(sha256sum < "$here/install-deps.sh" | cut -d' ' -f1)"
packages_now() { sha256sum < "$dir/var/lib/dpkg/status" | cut -d' ' -f1; }
stamp_holds() {
  local line
  line=$(cat "$stamp" 2>/dev/null) || return 1
  if [ "$deps" = 0 ]; then
    [ "${line%% *}" = "$suite" ]
  else
    [ "$line" = "$want $(packages_now)" ]
  fi
}

mkdir -p "$(dirname "$dir")"
exec 9>"$dir.lock"
flock 9

mounted() { findmnt -rn -o TARGET | grep -qxF "$1"; }
unmount_all() {
  local m
  for m in dev/shm dev/pts dev sys proc; do
    if mounted "$dir/$m"; then umount "$dir/$m" 2>/dev/null || umount -l "$dir/$m"; fi
  done
}
# A run that was killed may have left its mounts: never delete through them.
unmount_all

if [ "$fresh" = 1 ] || ! stamp_holds; then
  if [ -e "$stamp" ] && [ "$fresh" = 0 ]; then
    echo "suite-root: $dir is not a root of \"$want\" as install-deps.sh made it" >&2
  fi
  rm -rf --one-file-system "$dir"
  echo "suite-root: creating a $suite root in $dir" >&2
  command -v debootstrap >/dev/null || {
    echo "suite-root: debootstrap missing (apt-get install debootstrap)" >&2; exit 2; }
  # The packages are kept beside the root, so making it anew downloads nothing twice.
  mkdir -p "$dir.debs"
  debootstrap --variant=minbase --include=ca-certificates --cache-dir="$dir.debs" \
    "$suite" "$dir" "${mirror[@]}" >&2
  # No service starts inside the root when a package is installed; and dpkg does not sync each
  # file to disk: a root lost in a crash is made anew, and syncing made installs several times
  # slower.
  printf '#!/bin/sh\nexit 101\n' > "$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  echo force-unsafe-io > "$dir/etc/dpkg/dpkg.cfg.d/quorvel-unsafe-io"
  echo "$suite" > "$stamp"
fi

# The host's own trust: certificates it added locally (a proxy's, a company's) are what npm and
# apt need to reach their registries from inside the root too.
if compgen -G "/usr/local/share/ca-certificates/*" >/dev/null; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp -a /usr/local/share/ca-certificates/. "$dir/usr/local/share/ca-certificates/"
  chroot "$dir" update-ca-certificates >/dev/null 2>&1
fi
cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true

in_root() {
  trap unmount_all EXIT
  trap 'exit 130' INT TERM HUP  # through the EXIT trap, so an interrupted run leaves no mount
  mount -t proc proc "$dir/proc"
  mount --bind /sys "$dir/sys"
  mount --bind /dev "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount --bind /dev/shm "$dir/dev/shm"
  local status=0
  chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@" || status=$?
  unmount_all
  trap - EXIT INT TERM HUP
  return $status
}

if [ "$deps" = 1 ] && ! stamp_holds; then
  echo "suite-root: installing scripts/install-deps.sh's packages into $dir" >&2
  mkdir -p "$dir/opt/quorvel-deps"
  cp "$here/install-deps.sh" "$dir/opt/quorvel-deps/"
  in_root /opt/quorvel-deps/install-deps.sh --system
  echo "$want $(packages_now)" > "$stamp"
fi

[ $# -gt 0 ] || exit 0
in_root "$@"
