"""The tray in lxqt-panel with openbox on Xvfb, as an unprivileged user with private buses: the
panel is both a StatusNotifierItem host and an XEmbed tray, so it shows a second icon if the tray
makes one. The icon, its tooltip, the menu on a right click, the window on a left click, the icon
back after a panel restart, and Quit from the panel's menu; no GTK complaint on the way.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, the panel with the icon is saved as desktop-lxqt.png there.
"""

import os
import signal
import time
import unittest

from harness import find_main_window, is_viewable, tray_pids, xprop
from host_harness import (CREAM, WAIT_S, HostTest, find_colour, load, run, save_shot,
                          wait_until)

PANEL_CONF = """panels=panel1

[panel1]
plugins=mainmenu,taskbar,statusnotifier,tray,worldclock
position=Top
desktop=0

[mainmenu]
type=mainmenu

[taskbar]
type=taskbar

[statusnotifier]
type=statusnotifier
alignment=Right

[tray]
type=tray
alignment=Right

[worldclock]
type=worldclock
alignment=Right
"""
PANEL_ROWS = 40
# lxqt-panel's own lines: its XEmbed tray takes in an icon; the item lacked a property it read.
XEMBED_DOCKED = "trying to dock window"
MISSING_PROPERTY = "Error.UnknownProperty"


def visible_windows_of_type(kind):
    found = []
    for word in run(["xwininfo", "-root", "-children"]).stdout.split():
        if word.startswith("0x") and f"_NET_WM_WINDOW_TYPE_{kind}" in xprop(
                word, "_NET_WM_WINDOW_TYPE") and is_viewable(word):
            found.append(word)
    return found


class LxqtPanel(HostTest):

    def setUp(self):
        super().setUp()
        # The X helpers of the harness talk to the display of the environment.
        previous = os.environ.get("DISPLAY")
        self.addCleanup(lambda: os.environ.pop("DISPLAY", None) if previous is None
                        else os.environ.__setitem__("DISPLAY", previous))
        os.environ["DISPLAY"] = self.session.display
        self.write_config("lxqt/panel.conf", PANEL_CONF)
        self.write_config("lxqt/lxqt.conf", "[General]\ntheme=light\n")
        self.session.popen_as_user(["openbox"], log="openbox")
        wait_until(lambda: run(["wmctrl", "-m"], check=False).returncode == 0, "openbox")
        self.panel = self.start_panel("panel")
        self.shot = os.path.join(self.session.root, "screen.png")

    def start_panel(self, log):
        panel = self.session.popen_as_user(["lxqt-panel"], log=log)
        self.session.wait_for_name("org.kde.StatusNotifierWatcher", what="lxqt-panel's status notifier plugin (its StatusNotifierWatcher)")
        return panel

    def panel_lines(self, mark):
        return [line for line in self.session.log_text("panel").splitlines() if mark in line]

    def icon_box(self):
        """The icon's box on the panel, once the icon is there and alone."""
        def probe():
            run(["import", "-window", "root", self.shot])
            box = find_colour(load(self.shot), CREAM, PANEL_ROWS)
            return box if box and box[2] <= 32 else None

        box = wait_until(probe, "one icon on the panel")
        x, y, w, h = box
        self.assertTrue(16 <= w <= 32 and 16 <= h <= 32, f"icon box {box}")
        return box

    def menu(self, x, y):
        run(["xdotool", "mousemove", str(x), str(y), "click", "3"])
        return wait_until(lambda: visible_windows_of_type("POPUP_MENU"), "the panel's menu")[0]

    def test_icon_tooltip_menu_and_click(self):
        tray = self.session.start_tray()
        item = self.wait_first_read(tray)
        x, y, w, h = self.icon_box()
        cx, cy = x + w // 2, y + h // 2
        save_shot(self.shot, "desktop-lxqt.png", (x - 460, 0, 520, y + h + 6))

        run(["xdotool", "mousemove", str(cx), str(cy)])
        wait_until(lambda: visible_windows_of_type("TOOLTIP"), "the tooltip")
        time.sleep(0.5)
        run(["import", "-window", "root", self.shot])
        save_shot(self.shot, "tooltip-lxqt.png", (x - 460, 0, 520, y + h + 80))

        self.menu(cx, cy)
        header, tooltip = item.layout()[0].get("label"), item.tooltip_text()
        window = wait_until(lambda: find_main_window(tray.pid), "the main window")
        self.assertFalse(is_viewable(window), "a right click only opens the menu")
        run(["xdotool", "key", "Escape"])
        wait_until(lambda: not visible_windows_of_type("POPUP_MENU"), "the menu to close")

        run(["xdotool", "mousemove", str(cx), str(cy), "click", "1"])
        wait_until(lambda: is_viewable(window), "the window to show on a left click")
        self.assertEqual(header, tooltip, "the menu's first line carries the health")
        self.assertEqual(self.panel_lines(XEMBED_DOCKED), [],
                         "an XEmbed icon was made while the panel shows the item")
        self.assertEqual(self.panel_lines(MISSING_PROPERTY), [])
        self.assert_no_gtk_complaints(tray)

    def test_a_click_with_the_page_unloaded_shows_the_window(self):
        # The tray at rest, with no window process: the icon and its click work all the same.
        os.makedirs(self.session.quorvel_home, exist_ok=True)
        with open(os.path.join(self.session.quorvel_home, "tray.json"), "w") as f:
            f.write('{"unload_page_after": 0}')
        tray = self.session.start_tray()  # which hands the home to the test user
        self.wait_first_read(tray)
        wait_until(lambda: tray_pids(tray.pid) == [tray.pid], "the window process to end")
        x, y, w, h = self.icon_box()
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"])
        window = wait_until(lambda: find_main_window(tray.pid), "a window process's window")
        wait_until(lambda: is_viewable(window), "the window to show on a left click")
        self.assert_no_gtk_complaints(tray)

    def test_panel_restart_brings_the_icon_back_and_quit_ends_the_tray(self):
        tray = self.session.start_tray()
        self.wait_first_read(tray)
        self.icon_box()

        os.killpg(self.panel.pid, signal.SIGKILL)
        self.panel.wait(timeout=WAIT_S)
        wait_until(lambda: not self.session.has_owner("org.kde.StatusNotifierWatcher"),
                   "the panel's watcher to go")
        self.start_panel("panel-again")
        x, y, w, h = self.icon_box()

        # "Quit Quorvel" is the menu's last entry.
        self.menu(x + w // 2, y + h // 2)
        run(["xdotool", "key", "Up", "Return"])
        self.assertEqual(tray.wait_exit(WAIT_S), 0, tray.stderr())
        self.assert_no_gtk_complaints(tray)


if __name__ == "__main__":
    unittest.main(verbosity=2)
