"""The menu entry and the autostart entry of an installed tree (`cmake --install` into a
temporary prefix), launched the way a desktop launches them (`gio launch`): the tray starts from
wherever it was installed, and a launch from the menu while it runs shows its window."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from harness import TRAY, DesktopTest, find_main_window, is_viewable, run, wait_until

BUILD = os.path.dirname(TRAY)
APP_ID = "dev.quorvel.Tray"


class InstalledTree:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quorvel-installed-")
        self.prefix = os.path.join(self.root, "usr")
        run(["cmake", "--install", BUILD, "--prefix", self.prefix], timeout=120)
        self.bin = os.path.join(self.prefix, "bin")
        self.menu_entry = os.path.join(self.prefix, "share", "applications", f"{APP_ID}.desktop")
        self.autostart_entry = os.path.join(self.prefix, "etc", "xdg", "autostart",
                                            f"{APP_ID}.desktop")

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


def processes_of(executable):
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == executable:
                    found.append(int(pid))
            except OSError:
                pass
    return found


def end_process(pid):
    """SIGTERM, as a session end does, to a tray that the test did not start itself."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    # Gone or a zombie: either way its executable link no longer resolves.
    wait_until(lambda: not os.path.exists(f"/proc/{pid}/exe"), "the tray to end")


class DesktopEntries(DesktopTest):

    def setUp(self):
        super().setUp()
        self.tree = InstalledTree()
        self.addCleanup(self.tree.remove)
        # As a session has it: the program found on PATH by the entries' Exec line.
        self.scenario.env["PATH"] = self.tree.bin + os.pathsep + self.scenario.env["PATH"]

    def gio_launch(self, entry):
        # The launched tray inherits gio's streams: a file, not a pipe that it would hold open.
        with tempfile.TemporaryFile(mode="w+", dir=self.scenario.root) as log:
            status = subprocess.run(["gio", "launch", entry], env=self.scenario.env,
                                    stdout=subprocess.DEVNULL, stderr=log, timeout=30).returncode
            log.seek(0)
            self.assertEqual(status, 0, log.read())

    def test_autostart_starts_the_installed_tray_hidden(self):
        self.gio_launch(self.tree.autostart_entry)
        installed = os.path.join(self.tree.bin, "quorvel-tray")
        pid = wait_until(lambda: (processes_of(installed) or [None])[0], "the installed tray")
        self.addCleanup(end_process, pid)
        window = wait_until(lambda: find_main_window(pid), "its main window")
        # Its shell module came from the installed tree: the page runs and reads.
        wait_until(lambda: "agents --json" in self.scenario.cli_runs(), "the page's first read")
        self.assertFalse(is_viewable(window))

    def test_menu_entry_shows_the_running_trays_window(self):
        tray = self.start_tray()
        window = tray.main_window()
        self.assertFalse(is_viewable(window))
        self.gio_launch(self.tree.menu_entry)
        wait_until(lambda: is_viewable(window), "the window to show")
        self.assertIsNone(tray.process.poll())
        # The menu's launch handed over and ended; only the first tray runs.
        wait_until(lambda: not processes_of(os.path.join(self.tree.bin, "quorvel-tray")),
                   "the second launch to end")


if __name__ == "__main__":
    unittest.main(verbosity=2)
