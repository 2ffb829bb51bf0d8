"""The tray under GNOME Shell (43 on Debian 12, 48 on Debian 13) with Debian's AppIndicator
extension, the most used host that reads StatusNotifierItems, the shell run as the unprivileged
test user (it refuses root) with private session and system buses
(tests/support/host_session.py), in both of its sessions:
- X11 (GnomeShellX11): the shell on a display of its own (Xvfb), the tray an X client;
- Wayland (GnomeShellWayland): the shell as a headless Wayland compositor with a virtual monitor,
  the tray's window a Wayland client; screenshots with gnome-screenshot (whose bus name the
  shell's screenshot service allows), the pointer through a Mutter remote-desktop session.

The icon must reach the top bar on every start, the menu's header must tell the health (the
extension shows no tooltips), a double click opens the window, Quit ends the tray without a GTK
complaint, turning the extension off and on again brings the icon back, and a fall to Red shows
the shell's banner, whose click opens the window.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, it also saves desktop-gnome.png (the top bar),
desktop-gnome-menu.png (the open menu) and notification-gnome.png (the banner) of X11 there, and
desktop-gnome-wayland.png (the top bar on Wayland).
"""

import os
import shutil
import sys
import time
import unittest

from gi.repository import Gio, GLib

from host_harness import (SHOTS, WAIT_S, HostTest, Item, item_service, load, run,  # noqa: E402
                          wait_until)
from host_session import TRAY_DATA, HostSession  # noqa: E402
from processes import tray_pids  # noqa: E402
from tray_harness import GREEN, RED  # noqa: E402

EXTENSION = "ubuntu-appindicators@ubuntu.com"
TOP_BAR = 32  # rows of the screen that the top bar takes
BANNERS = (320, TOP_BAR, 640, 160)  # where the shell's banners slide in
WIDTH, HEIGHT = 1280, 800
APP_ID = "dev.quorvel.Tray"
LOGIN = "--at-login"
LOGIN_VERDICT_S = 15  # how long a login start waits for a panel to show the icon
WATCHER = "org.kde.StatusNotifierWatcher"
STARTED = "GNOME Shell started at"  # the shell's log line when its start-up animation has ended


def icon_box(pixbuf):
    """(x, y, w, h) of the tray icon's cream tile in the right half of the top bar, or None.

    The shell scales the image, so the tile is matched by hue, not by exact colour: light and
    a little warm (the clock and the menus are white or grey). Of the columns with such pixels,
    the run with the most is the tile: the edges of white glyphs on the amber screen-sharing
    indicator pass for cream too."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    width = pixbuf.get_width()
    hits = {}
    for y in range(TOP_BAR):
        for x in range(width // 2, width):
            r, g, b = pixels[y * stride + x * n:y * stride + x * n + 3]
            if r >= 225 and 8 <= r - b <= 30 and g <= r:
                hits.setdefault(x, []).append(y)
    runs, run_ = [], []
    for x in sorted(hits):
        if run_ and x - run_[-1] > 3:
            runs.append(run_)
            run_ = []
        run_.append(x)
    if run_:
        runs.append(run_)
    best = max(runs, key=lambda xs: sum(len(hits[x]) for x in xs), default=[])
    if sum(len(hits[x]) for x in best) < 20:
        return None
    ys = [y for x in best for y in hits[x]]
    return best[0], min(ys), best[-1] - best[0] + 1, max(ys) - min(ys) + 1


def changed_box(before, after, area, least=200):
    """(x, y, w, h) of the pixels that differ between two screenshots within `area`, or None
    when fewer than `least` do."""
    pa, pb = before.get_pixels(), after.get_pixels()
    stride, n = before.get_rowstride(), before.get_n_channels()
    ax, ay, aw, ah = area
    xs, ys = [], []
    for y in range(ay, ay + ah):
        for x in range(ax, ax + aw):
            i = y * stride + x * n
            if pa[i:i + 3] != pb[i:i + 3]:
                xs.append(x)
                ys.append(y)
    if len(xs) < least:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def light_pixels(pixbuf, box):
    """How many pixels of the box are near white, as the top bar's symbolic icons are drawn."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    x0, y0, w, h = box
    return sum(min(pixels[y * stride + x * n:y * stride + x * n + 3]) >= 190
               for y in range(y0, y0 + h) for x in range(x0, x0 + w))


