"""The tray in a real desktop panel: xfce4-panel's status tray on the test's display and bus shows
the item, its tooltip and its menu with the Scope submenu, and a left click opens the window.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, the case also saves its screenshots there (tray-panel.png,
tray-icon-400.png, tray-tooltip.png, tray-menu.png, tray-menu-scope.png): that is how the
pictures in docs/screenshots/ are made.
"""

import os
import subprocess
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from harness import WAIT_S, is_viewable, run, wait_until, xprop  # noqa: E402
from host_harness import CREAM, find_colour  # noqa: E402
from tray_harness import GREEN, Item, TrayTest, bus, has_owner, item_service  # noqa: E402

XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"
SHOTS = os.environ.get("QUORVEL_SCREENSHOT_DIR")


def screenshot(path):
    run(["import", "-window", "root", path])
    return GdkPixbuf.Pixbuf.new_from_file(path)


def visible_windows_of_type(kind):
    tree = run(["xwininfo", "-root", "-children"]).stdout.split()
    found = []
    for word in tree:
        if word.startswith("0x") and f"_NET_WM_WINDOW_TYPE_{kind}" in xprop(
                word, "_NET_WM_WINDOW_TYPE") and is_viewable(word):
            found.append(word)
    return found


def window_box(window):
    info = run(["xwininfo", "-id", window]).stdout
    field = lambda label: int(info.split(label)[1].split()[0])
    return (field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:"))


def registered_items():
    reply = bus().call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.freedesktop.DBus.Properties", "Get",
                            GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                  "RegisteredStatusNotifierItems")),
                            None, Gio.DBusCallFlags.NONE, WAIT_S * 1000)
    return reply.unpack()[0]


class RealPanel(TrayTest):

    def start_panel(self):
        # xfconfd would otherwise be started by the bus, with the bus's environment: the
        # developer's own configuration folder. Started here, it keeps to the case's folder.
        xfconfd = subprocess.Popen([XFCONFD], env=self.scenario.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (xfconfd.terminate(), xfconfd.wait(timeout=WAIT_S)))
        wait_until(lambda: has_owner("org.xfce.Xfconf"), "xfconfd")
        self.window_manager()
        panel = subprocess.Popen(["xfce4-panel"], env=self.scenario.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def quit_panel():
            run(["xfce4-panel", "--quit"], env=self.scenario.env, check=False)
            panel.wait(timeout=WAIT_S)

        self.addCleanup(quit_panel)
        wait_until(lambda: has_owner("org.kde.StatusNotifierWatcher"), "the panel's watcher")

    def save(self, name, box=None, margin=0, zoom=1):
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name)
        run(["import", "-window", "root", path])
        if box:
            x, y, w, h = box
            run(["convert", path, "-crop",
                 f"{w + 2 * margin}x{h + 2 * margin}+{max(x - margin, 0)}+{max(y - margin, 0)}",
                 "+repage", "-filter", "point", "-resize", f"{zoom * 100}%", path])

    def test_the_panel_shows_the_icon_its_tooltip_and_its_menu(self):
        self.start_panel()
        tray = self.start_tray()
        window = tray.main_window()
        service = item_service(tray.pid)
        wait_until(lambda: any(i.startswith(service) for i in registered_items()),
                   "the panel to register the item")
        wait_until(lambda: Item(service).tooltip_text() == GREEN, "the first read")

        shot = os.path.join(self.scenario.root, "screen.png")
        icon = wait_until(lambda: find_colour(screenshot(shot), CREAM, rows=40),
                          "the icon in the panel")
        x, y, w, h = icon
        self.assertTrue(20 <= w <= 32 and 20 <= h <= 32, f"icon box {icon}")
        width = GdkPixbuf.Pixbuf.new_from_file(shot).get_width()
        self.save("tray-panel.png", (x - 200, 0, width - x + 200, y + h + 3))
        self.save("tray-icon-400.png", (x, y, w, h), margin=4, zoom=4)

        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        wait_until(lambda: visible_windows_of_type("TOOLTIP"), "the tooltip")
        self.save("tray-tooltip.png", (x - 300, y, 600, 80))

        run(["xdotool", "click", "3"])
        menu = wait_until(lambda: visible_windows_of_type("POPUP_MENU"), "the menu")[0]
        mx, my, mw, mh = window_box(menu)
        left, right = min(mx, x), max(mx + mw, x + w)
        self.save("tray-menu.png", (left, 0, right - left, my + mh), margin=10)
        run(["xdotool", "key", "Down", "Down", "Right"])  # "Open Quorvel", "Scope", its submenu
        menus = wait_until(lambda: len(visible_windows_of_type("POPUP_MENU")) == 2 and
                           visible_windows_of_type("POPUP_MENU"), "the Scope submenu")
        boxes = [window_box(m) for m in menus] + [(x, y, w, h)]
        left = min(b[0] for b in boxes)
        right = max(b[0] + b[2] for b in boxes)
        self.save("tray-menu-scope.png", (left, 0, right - left, max(b[1] + b[3] for b in boxes)),
                  margin=10)
        run(["xdotool", "key", "Escape"])
        self.assertFalse(is_viewable(window), "a right click only opens the menu")
        run(["xdotool", "key", "Escape"])
        wait_until(lambda: not visible_windows_of_type("POPUP_MENU"), "the menu to close")

        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])
        wait_until(lambda: is_viewable(window), "the window to show on a left click")


if __name__ == "__main__":
    unittest.main()
