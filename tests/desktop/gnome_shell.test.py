"""The tray under GNOME Shell 43 with Debian's AppIndicator extension, the most used host that
reads StatusNotifierItems: X11 on a display of its own, the shell run as an unprivileged test
user (it refuses root) with private session and system buses.

The icon must reach the top bar on every start, the menu's header must tell the health (the
extension shows no tooltips), a double click opens the window, Quit ends the tray, and turning
the extension off and on again brings the icon back.

With QUORVEL_SCREENSHOT_DIR=FOLDER set, it also saves desktop-gnome.png (the top bar) and
desktop-gnome-menu.png (the open menu) there.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harness import STANDIN, TRAY, WAIT_S, kill_processes_with_env, run, wait_until  # noqa: E402
from tray_harness import READING  # noqa: E402

EXTENSION = "ubuntu-appindicators@ubuntu.com"
USER = "quorvel-test"
MARKER = "QUORVEL_TEST_GNOME"
HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "..", "tools", "demo")
SHOTS = os.environ.get("QUORVEL_SCREENSHOT_DIR")
TOP_BAR = 32  # rows of the screen that the top bar takes

# Run as the test user (only it may use its bus): prints the item's tooltip text and its menu's
# top-level labels as JSON; with an entry id, sends that entry's "clicked" as a host does.
ITEM_READER = """
import json, sys
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION)
service = f"org.kde.StatusNotifierItem-{sys.argv[1]}-1"
def call(path, interface, method, signature, args):
    return bus.call_sync(service, path, interface, method, GLib.Variant(signature, args), None,
                         Gio.DBusCallFlags.NO_AUTO_START, 30000)
if len(sys.argv) > 2:
    call("/MenuBar", "com.canonical.dbusmenu", "Event", "(isvu)",
         (int(sys.argv[2]), "clicked", GLib.Variant("i", 0), 0))
    sys.exit(0)
tooltip = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "(ss)",
               ("org.kde.StatusNotifierItem", "ToolTip")).unpack()[0][2]
_, root = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", "(iias)",
               (0, 1, ["label"])).unpack()