def sharing_indicator(pixbuf):
    """Whether the top bar shows the shell's amber screen-sharing indicator."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    amber = 0
    for y in range(TOP_BAR):
        for x in range(pixbuf.get_width() // 2, pixbuf.get_width()):
            r, g, b = pixels[y * stride + x * n:y * stride + x * n + 3]
            amber += r >= 150 and 100 <= g <= 160 and b <= 40
    return amber >= 200


class ShellCases:
    """The cases of both sessions, with one shell for the class (not a session per case, as
    HostTest's) and a fresh tray for each start. A session's class brings the shell
    (start_shell), screenshots (shot), the pointer (move, click) and the tray's shown windows
    (visible_windows)."""

    shot_name = None  # the top bar's picture for QUORVEL_SCREENSHOT_DIR

    @classmethod
    def setUpClass(cls):
        cls.session = HostSession(x11=cls.x11).__enter__()
        cls.addClassCleanup(cls.session.close)
        cls.session.run_as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                                 f"['{EXTENSION}']"])
        # The user's settings outlive a session: an earlier one may have turned the extension off.
        cls.session.run_as_user(["gsettings", "reset", "org.gnome.shell", "disabled-extensions"])
        cls.shot_path = os.path.join(cls.session.user_path("shots"), "screen.png")
        cls.shell = cls.start_shell()
        cls.session.wait_for_name(
            WATCHER, timeout=120,
            what="the AppIndicator extension's watcher (gnome-shell-extension-appindicator)")
        # Until its start-up animation ends the shell covers the screen with a pane that takes
        # every click, and the extension puts no item on the top bar. A key that hides the
        # overview before it is first laid out stops that animation for good: nothing is
        # pressed before the shell says it has started.
        wait_until(lambda: STARTED in cls.session.log_text("gnome-shell"),
                   "the shell's start-up (its log's \"GNOME Shell started at\")", timeout=120)
        cls.shell_ready()

    @classmethod
    def shell_ready(cls):
        """What a session sets up once the shell and its extensions run."""

    def setUp(self):
        self.addCleanup(self.print_logs_on_failure)
        self.addCleanup(self.save_screen_on_failure)
        # Each case's trays read their own copy of the Green report; a case may break it.
        self.data = os.path.join(self.session.user_path(self.id().rsplit(".", 1)[-1]), "data")
        shutil.copytree(TRAY_DATA, self.data)

    def icon(self):
        return icon_box(self.shot())

    def save_screen_on_failure(self):
        """The whole screen as the case left it, beside the other pictures: what the shell showed."""
        if not self.failed():
            return
        if SHOTS:
            self.save(f"failed-{type(self).__name__}-{self._testMethodName}.png")
        # And what the extension and its watcher said: which of them let the icon go.
        state = self.session.run_as_user(["gnome-extensions", "info", EXTENSION], check=False)
        print("----", state.stdout, state.stderr, sep="\n", file=sys.stderr)
        try:
            items = self.session.bus().call_sync(
                WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "GetAll",
                GLib.Variant("(s)", (WATCHER,)), None, Gio.DBusCallFlags.NONE, 5000).unpack()[0]
        except GLib.Error as error:
            items = error.message
        print(f"---- the watcher ({self.session.owner(WATCHER)}): {items}", file=sys.stderr)

    def steady_icon(self, what="the icon on the top bar"):
        """The icon's box once two shots in a row agree (the top bar's items slide)."""
        previous = None

        def probe():
            nonlocal previous
            box = self.icon()
            steady, previous = box if box == previous else None, box
            return steady

        return wait_until(probe, what)

    def still_shot(self, area, pause=lambda: time.sleep(0.5), least=1,
                   what="the top bar to hold still", timeout=WAIT_S):
        """A screenshot once the area holds still across a pause between two shots (fewer than
        `least` pixels differ): the shell fades its top bar in and slides its items."""
        previous = self.shot()

        def still():
            nonlocal previous
            pause()
            now = self.shot()
            settled = changed_box(previous, now, area, least=least) is None
            previous = now
            return settled and now

        return wait_until(still, what, timeout=timeout)

    def save(self, name, *crop):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.shot()
            run(["convert", self.shot_path, *crop, os.path.join(SHOTS, name)])

    def start_tray(self, args=()):
        # An icon left by an earlier tray (the extension lets it go a moment after the process)
        # must not count for this one, nor be clicked in its place.
        wait_until(lambda: self.icon() is None, "an empty top bar")
        tray = self.session.start_tray(args, env_overrides={"QUORVEL_STANDIN_DATA": self.data})
        self.addCleanup(tray.stop)
        item = Item(item_service(tray.pid))
        item.connection = self.session.bus()
        wait_until(lambda: self.session.has_owner(item.service), "the tray's item on the bus")
        return tray, item

    def quiet_banners(self):
        """Waits out the shell's own banners (it keeps a banner up while the user is idle, and
        queues the rest behind it): the pointer moves until the banners' place holds still for
        a while. Returns a screenshot of the quiet screen."""

        def pointer_moves():
            for step in range(10):
                self.move(200 + step * 20, 500)
                time.sleep(0.5)

        return self.still_shot(BANNERS, pointer_moves, least=200,
                               what="the shell's banners to go", timeout=90)

    def test_header_double_click_quit_and_recovery(self):
        tray, item = self.start_tray()
        x, y, w, h = self.steady_icon()
        if self.shot_name:
            left, right = self.top_bar_shown(x, w)
            self.save(self.shot_name, "-crop", f"{right - left}x{TOP_BAR}+{left}+0", "+repage",
                      "-filter", "point", "-resize", "200%")

        # The extension shows no tooltip: the header is where the health is read.
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.assertEqual(item.layout()[0]["label"], GREEN)

        centre = (x + w // 2, y + h // 2)
        # A double click activates the item: the window shows.
        self.assertEqual(self.visible_windows(tray), [])
        self.move(*centre)
        self.click(count=2)
        wait_until(lambda: self.visible_windows(tray), "the window after a double click")
        self.after_activation(tray, centre)

        # The extension goes and comes back (as when the user turns it off and on): the icon too.
        self.session.run_as_user(["gnome-extensions", "disable", EXTENSION])
        wait_until(lambda: self.icon() is None, "the icon to go with the extension")
        self.session.run_as_user(["gnome-extensions", "enable", EXTENSION])
        wait_until(self.icon, "the icon to come back", timeout=5)

        # Quit, chosen as the host sends it.
        try:
            item.click("Quit Quorvel")
        except GLib.Error:
            pass  # the reply may not make it out before the process ends
        self.assertEqual(tray.wait_exit(), 0)
        self.assert_no_gtk_complaints(tray)
        complaints = [line for line in tray.stderr().splitlines()
                      if "(dev.quorvel.Tray:" in line and ("CRITICAL" in line or "WARNING" in line)]
        self.assertEqual(complaints, [])

    def test_without_the_extension_a_start_by_hand_shows_the_window_a_login_start_a_banner(self):
        # GNOME as Debian installs it: no AppIndicator extension, so nothing shows the icon.
        self.session.run_as_user(["gnome-extensions", "disable", EXTENSION])
        self.addCleanup(self.session.run_as_user, ["gnome-extensions", "enable", EXTENSION])
        self.session.wait_for_name(
            "org.gnome.Shell.Notifications", timeout=60,
            what="GNOME Shell's notification service (org.gnome.Shell.Notifications, run by gjs)")
        tray, _ = self.start_tray()
        wait_until(lambda: self.visible_windows(tray), "the window of a start by hand")
        tray.process.terminate()
        self.assertEqual(tray.wait_exit(), 0)
        wait_until(lambda: not self.visible_windows(tray), "the window to go with its tray")

        before = self.quiet_banners()
        tray, _ = self.start_tray([LOGIN])
        banner = wait_until(lambda: changed_box(before, self.shot(), BANNERS),
                            "the banner of a login start", timeout=LOGIN_VERDICT_S + WAIT_S)
        self.assertEqual(self.visible_windows(tray), [], "a login start keeps the window hidden")
        x, y, w, h = banner
        if self.shot_name:
            self.save(self.shot_name.replace(".png", "-background.png"), "-crop",
                      f"{w + 40}x{h + 20}+{x - 20}+{y - 10}", "+repage")
        self.move(x + w // 2, y + h // 2)
        self.click()
        wait_until(lambda: self.visible_windows(tray), "the window after a click on the banner")
        self.assert_no_gtk_complaints(tray)

    def test_the_symbolic_icon_takes_the_top_bars_colours(self):
        config = os.path.join(self.session.quorvel_home, "tray.json")
        with open(config, "w") as f:
            f.write('{"tray_icon": "symbolic"}')
        self.addCleanup(os.remove, config)
        right = (WIDTH * 3 // 5, 0, WIDTH * 2 // 5, TOP_BAR)  # clear of the clock
        wait_until(lambda: self.icon() is None, "an empty top bar")
        before = self.still_shot(right)
        tray, item = self.start_tray()
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.assertEqual(item.prop("IconName"), "quorvel-tray-green-symbolic")

        previous = None

        def drawn():
            # The shell draws the named icon in its own light colour: no cream tile anywhere, and
            # the mark's strokes (more than an "image missing" placeholder has), held still.
            nonlocal previous
            shot = self.shot()
            box = changed_box(before, shot, right, least=40)
            # An icon's place, and the neighbours it pushed aside; not the whole bar restyled.
            if (icon_box(shot) is not None or box is None or box[2] > 4 * TOP_BAR
                    or light_pixels(shot, box) < 25):
                box = None
            steady, previous = box if box and box == previous else None, box
            return steady

        x, y, w, h = wait_until(drawn, "the symbolic icon on the top bar")
        if self.shot_name:
            self.save(self.shot_name.replace(".png", "-symbolic.png"), "-crop",
                      f"{min(WIDTH - x + 120, WIDTH)}x{TOP_BAR}+{max(x - 120, 0)}+0", "+repage",
                      "-filter", "point", "-resize", "200%")
        self.assert_no_gtk_complaints(tray)

    def after_activation(self, tray, centre):
        """What a session checks or saves once the window showed."""

    def top_bar_shown(self, x, w):
        """The columns of the top bar's picture: the icon and its neighbours."""
        return x + w - 280, x + w + 20

    def test_a_fall_to_red_shows_a_banner_that_opens_the_window(self):
        # The shell's banners come from a gjs program of its own, which the shell starts: without
        # it another notification server takes the tray's notification and no banner shows.
        self.session.wait_for_name(
            "org.gnome.Shell.Notifications", timeout=60,
            what="GNOME Shell's notification service (org.gnome.Shell.Notifications, run by gjs)")
        wait_until(lambda: self.session.owner("org.freedesktop.Notifications")
                   == self.session.owner("org.gnome.Shell.Notifications"),
                   "the shell's notification service to own org.freedesktop.Notifications")
        tray, item = self.start_tray()
        wait_until(self.icon, "the icon on the top bar")
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        before = self.quiet_banners()

        with open(os.path.join(self.data, "agents.json"), "w") as f:
            f.write("{ not json")
        item.click("Refresh")
        wait_until(lambda: item.tooltip_text() == RED, "the Red read")
        banner = wait_until(lambda: changed_box(before, self.shot(), BANNERS), "the banner")
        x, y, w, h = banner
        if self.x11:
            self.save("notification-gnome.png", "-crop", f"{w + 40}x{h + 20}+{x - 20}+{y - 10}",
                      "+repage")
        self.assertEqual(self.visible_windows(tray), [])
        self.move(x + w // 2, y + h // 2)
        self.click()
        wait_until(lambda: self.visible_windows(tray), "the window after a click on the banner")
        self.assert_no_gtk_complaints(tray)


class GnomeShellX11(ShellCases, HostTest):
    x11 = True
    shot_name = "desktop-gnome.png"

    @classmethod
    def start_shell(cls):
        return cls.session.popen_as_user(["gnome-shell", "--x11", "--replace", "--sm-disable"],
                                         log="gnome-shell")

    def shot(self):
        run(["import", "-display", self.session.env["DISPLAY"], "-window", "root", self.shot_path])
        return load(self.shot_path)

    def xdotool(self, *args):
        return run(["xdotool", *args], env={"DISPLAY": self.session.env["DISPLAY"]}, check=False)

    def move(self, x, y):
        self.xdotool("mousemove", str(x), str(y))

    def click(self, count=1):
        self.xdotool("click", "--repeat", str(count), "--delay", "80", "1")

    def visible_windows(self, tray):
        # The window (role "main"), not the XEmbed icon: when the extension drops the item a few
        # times in a row (its first reads race with its name tracking) that icon stands in, and
        # the extension shows it too.
        env = {"DISPLAY": self.session.env["DISPLAY"]}
        return [window for pid in tray_pids(tray.pid)
                for window in self.xdotool("search", "--onlyvisible", "--pid", str(pid)).stdout.split()
                if '"main"' in run(["xprop", "-id", window, "WM_WINDOW_ROLE"], env=env,
                                   check=False).stdout]

    def after_activation(self, tray, centre):
        if SHOTS:  # a single click opens the menu: its picture, the window closed again
            for window in self.visible_windows(tray):
                run(["wmctrl", "-i", "-c", window], env={"DISPLAY": self.session.env["DISPLAY"]})
            self.quiet_banners()
            self.move(*centre)
            self.click()
            time.sleep(1)  # the menu's opening animation
            self.save("desktop-gnome-menu.png", "-gravity", "NorthEast", "-crop", "560x260+0+0",
                      "+repage")
            self.xdotool("key", "Escape")

    def test_every_start_reaches_the_top_bar(self):
        for start in range(20):
            with self.subTest(start=start):
                tray, _ = self.start_tray()
                wait_until(self.icon, f"the icon on the top bar (start {start + 1})")
                tray.process.terminate()
                self.assertEqual(tray.wait_exit(), 0)


REMOTE = "org.gnome.Mutter.RemoteDesktop"
BTN_LEFT = 0x110
KEY_ESCAPE = 0xff1b
# A bus name on the allow-list of the shell's window list (org.gnome.Shell.Introspect), which
# the desktop portal reads: the test holds it to see which windows the shell shows.
PORTAL = "org.freedesktop.impl.portal.desktop.gnome"


class GnomeShellWayland(ShellCases, HostTest):
    """The shell as a headless Wayland compositor. Its remote-desktop session gives the only
    pointer: relative motion from the bottom-right corner (the top-left one opens the overview),
    and while it runs a screen-sharing indicator takes a place on the top bar."""

    x11 = False
    shot_name = "desktop-gnome-wayland.png"

    @classmethod
    def start_shell(cls):
        shell = cls.session.popen_as_user(
            ["gnome-shell", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
             f"{WIDTH}x{HEIGHT}"], env_overrides={"XDG_SESSION_TYPE": "wayland"},
            log="gnome-shell")
        runtime = cls.session.runtime
        wait_until(lambda: shell.poll() is None and os.path.exists(runtime + "/wayland-0")
                   or shell.poll() is not None, "the shell's Wayland socket", timeout=60)
        if shell.poll() is not None:
            raise AssertionError("gnome-shell ended:\n" + cls.session.log_text("gnome-shell"))
        # The tray and gnome-screenshot are Wayland clients of the shell.
        cls.session.env.update(WAYLAND_DISPLAY="wayland-0", XDG_SESSION_TYPE="wayland")
        return shell

    @classmethod
    def shell_ready(cls):
        # A remote-desktop session started before the shell's own code runs gets no indicator,
        # and the indicator moves the icons: the session starts once the extensions run.
        cls.session.wait_for_name(REMOTE, timeout=60, what="Mutter's remote desktop service")
        cls.connection = cls.session.bus()
        cls.remote = cls.call(REMOTE, "/org/gnome/Mutter/RemoteDesktop", REMOTE,
                              "CreateSession")[0]
        cls.call(REMOTE, cls.remote, REMOTE + ".Session", "Start")
        cls.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "RequestName", GLib.Variant("(su)", (PORTAL, 0)))
        # The shell starts in the overview; Escape leaves it for the empty desktop (the start-up
        # animation has ended: see setUpClass).
        cls.key(KEY_ESCAPE)
        # The indicator comes a moment after the session, and moves the top bar's icons.
        wait_until(lambda: sharing_indicator(cls.shot()), "the screen-sharing indicator")

    def top_bar_shown(self, x, w):
        return x - 240, WIDTH  # the indicator and the system menu too

    @classmethod
    def call(cls, name, path, interface, method, args=None):
        reply = cls.connection.call_sync(name, path, interface, method, args, None,
                                         Gio.DBusCallFlags.NONE, 30000)
        return reply.unpack() if reply else None

    @classmethod
    def pointer(cls, method, *args):
        signature = {"NotifyPointerMotionRelative": "(dd)", "NotifyPointerButton": "(ib)",
                     "NotifyKeyboardKeysym": "(ub)"}[method]
        cls.call(REMOTE, cls.remote, REMOTE + ".Session", method, GLib.Variant(signature, args))

    @classmethod
    def key(cls, keysym):
        cls.pointer("NotifyKeyboardKeysym", keysym, True)
        cls.pointer("NotifyKeyboardKeysym", keysym, False)

    @classmethod
    def shot(cls):
        cls.session.run_as_user(["gnome-screenshot", "-f", cls.shot_path])
        return load(cls.shot_path)

    def move(self, x, y):
        # Past the bottom-right corner (the pointer stops at the edge), then to the point.
        self.pointer("NotifyPointerMotionRelative", float(WIDTH * 4), float(HEIGHT * 4))
        self.pointer("NotifyPointerMotionRelative", float(x - WIDTH + 1), float(y - HEIGHT + 1))

    def click(self, count=1):
        for _ in range(count):
            self.pointer("NotifyPointerButton", BTN_LEFT, True)
            self.pointer("NotifyPointerButton", BTN_LEFT, False)
            time.sleep(0.08)

    def visible_windows(self, tray):
        """The tray's windows that the shell shows (a hidden GTK window has no surface there)."""
        windows = self.call("org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                            "org.gnome.Shell.Introspect", "GetWindows")[0]
        return [window for window, props in windows.items()
                if props.get("wm-class") == APP_ID and not props.get("is-hidden")]


if __name__ == "__main__":
    unittest.main()
