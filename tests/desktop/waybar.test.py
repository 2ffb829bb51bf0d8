"""The tray in waybar's tray module on a headless sway, as an unprivileged user (sway refuses root),
the tray a native Wayland client: the icon (grim), the menu on a right click and the window on a
left click through a virtual pointer, the icon back after waybar restarts, Quit from the menu, and
no GTK complaint on the way. At output scale 2 the icon is drawn at twice the size and as crisply
as at scale 1, which takes tray images larger than the 32 px one.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, the bar with the icon is saved as desktop-waybar.png there.
"""

import glob
import json
import os
import unittest

from host_harness import (CREAM, WAIT_S, HostTest, changed_box, find_colour, load, save_shot,
                          sharpness, wait_until)
from virtual_pointer import BTN_LEFT, BTN_RIGHT, VirtualPointer
from processes import tray_pids  # noqa: E402
from tray_harness import GREEN

WIDTH, HEIGHT = 1280, 800
BAR_HEIGHT, ICON_SIZE = 30, 22
SWAY_CONFIG = """output HEADLESS-1 resolution {width}x{height} scale {scale}
output * bg #3b4252 solid_color
default_border none
"""
WAYBAR_CONFIG = {
    "layer": "top", "position": "top", "height": BAR_HEIGHT,
    "modules-left": ["sway/workspaces"], "modules-right": ["tray", "clock"],
    "tray": {"icon-size": ICON_SIZE, "spacing": 8}, "clock": {"format": "{:%H:%M}"},
}
COMPOSITOR_ENV = {"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                  "WLR_RENDERER": "pixman", "XDG_CURRENT_DESKTOP": "sway"}


class Waybar(HostTest):
    x11 = False

    def start_sway(self, scale=1):
        self.scale = scale
        self.write_config("sway/config", SWAY_CONFIG.format(width=WIDTH, height=HEIGHT,
                                                            scale=scale))
        self.write_config("waybar/config", json.dumps(WAYBAR_CONFIG))
        runtime = self.session.runtime
        sway = self.session.popen_as_user(["sway"], env_overrides=COMPOSITOR_ENV, log="sway")

        def sockets():
            if sway.poll() is not None:
                raise AssertionError("sway ended:\n" + self.session.log_text("sway"))
            display = [p for p in glob.glob(runtime + "/wayland-*") if not p.endswith(".lock")]
            ipc = glob.glob(runtime + "/sway-ipc.*")
            return display and ipc and (display[0], ipc[0])

        display, ipc = wait_until(sockets, "sway's sockets")
        self.session.env.update(WAYLAND_DISPLAY=os.path.basename(display), SWAYSOCK=ipc)
        self.pointer = VirtualPointer(display)
        self.addCleanup(self.pointer.close)
        self.shot = os.path.join(self.session.user_path("shots"), "screen.png")

    def start_waybar(self, log="waybar"):
        waybar = self.session.popen_as_user(["waybar"], log=log)
        self.session.wait_for_name("org.kde.StatusNotifierWatcher", what="waybar's tray module (its StatusNotifierWatcher)")
        return waybar

    def screenshot(self):
        self.session.run_as_user(["grim", self.shot])
        return load(self.shot)

    def icon_box(self):
        """The icon's box in device pixels, once it is on the bar and drawn at its final size."""
        rows = BAR_HEIGHT * self.scale
        previous = None

        def probe():
            nonlocal previous
            box = find_colour(self.screenshot(), CREAM, rows)
            steady, previous = box if box == previous else None, box
            return steady

        return wait_until(probe, "the icon on the bar")

    def point_at(self, box):
        """The pointer to the middle of a box given in device pixels."""
        x, y, w, h = box
        s = self.scale
        self.pointer.move((x + w / 2) / s, (y + h / 2) / s, WIDTH / s, HEIGHT / s)

    def click(self, box, button):
        self.point_at(box)
        self.pointer.click(button)

    def open_menu(self, icon):
        """Right-clicks the icon: (the screen before, the menu's box)."""
        # The pointer first: the shot before must show it where it will be.
        self.point_at(icon)
        before = self.screenshot()
        self.pointer.click(BTN_RIGHT)
        return before, wait_until(lambda: menu_sized(self.changes_below_bar(before)),
                                  "the menu below the bar")

    def assert_tooltip_shows(self, icon, shot_name=None):
        """Hovering the icon shows waybar's tooltip below the bar, near the icon."""
        self.pointer.move(20, HEIGHT - 20, WIDTH, HEIGHT)
        before = self.screenshot()
        self.point_at(icon)
        top = BAR_HEIGHT * self.scale
        near = (max(icon[0] - 500 * self.scale, 0), top, 0, 80 * self.scale)
        near = (near[0], top, WIDTH - near[0], near[3])
        box = wait_until(lambda: (lambda b: b and b[2] >= 100 and b[3] >= 12 and b)(
            changed_box(before, self.screenshot(), near)), "the tooltip")
        if shot_name:
            x, y, w, h = box
            save_shot(self.shot, shot_name, (x - 8, 0, w + 16, y + h + 8))
        self.pointer.move(20, HEIGHT - 20, WIDTH, HEIGHT)

    def changes_below_bar(self, before):
        top = BAR_HEIGHT * self.scale
        return changed_box(before, self.screenshot(), (0, top, WIDTH, HEIGHT - top))

    def tray_view(self, tray):
        """The tray's toplevel in sway's tree, or None."""
        tree = json.loads(self.session.run_as_user(["swaymsg", "-t", "get_tree", "-r"]).stdout)
        pids = tray_pids(tray.pid)  # the window is its window process's
        found = [node for node in walk(tree) if node.get("pid") in pids]
        return found[0] if found else None

    def start_tray(self):
        # A Wayland session: GTK picks the backend itself; there is no X display to fall back on.
        tray = self.session.start_tray()
        self.wait_first_read(tray)
        return tray

    def test_icon_menu_click_restart_and_quit(self):
        self.start_sway()
        waybar = self.start_waybar()
        tray = self.start_tray()
        icon = self.icon_box()
        x, y, w, h = icon
        self.assertTrue(abs(w - ICON_SIZE) <= 2 and abs(h - ICON_SIZE) <= 2, f"icon box {icon}")
        save_shot(self.shot, "desktop-waybar.png", (x - 560, 0, 660, BAR_HEIGHT))

        before, menu = self.open_menu(icon)
        self.assertIsNone(self.tray_view(tray), "a right click only opens the menu")
        # A click on the desktop closes the menu.
        self.pointer.move(WIDTH / 2, HEIGHT - 20, WIDTH, HEIGHT)
        self.pointer.click(BTN_LEFT)
        wait_until(lambda: not menu_sized(changed_box(before, self.screenshot(), menu)),
                   "the menu to close")

        self.click(icon, BTN_LEFT)
        wait_until(lambda: (self.tray_view(tray) or {}).get("visible"),
                   "the window to show on a left click")
        # Closed as its title bar's button would: the window hides, the tray stays.
        self.session.run_as_user(["swaymsg", f"[pid={self.tray_view(tray)['pid']}]", "kill"])
        wait_until(lambda: self.tray_view(tray) is None, "the window to hide")

        waybar.terminate()
        waybar.wait(timeout=WAIT_S)
        wait_until(lambda: not self.session.has_owner("org.kde.StatusNotifierWatcher"),
                   "waybar's watcher to go")
        self.start_waybar("waybar-again")
        icon = self.icon_box()

        _, (mx, my, mw, mh) = self.open_menu(icon)
        # "Quit Quorvel" is the menu's last entry.
        self.click((mx, my + mh - 12 * self.scale, mw, 0), BTN_LEFT)
        self.assertEqual(tray.wait_exit(WAIT_S), 0, tray.stderr())
        self.assert_no_gtk_complaints(tray)

    def test_tooltip_and_menu_header_show_the_health(self):
        """waybar reads a tooltip's title as Pango markup, though the item protocol gives titles
        as plain text: "Memory present & fresh" as a title showed nothing on 0.9 and an empty box
        on 0.12. The health goes where markup is meant, so it shows on every waybar."""
        self.start_sway()
        self.start_waybar()
        tray = self.session.start_tray()
        item = self.wait_first_read(tray)
        icon = self.icon_box()
        self.assert_tooltip_shows(icon, "tooltip-waybar.png")
        self.assertEqual(item.layout()[0]["label"], GREEN)
        self.assertNotIn("markup", self.session.log_text("waybar"))
        self.assert_no_gtk_complaints(tray)

    def test_icon_is_drawn_at_device_size_at_scale_2(self):
        self.start_sway(scale=1)
        self.start_waybar()
        tray = self.start_tray()
        box_1 = self.icon_box()
        sharp_1 = sharpness(load(self.shot), box_1)

        self.session.run_as_user(["swaymsg", "output", "HEADLESS-1", "scale", "2"])
        self.scale = 2
        box_2 = wait_until(lambda: (lambda b: b if b[2] > box_1[2] else None)(self.icon_box()),
                           "the icon at scale 2")
        sharp_2 = sharpness(load(self.shot), box_2)
        self.assertTrue(abs(box_2[2] - 2 * box_1[2]) <= 2 and abs(box_2[3] - 2 * box_1[3]) <= 2,
                        f"icon box {box_1} at scale 1, {box_2} at scale 2")
        # An image enlarged from 32 to 44 pixels scores about 0.73 of the scale-1 drawing here;
        # one drawn from a 48 or 64 px image, 0.9 to 1.0.
        self.assertGreaterEqual(sharp_2, 0.85 * sharp_1,
                                f"edges at scale 2 are soft (sharpness {sharp_2:.1f} against "
                                f"{sharp_1:.1f} at scale 1): the icon was enlarged")
        self.assert_no_gtk_complaints(tray)


def menu_sized(box):
    return box if box and box[2] >= 100 and box[3] >= 80 else None


def walk(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from walk(child)


if __name__ == "__main__":
    unittest.main(verbosity=2)