labels = [(child[0], child[1].get("label", "")) for child in root[2]]
print(json.dumps({"tooltip": tooltip, "labels": labels}))
"""


def ensure_user():
    if run(["id", "-u", USER], check=False).returncode != 0:
        run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", USER])


def free_display():
    number = 90
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return number


def icon_box(path):
    """(x, y, w, h) of the tray icon's cream tile in the right half of the top bar, or None.

    The shell scales the image, so the tile is matched by hue, not by exact colour: light and
    a little warm (the clock and the menus are white or grey)."""
    shot = GdkPixbuf.Pixbuf.new_from_file(path)
    pixels, stride, n = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    width = shot.get_width()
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


class GnomeShell(unittest.TestCase):
    """One shell for the class; a fresh tray for each start."""

    @classmethod
    def setUpClass(cls):
        ensure_user()
        cls.root = tempfile.mkdtemp(prefix="quorvel-gnome-")
        os.chmod(cls.root, 0o755)
        cls.addClassCleanup(shutil.rmtree, cls.root, ignore_errors=True)
        cls.addClassCleanup(kill_processes_with_env, MARKER, cls.root)
        # The build tree may sit where the test user cannot read: a copy of the program, its
        # modules beside it, and the stand-in with the demo data.
        cls.bin = os.path.join(cls.root, "bin")
        os.makedirs(cls.bin)
        for name in ("libquorvel-shell.so", "libquorvel-guard.so"):
            shutil.copy2(os.path.join(os.path.dirname(TRAY), name), cls.bin)
        shutil.copy2(TRAY, cls.bin)
        shutil.copy2(STANDIN, os.path.join(cls.bin, "quorvel"))
        shutil.copytree(DEMO, os.path.join(cls.root, "demo"))
        home = os.path.join(cls.root, "home")
        runtime = os.path.join(cls.root, "runtime")
        for folder in (home, runtime):
            os.makedirs(folder)
        run(["chown", "-R", f"{USER}:", home, runtime, os.path.join(cls.root, "demo")])
        os.chmod(runtime, 0o700)

        display = free_display()
        cls.xvfb = subprocess.Popen(["Xvfb", f":{display}", "-screen", "0", "1280x800x24", "-ac",
                                     "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, env={**os.environ, MARKER: cls.root})
        cls.addClassCleanup(lambda: (cls.xvfb.kill(), cls.xvfb.wait()))
        wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{display}"), "Xvfb")
        cls.env = {
            "PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "DISPLAY": f":{display}", "LANG": "C.UTF-8", "NO_AT_BRIDGE": "1",
            "DBUS_SESSION_BUS_ADDRESS": f"unix:path={runtime}/bus",
            "DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={runtime}/system-bus",
            MARKER: cls.root,
        }
        # The shell aborts without a system bus: a private one stands in.
        for address in ("system-bus", "bus"):
            cls.as_user(["dbus-daemon", "--session", "--fork",
                         f"--address=unix:path={runtime}/{address}"])
        cls.as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions", f"['{EXTENSION}']"])
        cls.shell_log = open(os.path.join(cls.root, "shell.log"), "w")
        cls.shell = cls.spawn(["gnome-shell", "--x11", "--replace", "--sm-disable"], cls.shell_log)
        wait_until(cls.watcher_present, "GNOME Shell's StatusNotifierWatcher", timeout=120)

    @classmethod
    def user_command(cls, args):
        return ["setpriv", f"--reuid={USER}", f"--regid={USER}", "--init-groups", "--",
                "env", "-i", *[f"{k}={v}" for k, v in cls.env.items()], *args]

    @classmethod
    def as_user(cls, args, check=True):
        return run(cls.user_command(args), check=check)

    @classmethod
    def spawn(cls, args, output, extra_env=()):
        command = cls.user_command([*[f"{k}={v}" for k, v in extra_env], *args])
        return subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT,
                                start_new_session=True)

    @classmethod
    def watcher_present(cls):
        reply = cls.as_user(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/",
                             "-m", "org.freedesktop.DBus.NameHasOwner",
                             "org.kde.StatusNotifierWatcher"], check=False)
        return "true" in reply.stdout

    def shot(self, name="screen.png"):
        path = os.path.join(self.root, name)
        run(["import", "-display", self.env["DISPLAY"], "-window", "root", path])
        return path

    def icon(self):
        return icon_box(self.shot())

    def start_tray(self):
        home = tempfile.mkdtemp(dir=self.root, prefix="quorvel-home-")
        shutil.copytree(os.path.join(DEMO, "home"), home, dirs_exist_ok=True)
        self.data = os.path.join(home, "standin-data")  # this tray's own: a test may break it
        shutil.copytree(os.path.join(self.root, "demo"), self.data)
        run(["chown", "-R", f"{USER}:", home])
        log = open(os.path.join(home, "tray.log"), "w+")
        self.addCleanup(log.close)
        tray = self.spawn([os.path.join(self.bin, "quorvel-tray")], log, extra_env=(
            ("QUORVEL_HOME", home), ("QUORVEL_CLI", os.path.join(self.bin, "quorvel")),
            ("QUORVEL_STANDIN_DATA", self.data)))
        self.addCleanup(self.end, tray)
        tray.log = log
        return tray

    def end(self, tray):
        if tray.poll() is None:
            tray.terminate()
            tray.wait(timeout=WAIT_S)

    def item(self, tray):
        """The item's tooltip text and its menu's labels by id, read on the user's bus."""
        reply = self.as_user(["/usr/bin/python3", "-c", ITEM_READER, str(tray.pid)])
        return json.loads(reply.stdout)

    def choose(self, tray, entry_id):
        self.as_user(["/usr/bin/python3", "-c", ITEM_READER, str(tray.pid), str(entry_id)])

    def test_every_start_reaches_the_top_bar(self):
        for start in range(20):
            with self.subTest(start=start):
                # An icon left by an earlier tray (the extension lets it go a moment after the
                # process) must not count for this one.
                wait_until(lambda: self.icon() is None, "an empty top bar")
                tray = self.start_tray()
                wait_until(self.icon, f"the icon on the top bar (start {start + 1})")
                tray.terminate()
                self.assertEqual(tray.wait(timeout=WAIT_S), 0)
                wait_until(lambda: self.icon() is None, "the icon to leave the top bar")

    def test_header_double_click_quit_and_recovery(self):
        tray = self.start_tray()
        x, y, w, h = wait_until(self.icon, "the icon on the top bar")
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            run(["convert", self.shot(), "-crop", f"300x{TOP_BAR}+{x + w - 280}+0", "+repage",
                 "-filter", "point", "-resize", "200%", os.path.join(SHOTS, "desktop-gnome.png")])

        # The extension shows no tooltip: the header is where the health is read.
        item = wait_until(lambda: (lambda i: i if i["labels"][0][1] != READING else None)(
            self.item(tray)), "the first read in the header")
        self.assertEqual(item["labels"][0][1], item["tooltip"])
        self.assertTrue(item["tooltip"].startswith("Quorvel \u00b7 "), item["tooltip"])

        centre = [str(x + w // 2), str(y + h // 2)]
        if SHOTS:
            self.quiet_banners()
        run(["xdotool", "mousemove", *centre, "click", "1"], env={"DISPLAY": self.env["DISPLAY"]})
        time.sleep(1)  # the menu's opening animation
        if SHOTS:
            run(["convert", self.shot(), "-gravity", "NorthEast", "-crop", "560x260+0+0", "+repage",
                 os.path.join(SHOTS, "desktop-gnome-menu.png")])
        run(["xdotool", "key", "Escape"], env={"DISPLAY": self.env["DISPLAY"]})

        # A double click activates the item: the window shows.
        windows = lambda: run(["xdotool", "search", "--onlyvisible", "--pid", str(tray.pid)],
                              env={"DISPLAY": self.env["DISPLAY"]}, check=False).stdout.split()
        self.assertEqual(windows(), [])
        run(["xdotool", "mousemove", *centre, "click", "--repeat", "2", "--delay", "80", "1"],
            env={"DISPLAY": self.env["DISPLAY"]})
        wait_until(windows, "the window after a double click")

        # The extension goes and comes back (as when the user turns it off and on): the icon too.
        self.as_user(["gnome-extensions", "disable", EXTENSION])
        wait_until(lambda: self.icon() is None, "the icon to go with the extension")
        self.as_user(["gnome-extensions", "enable", EXTENSION])
        wait_until(self.icon, "the icon to come back", timeout=5)

        # Quit, from the menu as the host sends it.
        quit_id = [i for i, label in self.item(tray)["labels"] if label == "Quit Quorvel"][0]
        self.choose(tray, quit_id)
        self.assertEqual(tray.wait(timeout=WAIT_S), 0)
        tray.log.seek(0)
        complaints = [line for line in tray.log.read().splitlines()
                      if "(dev.quorvel.Tray:" in line and ("CRITICAL" in line or "WARNING" in line)]
        self.assertEqual(complaints, [])


    def quiet_banners(self):
        """Waits out the shell's own banners (it keeps a banner up while the user is idle, and
        queues the rest behind it): the pointer moves until the top of the screen holds still
        for a while. Returns a screenshot of the quiet screen."""
        area = (320, TOP_BAR, 640, 160)
        previous = self.shot("quiet-0.png")

        def still():
            nonlocal previous
            for step in range(10):
                run(["xdotool", "mousemove", str(200 + step * 20), "500"],
                    env={"DISPLAY": self.env["DISPLAY"]})
                time.sleep(0.5)
            now = self.shot("quiet-1.png")
            settled = changed_box(previous, now, area) is None
            os.replace(now, previous)
            return settled and previous

        return wait_until(still, "the shell's banners to go", timeout=90)

    def test_a_fall_to_red_shows_a_banner_that_opens_the_window(self):
        tray = self.start_tray()
        wait_until(self.icon, "the icon on the top bar")
        first = wait_until(lambda: (lambda i: i if i["labels"][0][1] != READING else None)(
            self.item(tray)), "the first read")
        self.assertNotIn("Can't read", first["tooltip"])
        before = self.quiet_banners()

        with open(os.path.join(self.data, "agents.json"), "w") as f:
            f.write("{ not json")
        refresh = [i for i, label in first["labels"] if label == "Refresh"][0]
        self.choose(tray, refresh)
        wait_until(lambda: "Can't read" in self.item(tray)["tooltip"], "the Red read")
        # The banner slides in under the top bar, in the middle.
        banner = wait_until(lambda: changed_box(before, self.shot(), (320, TOP_BAR, 640, 160)),
                            "the banner")
        x, y, w, h = banner
        if SHOTS:
            run(["convert", self.shot(), "-crop", f"{w + 40}x{h + 20}+{x - 20}+{y - 10}", "+repage",
                 os.path.join(SHOTS, "notification-gnome.png")])
        windows = lambda: run(["xdotool", "search", "--onlyvisible", "--pid", str(tray.pid)],
                              env={"DISPLAY": self.env["DISPLAY"]}, check=False).stdout.split()
        self.assertEqual(windows(), [])
        run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "1"],
            env={"DISPLAY": self.env["DISPLAY"]})
        wait_until(windows, "the window after a click on the banner")


def changed_box(before, after, area):
    """(x, y, w, h) of the pixels that differ between two screenshots within `area`, or None."""
    a, b = GdkPixbuf.Pixbuf.new_from_file(before), GdkPixbuf.Pixbuf.new_from_file(after)
    pa, pb, stride, n = a.get_pixels(), b.get_pixels(), a.get_rowstride(), a.get_n_channels()
    ax, ay, aw, ah = area
    xs, ys = [], []
    for y in range(ay, ay + ah):
        row = y * stride
        for x in range(ax, ax + aw):
            i = row + x * n
            if pa[i:i + 3] != pb[i:i + 3]:
                xs.append(x)
                ys.append(y)
    if len(xs) < 200:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


if __name__ == "__main__":
    unittest.main()
