"""The tray icon as a desktop panel sees it: a fake StatusNotifierWatcher in its own process, and
calls to the tray's StatusNotifierItem and its dbusmenu on the test's private session bus; plus
the base of the tray's test cases (a Green local read: three agents, two of them live).

Needs python3-gi (Gio, GdkPixbuf); run with /usr/bin/python3 under the desktop session of
tests/support/desktop.py, like every desktop test.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402

from harness import WAIT_S, DesktopTest, wait_until  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "..", "icons")
TRAY_DATA = os.path.join(HERE, "tray_data")

READING = "Quorvel \u00b7 reading memory\u2026"
GREEN = "Quorvel \u00b7 Memory present & fresh (3 agents \u00b7 2 live)"
RED = "Quorvel \u00b7 Can't read memory (0 agents)"
ITEM = "org.kde.StatusNotifierItem"
ITEM_PATH = "/StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION)


def item_service(pid):
    return f"org.kde.StatusNotifierItem-{pid}-1"


def has_owner(name):
    reply = bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameHasOwner", GLib.Variant("(s)", (name,)),
                            None, Gio.DBusCallFlags.NONE, WAIT_S * 1000)
    return reply.unpack()[0]


class FakeWatcher:
    """A watcher process of its own, so that it can vanish and come back as a panel's does."""

    def __init__(self, folder, options=()):
        """`options`: the fake watcher's own ("--refuse", "--no-host", "--drop", "N")."""
        self.log_path = tempfile.mktemp(dir=folder, prefix="watcher-", suffix=".log")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_watcher.py"),
                                         self.log_path, *options])
        wait_until(lambda: "ready" in self.lines(), "the fake watcher")

    def lines(self):
        try:
            with open(self.log_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def registered(self):
        """The services that registered, in order."""
        return [line.split()[1] for line in self.lines() if line.startswith("registered ")]

    def refused(self):
        return [line.split()[1] for line in self.lines() if line.startswith("refused ")]

    def dropped(self):
        return [line.split()[1] for line in self.lines() if line.startswith("dropped ")]

    def set_host(self, present):
        """A host registers with the watcher (True) or leaves it (False)."""
        mark = f"host {'yes' if present else 'no'}"
        seen = self.lines().count(mark)
        self.process.send_signal(signal.SIGUSR1 if present else signal.SIGUSR2)
        wait_until(lambda: self.lines().count(mark) > seen, "the watcher's host to change")

    def signals(self, name):
        return sum(1 for line in self.lines() if line.startswith(f"signal {name} "))

    def kill(self):
        """As a crashing panel goes: no goodbye."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        self.process.wait(timeout=WAIT_S)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait(timeout=WAIT_S)


class Item:
    """The tray's StatusNotifierItem and its menu, called the way a panel calls them."""

    def __init__(self, service):
        self.service = service
        self.connection = bus()

    def _call(self, path, interface, method, args=None, signature=None):
        params = GLib.Variant(signature, args) if signature else None
        reply = self.connection.call_sync(self.service, path, interface, method, params, None,
                                          Gio.DBusCallFlags.NO_AUTO_START, WAIT_S * 1000)
        return reply.unpack() if reply else None

    def props(self):
        return self._call(ITEM_PATH, "org.freedesktop.DBus.Properties", "GetAll", (ITEM,), "(s)")[0]

    def prop(self, name):
        return self._call(ITEM_PATH, "org.freedesktop.DBus.Properties", "Get", (ITEM, name),
                          "(ss)")[0]

    def tooltip_text(self):
        return self.prop("ToolTip")[2]

    def pixmaps(self):
        """IconPixmap as a list of (width, height, ARGB bytes)."""
        return [(w, h, bytes(argb)) for w, h, argb in self.prop("IconPixmap")]

    def activate(self, method="Activate", x=10, y=10):
        self._call(ITEM_PATH, ITEM, method, (x, y), "(ii)")

    def scroll(self, delta=1, orientation="vertical"):
        self._call(ITEM_PATH, ITEM, "Scroll", (delta, orientation), "(is)")

    def menu_path(self):
        return self.prop("Menu")

    def layout(self):
        """The menu tree: a list of entries, dbusmenu's defaults filled in."""
        _, root = self._call(self.menu_path(), MENU, "GetLayout", (0, -1, []), "(iias)")
        return [entry(child) for child in root[2]]

    def menu_id(self, label):
        found = [e["id"] for e in flatten(self.layout()) if e.get("label") == label]
        assert len(found) == 1, f"menu label {label!r}: {found}"
        return found[0]

    def click(self, label):
        """Event(id, "clicked"), as a panel sends it when the entry is chosen."""
        self._call(self.menu_path(), MENU, "Event",
                   (self.menu_id(label), "clicked", GLib.Variant("i", 0), 0), "(isvu)")


def entry(node):
    item_id, props, children = node
    result = {"id": item_id, "type": "standard", "enabled": True, "visible": True}
    result.update(props)
    if children:
        result["children"] = [entry(child) for child in children]
    return result


def flatten(entries):
    for e in entries:
        yield e
        yield from flatten(e.get("children", []))


TRAY_SIZES = (16, 22, 24, 32, 48, 64)


def tray_pixmaps(state):
    """What IconPixmap must carry for a state: every size of icons/tray-STATE*.png, small first;
    the 32 px one is the plain-named file."""
    return [png_argb(f"tray-{state}.png" if size == 32 else f"tray-{state}-{size}.png")
            for size in TRAY_SIZES]


def png_argb(name):
    """The ARGB32 bytes (network order) that IconPixmap must carry for icons/NAME."""
    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(ICONS, name))
    assert pixbuf.get_has_alpha() and pixbuf.get_n_channels() == 4
    width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
    pixels = pixbuf.get_pixels()
    out = bytearray()
    for y in range(height):
        row = pixels[y * stride:y * stride + width * 4]
        for x in range(0, width * 4, 4):
            r, g, b, a = row[x:x + 4]
            out += bytes((a, r, g, b))
    return width, height, bytes(out)


class TrayTest(DesktopTest):
    """A case whose stand-in reports three agents, two with a live session: a Green local read."""

    data = TRAY_DATA

    def setUp(self):
        super().setUp()
        self.data_folder = os.path.join(self.scenario.root, "data")
        shutil.copytree(TRAY_DATA, self.data_folder)
        self.scenario.env["QUORVEL_STANDIN_DATA"] = self.data_folder
        presence = os.path.join(self.scenario.quorvel_home, "presence")
        for agent in ("claude-code", "codex"):
            with open(os.path.join(presence, f"{agent}.json"), "w") as f:
                json.dump({"agent": agent, "session_id": f"{agent}-1"}, f)

    def watcher(self, options=()):
        watcher = FakeWatcher(self.scenario.root, options)
        self.addCleanup(watcher.stop)
        return watcher

    def registered_item(self, watcher, pid):
        service = item_service(pid)
        wait_until(lambda: service in watcher.registered(), "the item to register")
        return Item(service)

    def break_the_report(self):
        with open(os.path.join(self.data_folder, "agents.json"), "w") as f:
            f.write("{ not json")

    def assert_no_glib_complaints(self, tray):
        """GLib's critical and warning lines of the tray process itself (not its web process)."""
        own = [line for line in tray.stderr().splitlines() if "(dev.quorvel.Tray:" in line
               or line.startswith("tray: internal error")]
        self.assertEqual([line for line in own if "CRITICAL" in line or "WARNING" in line
                          or line.startswith("tray:")], [])
