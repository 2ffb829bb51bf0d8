"""The window in a process of its own: the tray starts it, ends it once the window has been hidden
for `unload_page_after` seconds (tray.json), and starts it again at the next show with the page as
it was left. The tray process itself never maps the web engine; it keeps its icon, its reads and
its menu whatever becomes of the window process.

The page is driven and read over AT-SPI (tests/support/accessibility.py), from outside both
processes, so that nothing of a test runs inside the window it checks.
"""

import json
import os
import shutil
import signal
import subprocess
import unittest

from harness import (DEMO_DATA, TRAY, TrayProcess, assert_stays, close_window, find_main_window, is_viewable, launch,
                     read_lines, tray_pids, wait_until, xprop)
from accessibility import use_a11y_bus, tray_nodes  # noqa: E402
from tray_harness import GREEN, TrayTest  # noqa: E402

ENGINE = "libwebkit2gtk"


def maps_engine(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return ENGINE in f.read()
    except OSError:
        return False


def named(name):
    """The tray's node of that name, once there is exactly one showing."""
    import pyatspi
    found = [n for n in tray_nodes(lambda n: n.name == name)
             if n.getState().contains(pyatspi.STATE_SHOWING)]
    return found[0] if len(found) == 1 else None


def states(node):
    import pyatspi
    state = node.getState()
    return {word for word, constant in (("pressed", pyatspi.STATE_PRESSED),
                                        ("enabled", pyatspi.STATE_SENSITIVE),
                                        ("focused", pyatspi.STATE_FOCUSED))
            if state.contains(constant)}


class WindowProcess(TrayTest):

    def setUp(self):
        super().setUp()
        self.window_manager()

    def configure(self, unload_page_after):
        with open(os.path.join(self.scenario.quorvel_home, "tray.json"), "w") as f:
            json.dump({"unload_page_after": unload_page_after}, f)

    def window_pid(self, tray):
        pids = tray_pids(tray.pid)
        return pids[1] if len(pids) > 1 else None

    def wait_unloaded(self, tray):
        wait_until(lambda: self.window_pid(tray) is None, "the window process to end")
        self.assertFalse(maps_engine(tray.pid), "the tray process maps the web engine")

    def test_a_hidden_window_unloads_and_the_tray_carries_on(self):
        self.configure(1)
        watcher = self.watcher()
        tray = self.start_tray()
        item = self.registered_item(watcher, tray.pid)
        # The page loads at start-up (its first read is part of it), then goes.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")
        self.wait_unloaded(tray)
        wait_until(lambda: item.tooltip_text() == GREEN, "the first read on the tray")
        # Reads go on without a page: the menu's Refresh still reaches the tray.
        self.break_the_report()
        item.click("Refresh")
        wait_until(lambda: item.tooltip_text() != GREEN, "a Refresh to reach the tray")
        self.assertIsNone(self.window_pid(tray))
        self.assert_no_glib_complaints(tray)

    def test_false_keeps_the_page_loaded(self):
        self.configure(False)
        tray = self.start_tray()
        window = tray.main_window()
        launch(self.scenario)
        wait_until(lambda: is_viewable(window), "the window to show")
        close_window(window)
        loaded = self.window_pid(tray)
        assert_stays(lambda: self.window_pid(tray) == loaded, 3, "the window process")
        self.assertTrue(maps_engine(loaded))
        self.assertFalse(maps_engine(tray.pid))

    def test_a_value_it_cannot_use_is_named_once_and_the_default_holds(self):
        self.configure("soon")
        tray = self.start_tray()
        window = tray.main_window()
        for _ in range(2):
            launch(self.scenario)
            wait_until(lambda: is_viewable(window), "the window to show")
            close_window(window)
            wait_until(lambda: not is_viewable(window), "the window to hide")
        line = ('tray: unload_page_after in tray.json is "soon"; allowed: whole seconds (0 or '
                'more) or false; unloading after 600 s')
        wait_until(lambda: line in tray.stderr(), "the line about the value")
        self.assertEqual(tray.stderr().count("unload_page_after"), 1, tray.stderr())
        self.assertIsNotNone(self.window_pid(tray), "unloaded before the default's 600 s")

    def test_each_way_of_showing_brings_the_page_back_as_it_was_left(self):
        env = use_a11y_bus()
        # The demo's memory: peers to federate with, and a roster.
        self.scenario.env["QUORVEL_STANDIN_DATA"] = DEMO_DATA
        self.configure(0)
        watcher = self.watcher()
        tray = self.start_tray(env_overrides=env)
        item = self.registered_item(watcher, tray.pid)
        launch(self.scenario, env_overrides=env)
        wait_until(lambda: is_viewable(tray.main_window()), "the window to show")
        # The federated scope, the roster pane, the focus on the settings button.
        wait_until(lambda: named("Federated"), "the scope buttons").queryAction().doAction(0)
        # Its read over (the scope's buttons are usable again), so nothing redraws the view.
        wait_until(lambda: {"pressed", "enabled"} <= states(named("Federated")),
                   "the federated scope's read")
        settings = wait_until(lambda: named("Federation settings"), "the settings button")
        settings.queryAction().doAction(0)
        wait_until(lambda: named("Federation roster"), "the roster pane")
        settings.queryComponent().grabFocus()
        wait_until(lambda: "focused" in states(named("Federation settings")), "the focus")

        ways = [("a second launch", lambda: launch(self.scenario, env_overrides=env)),
                ("a click on the icon", lambda: item.activate()),
                ("the menu's Open Quorvel", lambda: item.click("Open Quorvel"))]
        for how, show in ways:
            with self.subTest(how):
                close_window(tray.main_window())
                self.wait_unloaded(tray)
                show()
                wait_until(lambda: is_viewable(tray.main_window()), "the window to show")
                wait_until(lambda: named("Federation roster"), "the roster pane again")
                self.assertIn("pressed", states(named("Federated")))
                wait_until(lambda: "focused" in states(named("Federation settings")),
                           "the focus on the settings button again")
        self.assertNotIn("tray: the window process", tray.stderr())

    def test_a_second_launch_hands_its_startup_id_to_the_window(self):
        # What lets the window manager give the window the focus (X11's startup notification).
        # A panel shows the icon, so that only the launch shows the window.
        watcher = self.watcher()
        for unload in (False, 0):
            with self.subTest(unload_page_after=unload):
                self.configure(unload)
                tray = self.start_tray()
                self.addCleanup(tray.stop)
                # The page's read: the tray holds the guard by then, so the launch is handed over.
                reads = self.scenario.cli_runs().count("agents --json")
                wait_until(lambda: self.scenario.cli_runs().count("agents --json") > reads,
                           "the page's first read")
                self.registered_item(watcher, tray.pid)
                if unload is not False:
                    self.wait_unloaded(tray)
                startup_id = f"quorvel-test-{unload}_TIME4242"
                launch(self.scenario, env_overrides={"DESKTOP_STARTUP_ID": startup_id})
                window = wait_until(lambda: find_main_window(tray.pid), "the window")
                wait_until(lambda: is_viewable(window), "the window to show")
                self.assertIn(f'"{startup_id}"', xprop(window, "_NET_STARTUP_ID"))
                self.assertEqual(tray.stop(), 0)

    def test_a_killed_window_process_leaves_the_tray_and_the_next_show_works(self):
        self.configure(False)
        watcher = self.watcher()
        tray = self.start_tray()
        item = self.registered_item(watcher, tray.pid)
        for shown in (True, False):
            with self.subTest("shown" if shown else "hidden"):
                window = tray.main_window()
                if shown:
                    launch(self.scenario)
                    wait_until(lambda: is_viewable(window), "the window to show")
                os.kill(self.window_pid(tray), signal.SIGKILL)
                wait_until(lambda: self.window_pid(tray) is None, "the window process to go")
                self.assertIsNone(tray.process.poll(), "the tray ended with its window")
                self.assertTrue(watcher.registered(), "the icon went with the window")
                item.click("Open Quorvel")
                wait_until(lambda: is_viewable(tray.main_window()), "the window to show again")
                close_window(tray.main_window())
        self.assertIn("tray: the window process was ended by signal 9", tray.stderr())
        self.assertEqual(tray.stop(), 0)

    def test_a_window_process_that_keeps_failing_is_retried_later_and_said_once(self):
        # The program with its modules beside it, and a window helper that fails at once.
        app = os.path.join(self.scenario.root, "app")
        os.mkdir(app)
        for name in os.listdir(os.path.dirname(TRAY)):
            if name.startswith("libquorvel-") and name.endswith(".so"):
                shutil.copy(os.path.join(os.path.dirname(TRAY), name), app)
        shutil.copy(TRAY, os.path.join(app, "quorvel-tray"))
        helper = os.path.join(app, "quorvel-tray-window")
        with open(helper, "w") as f:
            f.write("#!/bin/sh\necho started >> \"$0.log\"\nexit 1\n")
        os.chmod(helper, 0o755)
        stderr_path = os.path.join(self.scenario.root, "tray.err")
        with open(stderr_path, "w") as stderr:
            process = subprocess.Popen([os.path.join(app, "quorvel-tray")], env=self.scenario.env,
                                       stdout=subprocess.DEVNULL, stderr=stderr)
        tray = TrayProcess(process, stderr_path)
        self.addCleanup(tray.stop)
        starts = lambda: len(read_lines(helper + ".log"))  # noqa: E731
        # Its first try comes once the tray holds the guard: launches are handed to it from then.
        wait_until(lambda: starts() >= 1, "the start-up's try")
        for _ in range(4):
            launch(self.scenario)
        wait_until(lambda: starts() >= 4, "the helper to be tried again")
        line = "tray: the window process keeps ending soon after its start"
        wait_until(lambda: line in tray.stderr(), "the line that says so")
        # The delay grows: not a start per show, and the tray lives on.
        tried = starts()
        for _ in range(3):
            launch(self.scenario)
        assert_stays(lambda: starts() <= tried + 1, 1.5, "at most one more try")
        self.assertIsNone(process.poll())
        self.assertEqual(tray.stderr().count(line), 1, tray.stderr())

    def test_show_and_hide_in_a_tight_loop_stays_up(self):
        self.configure(0)
        tray = self.start_tray()
        # The page's first read: the tray holds the guard by then, so launches are handed over.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")
        for _ in range(15):
            launch(self.scenario)
            window = find_main_window(tray.pid)
            if window:
                close_window(window)
        launch(self.scenario)
        wait_until(lambda: is_viewable(tray.main_window()), "the window to show at the end")
        self.assertIsNone(tray.process.poll())
        self.assertEqual(tray.stop(), 0)


if __name__ == "__main__":
    unittest.main()
