"""The tray in Plasma 6's system tray (Debian 13; Debian 12 has Plasma 5 and skips this host):
kwin_wayland nested in Xvfb, plasmashell a Wayland client of it, kded6 serving the
StatusNotifierWatcher, all as the unprivileged test user with private buses; the tray a Wayland
client too. The icon, its tooltip and the menu's header telling the health, the menu on a right
click, the window on a left click, Quit from the menu, no GTK complaint; and the item registered
again after kded6 reloads its status-notifier module (the watcher keeps its bus name, so the tray
sees no owner change) and plasmashell comes back.

Screenshots with `import` on the Xvfb root window and pointer input with xdotool both reach into
kwin's nested window. With QUORVEL_SCREENSHOT_DIR=FOLDER set, the tray area with the icon is
saved as desktop-plasma.png there.
"""

import os
import sys
import time
import unittest

from gi.repository import Gio, GLib

from host_harness import (CREAM, WAIT_S, HostTest, changed_box, load, run, save_shot,
                          wait_until)

WIDTH, HEIGHT = 1280, 800
PANEL_ROWS = 60  # Plasma's default panel, at the bottom
WATCHER = "org.kde.StatusNotifierWatcher"
# kded6 serves the watcher only in a Plasma session, which it reads from these; the bus starts
# kded6, so they go into the bus's activation environment.
SESSION_ENV = {"KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": "6",
               "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland",
               "WAYLAND_DISPLAY": "wayland-0", "QT_QPA_PLATFORM": "wayland"}


def release():
    try:
        with open("/etc/os-release") as f:
            for line in f:
                if line.startswith("VERSION_CODENAME="):
                    return line.split("=", 1)[1].strip().strip('"')
    except OSError:
        pass
    return ""


def cream_box(pixbuf, top, bottom):
    """(x, y, w, h) of the tray icon's cream tile between rows top and bottom, or None. Plasma
    scales the image, which keeps the tile's flat inside at its colour; the panel is translucent
    over a warm wallpaper, so only colours within a few steps of the tile's count."""
    pixels, stride, n = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(pixbuf.get_width()):
            pixel = pixels[y * stride + x * n:y * stride + x * n + 3]
            if all(abs(c - want) <= 4 for c, want in zip(pixel, CREAM)):
                xs.append(x)
                ys.append(y)
    if len(xs) < 20:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


# Exit status of a program whose host is not in this release (CTest's SKIP_RETURN_CODE).
SKIPPED = 77
NOT_HERE = ("Plasma 6 is not in Debian 12 (it has Plasma 5.27, which this suite does not try)"
            if release() == "bookworm" else None)


