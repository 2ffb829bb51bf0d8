#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need, on Debian 12 or 13 (the
# same names on both, except the hosts that only Debian 13 has), then the page-test tools of
# package.json through npm. Idempotent, non-interactive.
#   scripts/install-deps.sh            everything
#   scripts/install-deps.sh --system   Debian's packages only (scripts/suite-root.sh --deps makes a
#                                      root's packages with it, before any tree is copied in)
set -euo pipefail
system_only=false
[ "${1:-}" != "--system" ] || system_only=true

packages=(
  # build (python3 draws the hicolor icons and runs two checks of the unit tier, scdoc renders
  # the manual page)
  g++ cmake ninja-build pkg-config python3 scdoc
  libsimdjson-dev libmimalloc-dev
  # desktop shell: GTK 3, WebKitGTK 4.1, glib-compile-resources for the embedded page, and the
  # tray menu's D-Bus form
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev-bin libdbusmenu-glib-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev zlib1g-dev
  # the Debian package (scripts/package.sh: dpkg-shlibdeps, file)
  dpkg-dev file
)
packages+=(
  # window page tests: the real engine driven by WebKitWebDriver on Xvfb with a private bus
  xvfb xauth dbus webkit2gtk-driver
  # window page's accessibility tree read over AT-SPI: the accessibility bus and its Python client
  at-spi2-core python3-pyatspi
  # desktop shell tests: window state through the X server and a window manager, gdbus
  wmctrl libglib2.0-bin
  # tray icon tests in a real panel (xfce4-panel) and an XEmbed tray
  xfce4-panel xfwm4 trayer xdotool x11-utils imagemagick python3-gi gir1.2-gdkpixbuf-2.0 gir1.2-gtk-3.0
  # the tray under GNOME Shell with Debian's AppIndicator extension (run as a test user); gjs
  # runs the shell's notification service (org.gnome.Shell.Notifications), which Debian's
  # gnome-shell does not depend on: without it the shell shows no banner
  gnome-shell gnome-shell-extension-appindicator gjs
  # gdk-pixbuf's SVG loader, which the shell needs to draw SVG icons (the tray's symbolic ones): a
  # desktop has it (its icon themes recommend it), a root made without recommendations does not
  librsvg2-common
  # GNOME Shell on headless Wayland: screenshots through gnome-screenshot, whose bus name the
  # shell's screenshot service allows
  gnome-screenshot
  # desktop notifications: a real notification server and its control for their tests, and
  # dbus-monitor to read what the tray sends
  dunst dbus-bin
  # the Debian package's checks; Wayland tests on a headless Weston
  desktop-file-utils appstream lintian man-db weston
  # tests on real desktop hosts, as an unprivileged test user (util-linux's setpriv, passwd's
  # useradd): lxqt-panel with openbox on Xvfb; waybar on a headless sway, screenshots with grim
  passwd util-linux lxqt-panel openbox sway waybar grim
  # fuzzing (scripts/fuzz.sh): clang-14 cannot compile std::expected; 19 can, with libFuzzer
  clang-19 libclang-rt-19-dev
  # the other Debian release's root (scripts/suite-root.sh: its package, its tests, its CI job)
  debootstrap
)
# Plasma 6 is in Debian 13 only (Debian 12 has Plasma 5, which the suite does not try): kwin on
# Wayland, plasmashell with its desktop shell and system tray (plasma-desktop holds the shell's
# layout), Qt's Wayland platform for plasmashell. kded6's status-notifier watcher comes with
# plasma-workspace.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
if [ "$codename" = trixie ]; then
  packages+=(kwin-wayland plasma-workspace plasma-desktop qt6-wayland)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

# On a desktop's first boot the automatic updates hold apt's locks for minutes; failing at once
# then helps nobody. apt-get waits for dpkg's lock when told (DPkg::Lock::Timeout) but not for
# the package lists' lock that `update` takes, so that one is waited for here. -qq hides apt's
# own "Waiting for cache lock", hence the line on stderr.
lock_wait_s=600
lock_holder() {
  command -v lslocks >/dev/null || return 0
  lslocks -n -r -o COMMAND,PID,PATH 2>/dev/null | awk -v path="$1" '$3 == path {
    print $1 " (pid " $2 ")"; exit }'
}
say_if_locked() {
  local holder
  holder=$(lock_holder "$1")
  [ -z "$holder" ] || echo "install-deps: $holder holds $1; waiting up to ${lock_wait_s} s for it" >&2
}
apt_update() {
  local lists=/var/lib/apt/lists/lock waited=0
  say_if_locked "$lists"
  while [ -n "$(lock_holder "$lists")" ] && [ $waited -lt $lock_wait_s ]; do
    sleep 2
    waited=$((waited + 2))
  done
  $sudo apt-get -qq -o DPkg::Lock::Timeout=$lock_wait_s update
}
apt_install() {
  say_if_locked /var/lib/dpkg/lock-frontend
  $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=$lock_wait_s "$@"
}

if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  apt_install "${missing[@]}"
fi

# npm packages of package.json (the page's type checker), exactly as the lockfile pins them.
# Node.js and npm come from Debian only when the machine has no npm at all.
if ! command -v npm >/dev/null 2>&1; then
  apt_update
  apt_install nodejs npm
fi
$system_only && exit 0
root=$(cd "$(dirname "$0")/.." && pwd)
stamp="$root/node_modules/.installed-lock.json"
if ! cmp -s "$root/package-lock.json" "$stamp"; then
  (cd "$root" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$root/package-lock.json" "$stamp"
fi
