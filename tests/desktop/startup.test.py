"""Start-up and lifecycle of the real tray: hidden window, second launches, self-test beside the
tray, no session bus, no display."""

import json
import unittest

from harness import (DesktopTest, Tray, close_window, geometry, is_viewable, launch,
                     minimize_window, net_wm_state, run, wait_until, xprop)

SCREEN_W, SCREEN_H = 1280, 800


class Startup(DesktopTest):

    def test_window_starts_hidden_and_a_second_launch_shows_it(self):
        self.window_manager()
        tray = self.start_tray()
        window = tray.main_window()
        self.assertFalse(is_viewable(window))
        # The hidden page runs: its first read reaches the CLI.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")

        self.assertIn('"Quorvel"', xprop(window, "WM_NAME"))
        self.assertIn("Icon (32 x 32)", xprop(window, "_NET_WM_ICON"))

        status, stdout, _ = launch(self.scenario, ["some", "args"])
        self.assertEqual((status, stdout), (0, ""))
        wait_until(lambda: is_viewable(window), "the window to show")
        x, y, width, height = geometry(window)
        self.assertEqual((width, height), (380, 600))
        # Centred; the frame's decorations shift the client area a little.
        self.assertLess(abs(x + width / 2 - SCREEN_W / 2), 40)
        self.assertLess(abs(y + height / 2 - SCREEN_H / 2), 40)
        wait_until(lambda: "_NET_WM_STATE_FOCUSED" in net_wm_state(window), "the focus")
        hints = xprop(window, "WM_NORMAL_HINTS")
        self.assertIn("minimum size: 340 by 460", hints)
        self.assertIn("maximum size: 520 by 32767", hints)

        self.assertEqual(tray.stop(), 0)

    def test_close_hides_and_a_second_launch_restores_hidden_or_minimized(self):
        self.window_manager()
        tray = self.start_tray()
        window = tray.main_window()
        for how_it_went_away in ("closed", "minimized", "closed"):
            with self.subTest(how_it_went_away):
                self.assertEqual(launch(self.scenario)[0], 0)
                wait_until(lambda: is_viewable(window), "the window to show")
                if how_it_went_away == "closed":
                    close_window(window)
                else:
                    minimize_window(window)
                    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in net_wm_state(window),
                               "the window to minimize")
                wait_until(lambda: not is_viewable(window), "the window to go")
                self.assertIsNone(tray.process.poll(), "closing must not end the tray")
                self.assertEqual(launch(self.scenario)[0], 0)
                wait_until(lambda: is_viewable(window), "the window to come back")
                self.assertNotIn("_NET_WM_STATE_HIDDEN", net_wm_state(window))
                # Still the same window: never destroyed and re-created.
                self.assertEqual(tray.main_window(), window)

    def test_second_launch_without_a_display_hands_over(self):
        tray = self.start_tray()
        window = tray.main_window()
        status, _, stderr = launch(self.scenario, env_overrides={"DISPLAY": None})
        self.assertEqual(status, 0, stderr)
        wait_until(lambda: is_viewable(window), "the window to show")

    def test_selftest_runs_beside_the_tray(self):
        tray = self.start_tray()
        tray.main_window()
        status, stdout, stderr = launch(self.scenario, ["--selftest"])
        # The demo data reads fine (Green or Yellow): anything but 0 is a failure.
        self.assertEqual(status, 0, stderr)
        self.assertRegex(stderr, r"^selftest: health=(Green|Yellow) ")
        self.assertIn("health", json.loads(stdout))
        self.assertIsNone(tray.process.poll())

    def test_without_a_session_bus_each_launch_runs_on_its_own(self):
        # No bus, no guard: the second launch cannot find the first, so it becomes a tray too,
        # and both say why.
        no_bus = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
        first = self.start_tray(env_overrides=no_bus)
        second = self.start_tray(env_overrides=no_bus)
        first_window, second_window = first.main_window(), second.main_window()
        self.assertNotEqual(first_window, second_window)
        for tray in (first, second):
            wait_until(lambda: "tray: no session bus; single-instance guard off\n" in tray.stderr(),
                       "the diagnostic")
            self.assertIsNone(tray.process.poll())
        self.assertEqual([first.stop(), second.stop()], [0, 0])

    def test_no_display_is_a_start_up_failure(self):
        status, stdout, stderr = launch(self.scenario, env_overrides={"DISPLAY": None})
        self.assertEqual(status, 101)
        self.assertEqual(stdout, "")
        self.assertTrue(stderr.startswith("error while running Quorvel tray application: "),
                        stderr)
        # It never started: the bus name is free for the next launch.
        names = run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.ListNames"]).stdout
        self.assertNotIn("dev.quorvel.Tray", names)


if __name__ == "__main__":
    unittest.main(verbosity=2)