@unittest.skipIf(NOT_HERE, NOT_HERE)
class Plasma(HostTest):

    def setUp(self):
        super().setUp()
        self.session.env.pop("GDK_BACKEND")  # the tray is a Wayland client of kwin
        self.session.env.update(SESSION_ENV)
        self.session.run_as_user(["dbus-update-activation-environment", *SESSION_ENV])
        self.shot_path = os.path.join(self.session.user_path("shots"), "screen.png")
        kwin = self.session.popen_as_user(
            ["kwin_wayland", "--x11-display", self.session.display, "--width", str(WIDTH),
             "--height", str(HEIGHT), "--no-lockscreen", "--socket", "wayland-0"],
            env_overrides={"QT_QPA_PLATFORM": None}, log="kwin")
        socket = os.path.join(self.session.runtime, "wayland-0")
        wait_until(lambda: os.path.exists(socket) or kwin.poll() is not None, "kwin's socket",
                   timeout=60)
        self.assertIsNone(kwin.poll(), "kwin_wayland ended:\n" + self.session.log_text("kwin"))
        self.plasmashell = self.start_plasmashell("plasmashell")

    def start_plasmashell(self, log):
        shell = self.session.popen_as_user(["plasmashell", "--no-respawn"], log=log)
        self.session.wait_for_name(
            WATCHER, timeout=90,
            what="kded6's statusnotifierwatcher module (started for plasmashell's system tray)")
        return shell

    def xdotool(self, *args):
        return run(["xdotool", *args], env={"DISPLAY": self.session.display}, check=False)

    def shot(self):
        run(["import", "-display", self.session.display, "-window", "root", self.shot_path])
        return load(self.shot_path)

    def icon_box(self, timeout=WAIT_S):
        """The icon's box on the panel, once it holds still (the panel slides in)."""
        previous = None

        def probe():
            nonlocal previous
            box = cream_box(self.shot(), HEIGHT - PANEL_ROWS, HEIGHT)
            steady, previous = box if box == previous else None, box
            return steady

        box = wait_until(probe, "the icon in Plasma's system tray", timeout=timeout)
        self.assertTrue(12 <= box[2] <= 40 and 12 <= box[3] <= 40, f"icon box {box}")
        return box

    def rest_pointer(self):
        self.xdotool("mousemove", str(WIDTH // 2), str(HEIGHT // 3))
        time.sleep(0.5)

    def appears(self, before, area, min_w, min_h, what):
        """Waits for something of at least min_w x min_h to show within `area` of the screen."""
        def probe():
            box = changed_box(before, self.shot(), area)
            return box if box and box[2] >= min_w and box[3] >= min_h else None
        return wait_until(probe, what)

    def registered_items(self):
        reply = self.session.bus().call_sync(
            WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
            GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), None,
            Gio.DBusCallFlags.NONE, WAIT_S * 1000)
        return reply.unpack()[0]

    def is_registered(self, item):
        owner = self.session.owner(item.service)
        return any(entry.split("/", 1)[0] in (item.service, owner)
                   for entry in self.registered_items())

    def test_icon_tooltip_menu_click_and_quit(self):
        tray = self.session.start_tray()
        item = self.wait_first_read(tray)
        self.rest_pointer()
        x, y, w, h = self.icon_box()
        centre = (str(x + w // 2), str(y + h // 2))
        save_shot(self.shot_path, "desktop-plasma.png", (x - 240, HEIGHT - PANEL_ROWS, 420,
                                                        PANEL_ROWS))
        above = (0, 0, WIDTH, HEIGHT - PANEL_ROWS)  # where the tooltip, menu and window show

        # Hovering shows Plasma's tooltip above the panel; it and the header tell the health.
        before = self.shot()
        self.xdotool("mousemove", *centre)
        tx, ty, tw, th = self.appears(before, (max(x - 400, 0), 0, min(800, WIDTH - max(x - 400, 0)),
                                               HEIGHT - PANEL_ROWS), 100, 20, "the tooltip")
        time.sleep(0.5)  # its fade-in
        self.shot()
        save_shot(self.shot_path, "tooltip-plasma.png", (tx - 8, ty - 8, tw + 16, HEIGHT - ty + 8))
        self.assertEqual(item.layout()[0]["label"], item.tooltip_text())

        # A right click opens the menu only.
        self.rest_pointer()
        before = self.shot()
        self.xdotool("mousemove", *centre, "click", "3")
        self.appears(before, above, 120, 100, "the menu")
        self.xdotool("key", "Escape")
        self.rest_pointer()
        wait_until(lambda: changed_box(before, self.shot(), above) is None, "the menu to close")

        # A left click activates the item: the window shows over the desktop.
        self.xdotool("mousemove", *centre, "click", "1")
        self.rest_pointer()
        self.appears(before, above, 300, 300, "the window after a left click")

        # "Quit Quorvel" is the menu's last entry.
        self.xdotool("mousemove", *centre, "click", "3")
        time.sleep(1)  # the menu's opening animation
        self.xdotool("key", "Up", "Return")
        self.assertEqual(tray.wait_exit(WAIT_S), 0, tray.stderr())
        self.assert_no_gtk_complaints(tray)

    def test_the_symbolic_icon_takes_the_panels_colours(self):
        os.makedirs(self.session.quorvel_home, exist_ok=True)
        with open(os.path.join(self.session.quorvel_home, "tray.json"), "w") as f:
            f.write('{"tray_icon": "symbolic"}')
        self.rest_pointer()
        tray_area = (WIDTH // 2, HEIGHT - PANEL_ROWS, WIDTH // 2 - 120, PANEL_ROWS)  # no clock
        previous = None

        def settled():
            nonlocal previous
            shot = self.shot()
            steady = previous is not None and changed_box(previous, shot, tray_area) is None
            previous = shot
            return steady and shot

        before = wait_until(settled, "the panel to settle")
        tray = self.session.start_tray()
        item = self.wait_first_read(tray)
        self.assertEqual(item.prop("IconName"), "quorvel-tray-green-symbolic")

        # Plasma draws the named icon in its text colour: no cream tile anywhere.
        def drawn():
            shot = self.shot()
            return cream_box(shot, HEIGHT - PANEL_ROWS, HEIGHT) is None and changed_box(
                before, shot, tray_area)

        x, y, w, h = wait_until(drawn, "the symbolic icon in Plasma's system tray")
        save_shot(self.shot_path, "desktop-plasma-symbolic.png",
                  (x - 160, HEIGHT - PANEL_ROWS, w + 320, PANEL_ROWS))
        self.assert_no_gtk_complaints(tray)

    # The reloaded watcher module lists no item and announces no host (dbus-monitor shows no
    # StatusNotifierHostRegistered): plasmashell's host name appearing is the only sign.
    def test_the_item_comes_back_after_the_watcher_module_reloads(self):
        tray = self.session.start_tray()
        item = self.wait_first_read(tray)
        wait_until(lambda: self.is_registered(item), "the item in the watcher's list")
        self.icon_box()

        # kded6 keeps its bus name throughout: the tray sees no owner change of the watcher.
        owner = self.session.owner(WATCHER)
        for method in ("unloadModule", "loadModule"):
            self.session.run_as_user(["gdbus", "call", "--session", "--dest", "org.kde.kded6",
                                      "--object-path", "/kded", "--method",
                                      f"org.kde.kded6.{method}", "statusnotifierwatcher"])
        wait_until(lambda: self.session.has_owner(WATCHER), "the watcher back")
        self.assertEqual(self.session.owner(WATCHER), owner)

        # plasmashell comes back (as after a crash or a log-in to the same kded6) and registers
        # as a host: the watcher must list the item again, and the icon show.
        self.plasmashell.terminate()
        self.plasmashell.wait(timeout=WAIT_S)
        self.plasmashell = self.start_plasmashell("plasmashell-again")
        wait_until(lambda: self.is_registered(item), "the item in the new watcher's list")
        self.rest_pointer()
        self.icon_box(timeout=60)
        self.assertIsNone(tray.process.poll())
        self.assert_no_gtk_complaints(tray)


if __name__ == "__main__":
    if NOT_HERE:
        print(f"skipped: {NOT_HERE}", file=sys.stderr)
        sys.exit(SKIPPED)
    unittest.main(verbosity=2)
