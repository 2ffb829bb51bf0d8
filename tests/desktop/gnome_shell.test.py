"""The tray under GNOME Shell 43 with Debian's AppIndicator extension, the most used host that
reads StatusNotifierItems: X11 on a display of its own, the shell run as the unprivileged test
user (it refuses root) with private session and system buses (tests/support/host_session.py).

The icon must reach the top bar on every start, the menu's header must tell the health (the
extension shows no tooltips), a double click opens the window, Quit ends the tray, turning the
extension off and on again brings the icon back, and a fall to Red shows the shell's banner,
whose click opens the window.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, it also saves desktop-gnome.png (the top bar),
desktop-gnome-menu.png (the open menu) and notification-gnome.png (the banner) there.
"""

import os
import shutil
import time
import unittest

from gi.repository import GLib

from host_harness import SHOTS, HostTest, Item, item_service, load, run, wait_until  # noqa: E402
from host_session import TRAY_DATA, HostSession  # noqa: E402
from processes import tray_pids  # noqa: E402
from tray_harness import GREEN, RED  # noqa: E402

EXTENSION = "ubuntu-appindicators@ubuntu.com"
TOP_BAR = 32  # rows of the screen that the top bar takes
BANNERS = (320, TOP_BAR, 640, 160)  # where the shell's banners slide in


def icon_box(pixbuf):
    """(x, y, w, h) of the tray icon's cream tile in the right half of the top bar, or None.

    The shell scales the image, so the tile is matched by hue, not by exact colour: light and
    a little warm (the clock and the menus are white or grey)."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    width = pixbuf.get_width()
    xs, ys = [], []
    for y in range(TOP_BAR):
        for x in range(width // 2, width):
            r, g, b = pixels[y * stride + x * n:y * stride + x * n + 3]
            if r >= 225 and 8 <= r - b <= 30 and g <= r:
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def changed_box(before, after, area):
    """(x, y, w, h) of the pixels that differ between two screenshots within `area`, or None."""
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
    if len(xs) < 200:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


class GnomeShell(HostTest):
    """One shell for the class (not a session per case, as HostTest's): a fresh tray for each
    start."""

    @classmethod
    def setUpClass(cls):
        cls.session = HostSession(x11=True).__enter__()
        cls.addClassCleanup(cls.session.close)
        cls.session.run_as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                                 f"['{EXTENSION}']"])
        cls.shell = cls.session.popen_as_user(["gnome-shell", "--x11", "--replace",
                                               "--sm-disable"], log="gnome-shell")
        cls.session.wait_for_name(
            "org.kde.StatusNotifierWatcher", timeout=120,
            what="the AppIndicator extension's watcher (gnome-shell-extension-appindicator)")
        cls.shot_path = os.path.join(cls.session.user_path("shots"), "screen.png")

    def setUp(self):
        self.addCleanup(self.print_logs_on_failure)
        # Each case's trays read their own copy of the Green report; a case may break it.
        self.data = os.path.join(self.session.user_path(self.id().rsplit(".", 1)[-1]), "data")
        shutil.copytree(TRAY_DATA, self.data)

    def shot(self):
        run(["import", "-display", self.session.env["DISPLAY"], "-window", "root", self.shot_path])
        return load(self.shot_path)

    def icon(self):
        return icon_box(self.shot())

    def xdotool(self, *args):
        return run(["xdotool", *args], env={"DISPLAY": self.session.env["DISPLAY"]}, check=False)

    def visible_windows(self, tray):
        return [window for pid in tray_pids(tray.pid)
                for window in self.xdotool("search", "--onlyvisible", "--pid", str(pid)).stdout.split()]

    def save(self, name, *crop):
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            self.shot()
            run(["convert", self.shot_path, *crop, os.path.join(SHOTS, name)])

    def start_tray(self):
        # An icon left by an earlier tray (the extension lets it go a moment after the process)
        # must not count for this one, nor be clicked in its place.
        wait_until(lambda: self.icon() is None, "an empty top bar")
        tray = self.session.start_tray(env_overrides={"QUORVEL_STANDIN_DATA": self.data})
        self.addCleanup(tray.stop)
        item = Item(item_service(tray.pid))
        item.connection = self.session.bus()
        wait_until(lambda: self.session.has_owner(item.service), "the tray's item on the bus")
        return tray, item

    def quiet_banners(self):
        """Waits out the shell's own banners (it keeps a banner up while the user is idle, and
        queues the rest behind it): the pointer moves until the banners' place holds still for
        a while. Returns a screenshot of the quiet screen."""
        previous = self.shot()

        def still():
            nonlocal previous
            for step in range(10):
                self.xdotool("mousemove", str(200 + step * 20), "500")
                time.sleep(0.5)
            now = self.shot()
            settled = changed_box(previous, now, BANNERS) is None
            previous = now
            return settled and now

        return wait_until(still, "the shell's banners to go", timeout=90)

    def test_every_start_reaches_the_top_bar(self):
        for start in range(20):
            with self.subTest(start=start):
                tray, _ = self.start_tray()
                wait_until(self.icon, f"the icon on the top bar (start {start + 1})")
                tray.process.terminate()
                self.assertEqual(tray.wait_exit(), 0)

    def test_header_double_click_quit_and_recovery(self):
        tray, item = self.start_tray()
        x, y, w, h = wait_until(self.icon, "the icon on the top bar")
        self.save("desktop-gnome.png", "-crop", f"300x{TOP_BAR}+{x + w - 280}+0", "+repage",
                  "-filter", "point", "-resize", "200%")

        # The extension shows no tooltip: the header is where the health is read.
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read")
        self.assertEqual(item.layout()[0]["label"], GREEN)

        centre = [str(x + w // 2), str(y + h // 2)]
        # A double click activates the item: the window shows.
        self.assertEqual(self.visible_windows(tray), [])
        self.xdotool("mousemove", *centre, "click", "--repeat", "2", "--delay", "80", "1")
        wait_until(lambda: self.visible_windows(tray), "the window after a double click")

        if SHOTS:  # a single click opens the menu: its picture, the window closed again
            for window in self.visible_windows(tray):
                run(["wmctrl", "-i", "-c", window], env={"DISPLAY": self.session.env["DISPLAY"]})
            self.quiet_banners()
            self.xdotool("mousemove", *centre, "click", "1")
            time.sleep(1)  # the menu's opening animation
            self.save("desktop-gnome-menu.png", "-gravity", "NorthEast", "-crop", "560x260+0+0",
                      "+repage")
            self.xdotool("key", "Escape")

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
        complaints = [line for line in tray.stderr().splitlines()
                      if "(dev.quorvel.Tray:" in line and ("CRITICAL" in line or "WARNING" in line)]
        self.assertEqual(complaints, [])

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
        self.save("notification-gnome.png", "-crop", f"{w + 40}x{h + 20}+{x - 20}+{y - 10}",
                  "+repage")
        self.assertEqual(self.visible_windows(tray), [])
        self.xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", "1")
        wait_until(lambda: self.visible_windows(tray), "the window after a click on the banner")


if __name__ == "__main__":
    unittest.main()
