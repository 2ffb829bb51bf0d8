"""Desktop test harness: the real tray on the test's X display and private session bus.

Run every test file under the desktop session of tests/support/desktop.py (CTest does), which
provides Xvfb, a private bus and a private runtime folder. Each case gets its own Scenario (a
Sandbox of tests/support/sandbox.py): temporary home folders, the stand-in CLI with a data folder and an
invocation log, and a fake default browser. Tests talk to the tray the way the desktop does (X11
window state, second launches) and the way the page does (the bridge, through WebKitWebDriver
driving the real web view in automation mode).

Python standard library only; helper programs: xdotool, xprop, xwininfo, wmctrl, xfwm4,
WebKitWebDriver.
"""

import os
import subprocess
import tempfile
import unittest

import webdriver
from processes import (children, free_port, tray_pids, kill_processes_with_env, run,  # noqa: F401
                       with_overrides, TrayProcess)
from sandbox import Sandbox, read_lines
from standin import standin_env
from waiting import WAIT_S, assert_stays, wait_quiet, wait_until  # noqa: F401
from webdriver import WebDriverError  # noqa: F401

TRAY = os.environ["QUORVEL_TEST_TRAY"]
STANDIN = os.environ["QUORVEL_TEST_STANDIN"]
DEMO_DATA = os.environ["QUORVEL_DEMO_DATA"]
PAGE_URL = "quorvel://app/index.html"


class Scenario(Sandbox):
    """Folders and environment of one test case. `data` is the stand-in's data folder."""

    def __init__(self, data=DEMO_DATA):
        super().__init__(prefix="quorvel-desktop-")
        self.cli_log = os.path.join(self.root, "cli.log")
        self.browser_log = os.path.join(self.root, "browser.log")
        self.install_fake_browser(self.browser_log)
        self.env.update(standin_env(STANDIN, data, self.cli_log))
        # GTK and fontconfig keep caches for the life of the process; not our leaks.
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"

    def cli_runs(self):
        """The stand-in's invocations so far, one text per run ("agents --json")."""
        return read_lines(self.cli_log)

    def browser_opened(self):
        return read_lines(self.browser_log)

    def wait_cli_quiet(self, quiet_s=1.0):
        """Waits until no new CLI run has started for `quiet_s` seconds; returns the runs."""
        return wait_quiet(self.cli_runs, quiet_s, "the CLI runs to settle")


class Tray(TrayProcess):
    """A tray process started by the test, with its standard streams captured in files."""

    def __init__(self, scenario, args=(), env_overrides=None):
        env = with_overrides(scenario.env, env_overrides)
        stderr_path = tempfile.mktemp(dir=scenario.root, prefix="tray-stderr-")
        with open(stderr_path, "w") as stderr:
            process = subprocess.Popen([TRAY, *args], env=env, stdout=subprocess.DEVNULL,
                                       stderr=stderr)
        super().__init__(process, stderr_path)

    def main_window(self):
        def probe():
            if self.process.poll() is not None:
                raise AssertionError(f"the tray ended ({self.process.returncode}) before its "
                                     f"window showed:\n{self.stderr()}")
            return find_main_window(self.pid)

        return wait_until(probe, "the main window")


def launch(scenario, args=(), env_overrides=None, timeout=WAIT_S):
    """A launch that is expected to end on its own: (exit status, stdout, stderr)."""
    env = with_overrides(scenario.env, env_overrides)
    done = run([TRAY, *args], env=env, timeout=timeout, check=False)
    return done.returncode, done.stdout, done.stderr


# X11: the main window is the tray process's toplevel with the window role "main".

def find_main_window(pid):
    found = [window for process in tray_pids(pid)
             for window in run(["xdotool", "search", "--pid", str(process)],
                               check=False).stdout.split()]
    for window in found:
        role = run(["xprop", "-id", window, "WM_WINDOW_ROLE"], check=False).stdout
        if '"main"' in role:
            return window
    return None


