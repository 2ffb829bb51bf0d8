"""Start-up and lifecycle of the real tray: hidden window, second launches, self-test, help and
version beside the tray, an unreachable guard, the guard without a session bus, no display."""

import json
import os
import signal
import stat
import subprocess
import time
import unittest

from harness import (DesktopTest, Tray, assert_stays, close_window, geometry, is_viewable,
                     launch, minimize_window, net_wm_state, run, wait_until, xprop)

SCREEN_W, SCREEN_H = 1280, 800
HERE = os.path.dirname(os.path.abspath(__file__))
NO_BUS = {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"}
ENTRIES = [os.path.join(HERE, "..", "..", "packaging", name)
           for name in ("dev.quorvel.Tray.desktop", "dev.quorvel.Tray.autostart.desktop")]


class Startup(DesktopTest):

    def test_window_starts_hidden_and_a_second_launch_shows_it(self):
        self.window_manager()
        tray = self.start_tray()
        window = tray.main_window()
        self.assertFalse(is_viewable(window))
        # The hidden page runs: its first read reaches the CLI.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")

        self.assertIn('"Quorvel"', xprop(window, "WM_NAME"))
        # The window manager picks the size it draws (title bar, switcher, HiDPI).
        icons = xprop(window, "_NET_WM_ICON")
        for size in (16, 22, 24, 32, 48, 64, 128):
            self.assertIn(f"Icon ({size} x {size})", icons)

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
        # What window-manager rules match, and the desktop entries' StartupWMClass with them.
        self.assertEqual(xprop(window, "WM_CLASS").strip(),
                         'WM_CLASS(STRING) = "dev.quorvel.Tray", "dev.quorvel.Tray"')
        for entry in ENTRIES:
            with open(entry) as f:
                self.assertIn("\nStartupWMClass=dev.quorvel.Tray\n", f.read(), entry)
        # A normal window of its own, which tiling managers tile rather than float.
        self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", xprop(window, "_NET_WM_WINDOW_TYPE"))
        self.assertIn("not found", xprop(window, "WM_TRANSIENT_FOR"))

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

    def test_help_version_and_selftest_leave_the_tray_alone(self):
        tray = self.start_tray()
        window = tray.main_window()
        cases = [
            (["--help"], lambda out: out.startswith("Usage: quorvel-tray ")),
            (["--version"], lambda out: out == "quorvel-tray 0.4.0\n"),
            (["%U", "--version", "--help"], lambda out: out == "quorvel-tray 0.4.0\n"),
            (["--help", "--selftest"], lambda out: "health" in json.loads(out)),
        ]
        for args, stdout_ok in cases:
            with self.subTest(args=args):
                status, stdout, _ = launch(self.scenario, args)
                self.assertIn(status, (0, 1))
                self.assertTrue(stdout_ok(stdout), stdout)
        # Had any of them reached the tray, the window would be up by now.
        self.assertEqual(launch(self.scenario, ["--version"])[0], 0)
        self.assertFalse(is_viewable(window))
        self.assertIsNone(tray.process.poll())

    def assert_start_up_failure(self, status, stdout, stderr, reason):
        self.assertEqual((status, stdout), (101, ""), stderr)
        self.assertRegex(stderr, "^error while running Quorvel tray application: " + reason +
                         "[^\n]*\n$")

    def test_a_launch_that_cannot_reach_the_guard_fails_with_101(self):
        # Someone else holds the tray's name: calls to it fail, or the hand-over is answered as
        # if nobody held it, and then registering as the tray fails.
        cases = [("silent", "cannot hand over to the running tray: "),
                 ("nobody-home", "cannot register with the single-instance guard: ")]
        for mode, reason in cases:
            with self.subTest(mode):
                squatter = subprocess.Popen(
                    ["/usr/bin/python3", os.path.join(HERE, "name_squatter.py"), mode],
                    env=self.scenario.env, stdout=subprocess.PIPE, text=True)
                try:
                    self.assertEqual(squatter.stdout.readline(), "ready\n")
                    self.assert_start_up_failure(*launch(self.scenario), reason)
                finally:
                    squatter.terminate()
                    squatter.wait(timeout=30)

    def test_a_launch_handed_to_a_tray_that_ends_becomes_the_tray(self):
        # The first instance leaves the bus holding the call, as a tray quit just before does.
        squatter = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "name_squatter.py"), "ending"],
            env=self.scenario.env, stdout=subprocess.PIPE, text=True)
        self.addCleanup(squatter.wait, timeout=30)
        self.addCleanup(squatter.kill)
        self.assertEqual(squatter.stdout.readline(), "ready\n")
        tray = self.start_tray()
        tray.main_window()
        self.assertEqual(squatter.wait(timeout=30), 0)
        self.assertIsNone(tray.process.poll())
        self.assertNotIn("error", tray.stderr())
        # It is the tray now: the next launch is handed to it.
        self.assertEqual(launch(self.scenario)[0], 0)
        wait_until(lambda: is_viewable(tray.main_window()), "the window to show")

    def assert_is_the_tray(self, tray, env):
        """`tray` runs and is the one that a launch shows; then it ends."""
        window = tray.main_window()
        self.assertIsNone(tray.process.poll(), tray.stderr())
        self.assertEqual(launch(self.scenario, env_overrides=env)[0], 0)
        wait_until(lambda: is_viewable(window), "the window to show")
        self.assertEqual(tray.stop(), 0)

    def test_a_launch_right_after_a_quit_becomes_the_tray(self):
        # A user who quits and starts it again at once, with and without a session bus.
        for name, env in (("session bus", {}), ("no bus", NO_BUS)):
            with self.subTest(name):
                for _ in range(3):
                    ending = self.start_tray(env_overrides=env)
                    ending.main_window()
                    ending.process.send_signal(signal.SIGTERM)
                    tray = self.start_tray(env_overrides=env)
                    self.assertEqual(ending.wait_exit(), 0)
                    self.assert_is_the_tray(tray, env)

    def test_a_launch_waiting_at_a_tray_that_was_told_to_quit_becomes_the_tray(self):
        # The quit signal reaches a tray that cannot run yet (stopped, as a busy one is late),
        # while a launch waits for its answer: once it runs, it ends without answering.
        for name, env in (("session bus", {}), ("no bus", NO_BUS)):
            with self.subTest(name):
                ending = self.start_tray(env_overrides=env)
                ending.main_window()
                ending.process.send_signal(signal.SIGSTOP)
                tray = self.start_tray(env_overrides=env)
                time.sleep(1)  # the launch's request sent (a later one only makes this easier)
                ending.process.send_signal(signal.SIGTERM)
                ending.process.send_signal(signal.SIGCONT)
                self.assertEqual(ending.wait_exit(), 0)
                self.assert_is_the_tray(tray, env)

    def test_a_launch_beside_a_stopped_tray_gives_up_with_101(self):
        tray = self.start_tray()
        tray.main_window()
        tray.process.send_signal(signal.SIGSTOP)
        try:
            # The bus call's own limit is 25 s.
            result = launch(self.scenario, timeout=60)
        finally:
            tray.process.send_signal(signal.SIGCONT)
        self.assert_start_up_failure(*result, "cannot hand over to the running tray: ")

    def test_without_a_session_bus_a_second_launch_hands_over(self):
        first = self.start_tray(env_overrides=NO_BUS)
        window = first.main_window()
        status, stdout, stderr = launch(self.scenario, ["some", "args"], env_overrides=NO_BUS)
        self.assertEqual((status, stdout), (0, ""), stderr)
        wait_until(lambda: is_viewable(window), "the window to show")
        self.assertIsNone(first.process.poll())
        self.assertNotIn("guard off", first.stderr())
        # A private folder in the runtime folder: nobody else may reach the socket.
        folder = os.path.join(self.scenario.env["XDG_RUNTIME_DIR"], "dev.quorvel.Tray")
        modes = {name: stat.S_IMODE(os.lstat(os.path.join(folder, name)).st_mode)
                 for name in ("", "instance.lock", "instance.sock")}
        self.assertEqual(modes, {"": 0o700, "instance.lock": 0o600, "instance.sock": 0o600})
        self.assertEqual(first.stop(), 0)

    def test_a_second_launch_hands_over_without_loading_gtk(self):
        for name, env in (("session bus", {}), ("no bus", NO_BUS)):
            with self.subTest(name):
                tray = self.start_tray(env_overrides=env)
                window = tray.main_window()
                # The dynamic loader lists every library it loads on stderr.
                status, _, stderr = launch(self.scenario, env_overrides={**env, "LD_DEBUG": "libs"})
                self.assertEqual(status, 0)
                self.assertIn("libgio-2.0", stderr)
                for library in ("libgtk-3", "libwebkit2gtk", "libquorvel-shell"):
                    self.assertNotIn(library, stderr)
                wait_until(lambda: is_viewable(window), "the window to show")
                self.assertEqual(tray.stop(), 0)

    def test_without_a_session_bus_a_dead_first_instance_does_not_hold_the_guard(self):
        dead = self.start_tray(env_overrides=NO_BUS)
        dead.main_window()
        dead.process.kill()
        dead.wait_exit()
        # Its lock file and socket are still there; the next launch becomes the tray.
        tray = self.start_tray(env_overrides=NO_BUS)
        window = tray.main_window()
        self.assertEqual(launch(self.scenario, env_overrides=NO_BUS)[0], 0)
        wait_until(lambda: is_viewable(window), "the window to show")

    def test_without_a_session_bus_the_guard_answers_only_its_own_user(self):
        # The login's start: with nothing to show the icon (no bus here), only a launch shows the
        # window.
        tray = self.start_tray(args=["--at-login"], env_overrides=NO_BUS)
        window = tray.main_window()
        runtime = self.scenario.env["XDG_RUNTIME_DIR"]
        folder = os.path.join(runtime, "dev.quorvel.Tray")
        # Loosened by hand, so that another user can get as far as connecting.
        os.chmod(self.scenario.root, 0o711)
        self.addCleanup(os.chmod, self.scenario.root, 0o700)
        os.chmod(runtime, 0o711)
        os.chmod(folder, 0o711)
        os.chmod(os.path.join(folder, "instance.sock"), 0o666)
        self.addCleanup(os.chmod, runtime, 0o700)
        client = ("import socket, struct, sys\n"
                  "s = socket.socket(socket.AF_UNIX)\n"
                  "s.connect(sys.argv[1])\n"
                  "body = b'/\\0quorvel-tray\\0'\n"
                  "try:\n"
                  "    s.sendall(struct.pack('=I', len(body)) + body)\n"
                  "    print('answered' if s.recv(1) else 'closed')\n"
                  "except (BrokenPipeError, ConnectionResetError):\n"
                  "    print('closed')\n")
        done = run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                    "/usr/bin/python3", "-c", client, os.path.join(folder, "instance.sock")],
                   check=False)
        self.assertEqual(done.stdout, "closed\n", done.stderr)
        assert_stays(lambda: not is_viewable(window), 1, "the window hidden")
        self.assertEqual(launch(self.scenario, env_overrides=NO_BUS)[0], 0)
        wait_until(lambda: is_viewable(window), "the window to show")

    def test_without_a_bus_or_a_private_folder_each_launch_runs_on_its_own(self):
        # Where the guard's folder would be, in the runtime and in the cache folder, a link
        # stands: refused, so nothing can find the first tray. Both run, and both say why.
        env = dict(NO_BUS)
        for name in ("runtime", "cache"):
            base = os.path.join(self.scenario.root, "linked-" + name)
            os.makedirs(base)
            os.symlink(self.scenario.root, os.path.join(base, "dev.quorvel.Tray"))
            env["XDG_RUNTIME_DIR" if name == "runtime" else "XDG_CACHE_HOME"] = base
        first = self.start_tray(env_overrides=env)
        second = self.start_tray(env_overrides=env)
        self.assertNotEqual(first.main_window(), second.main_window())
        for tray in (first, second):
            self.assertRegex(tray.stderr(), "^tray: no session bus and no private folder \\(.*is "
                             "not a folder\\); single-instance guard off\n")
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
