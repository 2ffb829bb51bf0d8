"""The window's page as a person meets it over weeks: no context menu but Copy on selected text,
and a page process that dies is replaced by a freshly loaded page (a few times a minute at most)."""

import os
import signal
import subprocess
import unittest

from harness import (DesktopTest, assert_stays, children, find_main_window, geometry,
                     is_viewable, launch, run, tray_pids, wait_until, windows_of_type, xprop)

RELOADING = "tray: the window's page process crashed; reloading the page"
GIVING_UP = ("tray: the window's page process crashed again (4 times within a minute); not "
             "reloading it until the window is opened again")


def web_processes(pid):
    """The tray's live page processes, children of its window process (the kernel cuts the name
    to "WebKitWebProces")."""
    return [child for window in tray_pids(pid)[1:] for child, state, name in children(window)
            if name.startswith("WebKitWebProc") and state != "Z"]


def clipboard_text(env):
    """The CLIPBOARD selection's text, read by a GTK client of the test's display."""
    script = ("import gi; gi.require_version('Gtk', '3.0');"
              "from gi.repository import Gtk, Gdk;"
              "print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or '', end='')")
    return subprocess.run(["/usr/bin/python3", "-c", script], env=env, capture_output=True,
                          text=True, timeout=30).stdout


class ContextMenu(DesktopTest):

    def right_click(self, driver, window, css):
        """A right click on the element's centre, as the pointer makes it."""
        box = driver.execute("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                             "return [r.left + r.width / 2, r.top + r.height / 2];", css)
        x, y, _, _ = geometry(window)
        driver.execute("window.__menus = 0;"
                       "addEventListener('contextmenu', () => window.__menus++, {once: true});")
        run(["xdotool", "mousemove", str(x + int(box[0])), str(y + int(box[1])), "click", "3"])
        wait_until(lambda: driver.execute("return window.__menus") == 1, "the click to arrive")

    def test_no_menu_but_copy_on_selected_error_details(self):
        env = {"QUORVEL_STANDIN_STDERR": "the memory is locked by another writer",
               "QUORVEL_STANDIN_EXIT_CODE": "3"}
        driver = self.start_driver(env_overrides=env)
        pid = driver.app_pid()
        window = wait_until(lambda: find_main_window(pid), "the window")
        wait_until(lambda: driver.execute(
            "return !document.getElementById('state-error').classList.contains('hidden')"),
            "the error view")

        for place in ("h2.error-title", "#error-detail"):
            with self.subTest(place):
                self.right_click(driver, window, place)
                # The engine answers the click within a frame or two; give it many.
                assert_stays(lambda: windows_of_type(pid, "POPUP_MENU") == [], 1.0, "no menu at all")

        details = driver.execute(
            "document.querySelector('.diag-disclosure').open = true;"
            "const pre = document.getElementById('error-command');"
            "getSelection().selectAllChildren(pre);"
            "return getSelection().toString();")
        self.assertIn("quorvel agents --json", details)
        self.right_click(driver, window, "#error-command")
        wait_until(lambda: windows_of_type(pid, "POPUP_MENU"), "the Copy menu")
        # The first entry twice over: a menu of one entry wraps around to it again.
        run(["xdotool", "key", "Down", "Down", "Return"])
        wait_until(lambda: not windows_of_type(pid, "POPUP_MENU"), "the menu to close")
        self.assertEqual(wait_until(lambda: clipboard_text(self.scenario.env), "the copy"), details)


class PageProcess(DesktopTest):

    def kill_page_process(self, tray):
        [process] = wait_until(lambda: web_processes(tray.pid), "the page process")
        os.kill(process, signal.SIGKILL)
        return process

    def test_a_crashed_page_reloads_and_reads_a_few_times_a_minute(self):
        tray = self.start_tray()
        window = tray.main_window()
        # Started by hand where nothing shows the icon: the window shows after a few seconds, and
        # showing it is a new try for a page given up. Crash the page after that.
        wait_until(lambda: is_viewable(window), "the window to show")
        self.scenario.wait_cli_quiet()

        for crash in range(1, 4):
            with self.subTest(crash=crash):
                reads = self.scenario.cli_runs().count("agents --json")
                killed = self.kill_page_process(tray)
                # The new page reads afresh, in a new process.
                wait_until(lambda: self.scenario.cli_runs().count("agents --json") > reads,
                           "the reloaded page's read")
                self.assertNotIn(killed, web_processes(tray.pid))
                self.assertEqual(tray.stderr().splitlines().count(RELOADING), crash)

        self.kill_page_process(tray)
        wait_until(lambda: GIVING_UP in tray.stderr().splitlines(), "the tray to give up")
        assert_stays(lambda: web_processes(tray.pid) == [], 2.0,
                     "no fourth reload within the minute")

        # Opening the window is worth one more try.
        reads = self.scenario.cli_runs().count("agents --json")
        self.assertEqual(launch(self.scenario)[0], 0)
        wait_until(lambda: self.scenario.cli_runs().count("agents --json") > reads,
                   "the page's read after opening the window")
        self.assertEqual(len(web_processes(tray.pid)), 1)
        self.assertEqual(tray.stderr().splitlines().count(RELOADING), 3)
        self.assertIsNone(tray.process.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
