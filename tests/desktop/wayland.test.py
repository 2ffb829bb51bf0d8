"""The tray as a native Wayland client, on a headless Weston with the test's private bus: GTK
picks the backend itself, the page reads through the bridge, a second launch and the tray item's
click show the window.

A headless Weston has no seat, so GTK prints criticals about the keyboard: noise of this set-up,
not checked here.
"""

import os
import re
import subprocess
import unittest

from harness import DesktopTest, launch, wait_until
from tray_harness import FakeWatcher, item_service, Item

# GTK's first request on a Wayland connection, and the main window's toplevel once it is shown.
# libwayland writes an object as `wl_display@1` up to 1.22 and as `wl_display#1` from 1.23 on.
CONNECTED = re.compile(r"wl_display[@#]1\.get_registry\(")
SHOWN = re.compile(r'xdg_toplevel[@#]\d+\.set_title\("Quorvel"\)')
APP_ID = re.compile(r'xdg_toplevel[@#]\d+\.set_app_id\("([^"]*)"\)')


class Weston:
    """A headless Weston on a socket of its own in the test's runtime folder."""

    def __init__(self, scenario):
        self.socket = f"quorvel-wayland-{os.getpid()}"
        # The case's own runtime folder: the tray looks for the socket where its environment says.
        runtime = scenario.env["XDG_RUNTIME_DIR"]
        self.log = open(os.path.join(scenario.root, "weston.log"), "w")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
             "--width=1280", "--height=800", "--idle-time=0"],
            env=dict(scenario.env, XDG_RUNTIME_DIR=runtime), stdout=self.log,
            stderr=subprocess.STDOUT)
        path = os.path.join(runtime, self.socket)
        wait_until(lambda: os.path.exists(path) or self.process.poll() is not None, "Weston")
        if self.process.poll() is not None:
            raise AssertionError(f"weston ended: {open(self.log.name).read()}")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.log.close()


class Wayland(DesktopTest):

    def setUp(self):
        super().setUp()
        weston = Weston(self.scenario)
        self.addCleanup(weston.stop)
        # A Wayland session as a desktop sets it up: no backend forced. The X display of the
        # test stays set, as under XWayland, so a tray that preferred X11 would go there.
        self.scenario.env.pop("GDK_BACKEND", None)
        self.scenario.env["WAYLAND_DISPLAY"] = weston.socket
        self.wayland_debug = {"WAYLAND_DEBUG": "client"}

    def test_second_launch_shows_the_window_of_a_wayland_tray(self):
        tray = self.start_tray(env_overrides=self.wayland_debug)
        wait_until(lambda: CONNECTED.search(tray.stderr()), "the tray's Wayland connection")
        # The hidden page runs: its first read reaches the CLI.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")
        self.assertIsNone(SHOWN.search(tray.stderr()), "the window must start hidden")

        status, stdout, stderr = launch(self.scenario, ["%U"])
        self.assertEqual((status, stdout), (0, ""), stderr)
        wait_until(lambda: SHOWN.search(tray.stderr()), "the window to show")
        self.assertIsNone(tray.process.poll())
        self.assertEqual(tray.stop(), 0)

    def test_the_window_carries_the_desktop_entrys_app_id(self):
        # With a bus GtkApplication names the window; without one, GTK takes the program name.
        for case, overrides in (("session bus", {}),
                                ("no session bus", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})):
            with self.subTest(case):
                reads = self.scenario.cli_runs().count("agents --json")
                tray = self.start_tray(env_overrides=dict(self.wayland_debug, **overrides))
                wait_until(lambda: self.scenario.cli_runs().count("agents --json") > reads,
                           "the page's first read")
                status, _, stderr = launch(self.scenario, env_overrides=overrides)
                self.assertEqual(status, 0, stderr)
                wait_until(lambda: SHOWN.search(tray.stderr()), "the window to show")
                self.assertEqual(set(APP_ID.findall(tray.stderr())), {"dev.quorvel.Tray"})
                self.assertEqual(tray.stop(), 0)

    def test_tray_item_click_shows_the_window(self):
        watcher = FakeWatcher(self.scenario.root)
        self.addCleanup(watcher.stop)
        tray = self.start_tray(env_overrides=self.wayland_debug)
        service = item_service(tray.pid)
        wait_until(lambda: service in watcher.registered(), "the item to register")
        item = Item(service)
        self.assertEqual(item.prop("Title"), "Quorvel")
        self.assertTrue(CONNECTED.search(tray.stderr()))
        item.activate()
        wait_until(lambda: SHOWN.search(tray.stderr()), "the window to show")

    def test_page_reads_through_the_bridge(self):
        # Without an X display too: only Wayland is left.
        self.scenario.env.pop("DISPLAY", None)
        driver = self.start_driver()
        reply = driver.invoke("get_agents")
        self.assertIn("ok", reply, reply)
        self.assertIsNone(reply["ok"]["error"])
        self.assertTrue(reply["ok"]["report"]["agents"])
        self.assertIn("agents --json", self.scenario.cli_runs())


if __name__ == "__main__":
    unittest.main(verbosity=2)