def windows_of_type(pid, kind):
    """The visible windows of a `_NET_WM_WINDOW_TYPE` (POPUP_MENU, TOOLTIP, NORMAL) of the tray
    and its window process."""
    found = [window for process in tray_pids(pid)
             for window in run(["xdotool", "search", "--onlyvisible", "--pid", str(process)],
                               check=False).stdout.split()]
    return [w for w in found if f"_NET_WM_WINDOW_TYPE_{kind}" in xprop(w, "_NET_WM_WINDOW_TYPE")]


def window_info(window):
    return run(["xwininfo", "-id", window]).stdout


def is_viewable(window):
    return "Map State: IsViewable" in window_info(window)


def net_wm_state(window):
    return run(["xprop", "-id", window, "_NET_WM_STATE"], check=False).stdout


def xprop(window, name):
    return run(["xprop", "-id", window, name], check=False).stdout


def geometry(window):
    """(x, y, width, height) of the window's client area on the screen."""
    info = window_info(window)
    field = lambda label: int(info.split(label)[1].split()[0])
    return (field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
            field("Height:"))


def close_window(window):
    """A close request through the window manager, as the title bar's close button sends."""
    run(["wmctrl", "-i", "-c", window])


def minimize_window(window):
    run(["xdotool", "windowminimize", window])


class WindowManager:
    """xfwm4 on the test's display: needed for close requests, minimizing and focus."""

    def __init__(self, scenario):
        self.scenario = scenario

    def __enter__(self):
        self.log = open(os.path.join(self.scenario.root, "xfwm4.log"), "w")
        self.process = subprocess.Popen(["xfwm4", "--compositor=off", "--replace"],
                                        env=self.scenario.env, stdout=self.log, stderr=self.log)

        def running():
            if self.process.poll() is not None:
                self.log.close()
                with open(self.log.name) as f:
                    raise AssertionError(f"xfwm4 ended: {f.read()}")
            return run(["wmctrl", "-m"], check=False).returncode == 0

        wait_until(running, "the window manager (xfwm4) to manage the display", timeout=90)
        return self

    def __exit__(self, *exc):
        # What the next test needs is the display free of this manager (wmctrl -m finds none), not
        # the process gone: under load xfwm4 can take longer than a wait to return after SIGTERM.
        def gone():
            return run(["wmctrl", "-m"], check=False).returncode != 0

        self.process.terminate()
        try:
            wait_until(gone, "the window manager to leave the display")
        except AssertionError:
            self.process.kill()
            wait_until(gone, "the window manager to leave the display after SIGKILL")
        finally:
            if self.process.poll() is None:
                self.process.kill()
            self.process.wait()
            self.log.close()


class WebDriver(webdriver.WebDriver):
    """WebKitWebDriver driving the real tray in automation mode (QUORVEL_TRAY_AUTOMATION=1).

    The driver starts the tray itself; the session's browsing context is the tray's main window
    (shown when the session starts), with the app's page already loaded.
    """

    def __init__(self, scenario, env_overrides=None, page_load_ms=3000):
        env = with_overrides(scenario.env, {"QUORVEL_TRAY_AUTOMATION": "1"})
        super().__init__(with_overrides(env, env_overrides))
        try:
            self.start_session(TRAY)
            wait_until(lambda: self.execute("return document.readyState") == "complete",
                       "the page to load")
            # From here on a load that the app refuses gives up after this long.
            self.set_timeouts(pageLoad=page_load_ms)
        except BaseException:
            self.quit()
            raise


class DesktopTest(unittest.TestCase):
    """A fresh Scenario per case, cleaned up whatever happens."""

    data = DEMO_DATA

    def setUp(self):
        self.scenario = Scenario(self.data)
        self.addCleanup(self.scenario.cleanup)

    def start_tray(self, args=(), env_overrides=None):
        tray = Tray(self.scenario, args, env_overrides)
        self.addCleanup(tray.stop)
        return tray

    def start_driver(self, env_overrides=None, page_load_ms=3000):
        driver = WebDriver(self.scenario, env_overrides, page_load_ms)
        self.addCleanup(driver.quit)
        return driver

    def window_manager(self):
        manager = WindowManager(self.scenario).__enter__()
        self.addCleanup(manager.__exit__, None, None, None)
        return manager
