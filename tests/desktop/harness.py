"""Desktop test harness: the real tray on the test's X display and private session bus.

Run every test file under `run_desktop_test.sh`, which provides Xvfb, a private bus and a private
runtime folder. Each case gets its own Scenario: temporary home folders, the stand-in CLI with a
data folder and an invocation log, and a fake default browser. Tests talk to the tray the way the
desktop does (X11 window state, second launches) and the way the page does (the bridge, through
WebKitWebDriver driving the real web view in automation mode).

Python standard library only; helper programs: xdotool, xprop, xwininfo, wmctrl, xfwm4,
WebKitWebDriver.
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

TRAY = os.environ["QUORVEL_TRAY"]
STANDIN = os.environ["QUORVEL_STANDIN"]
DEMO_DATA = os.environ["QUORVEL_DEMO_DATA"]
PAGE_URL = "quorvel://app/index.html"

# Generous: these bound a hang, they do not measure speed.
WAIT_S = 30


def wait_until(probe, what, timeout=WAIT_S, interval=0.05):
    """Polls `probe` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def run(args, env=None, timeout=WAIT_S, check=True):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout,
                          check=check)


class Scenario:
    """Folders and environment of one test case. `data` is the stand-in's data folder."""

    def __init__(self, data=DEMO_DATA):
        self.root = tempfile.mkdtemp(prefix="quorvel-desktop-")
        self.home = self._folder("home")
        self.quorvel_home = self._folder("quorvel-home")
        self._folder("quorvel-home/presence")
        self.data_home = self._folder("xdg-data")
        self.config_home = self._folder("xdg-config")
        self.cli_log = os.path.join(self.root, "cli.log")
        self.browser_log = os.path.join(self.root, "browser.log")
        self._install_fake_browser()
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "QUORVEL_HOME": self.quorvel_home,
            "QUORVEL_CLI": STANDIN,
            "QUORVEL_STANDIN_DATA": data,
            "QUORVEL_STANDIN_LOG": self.cli_log,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": self.config_home,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent",
            # GTK and fontconfig keep caches for the life of the process; not our leaks.
            "ASAN_OPTIONS": "detect_leaks=0",
        })
        for name in ("QUORVEL_TRAY_AUTOMATION", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)

    def _folder(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=0o700)
        return path

    def _install_fake_browser(self):
        """The desktop's default browser: a script that appends each address to a file."""
        script = os.path.join(self.root, "fake-browser")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.browser_log}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.data_home, "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                    "x-scheme-handler/https=fake-browser.desktop\n")

    @staticmethod
    def _lines(path):
        try:
            with open(path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def cli_runs(self):
        """The stand-in's invocations so far, one text per run ("agents --json")."""
        return self._lines(self.cli_log)

    def browser_opened(self):
        return self._lines(self.browser_log)

    def wait_cli_quiet(self, quiet_s=1.0):
        """Waits until no new CLI run has started for `quiet_s` seconds; returns the runs."""
        runs, since = self.cli_runs(), time.monotonic()

        def settled():
            nonlocal runs, since
            now = self.cli_runs()
            if now != runs:
                runs, since = now, time.monotonic()
            return time.monotonic() - since >= quiet_s

        wait_until(settled, "the CLI runs to settle")
        return runs

    def cleanup(self):
        kill_processes_with_env("QUORVEL_STANDIN_LOG", self.cli_log)
        shutil.rmtree(self.root, ignore_errors=True)


def kill_processes_with_env(name, value):
    """Ends leftovers of a case (a hanging stand-in) found by a variable of their environment."""
    marker = f"{name}={value}".encode()
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    os.kill(int(pid), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            pass


class Tray:
    """A tray process started by the test, with its standard streams captured in files."""

    def __init__(self, scenario, args=(), env_overrides=None):
        env = dict(scenario.env)
        for key, value in (env_overrides or {}).items():
            if value is None:
                env.pop(key, None)
            else:
                env[key] = value
        self.stderr_path = tempfile.mktemp(dir=scenario.root, prefix="tray-stderr-")
        self._stderr = open(self.stderr_path, "w")
        self.process = subprocess.Popen([TRAY, *args], env=env, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr)

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    def main_window(self):
        return wait_until(lambda: find_main_window(self.pid), "the main window")

    def wait_exit(self, timeout=WAIT_S):
        return self.process.wait(timeout=timeout)

    def stop(self):
        """SIGTERM, as a session end does; returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=WAIT_S)
        finally:
            self._stderr.close()


def launch(scenario, args=(), env_overrides=None, timeout=WAIT_S):
    """A launch that is expected to end on its own: (exit status, stdout, stderr)."""
    env = dict(scenario.env)
    for key, value in (env_overrides or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    done = run([TRAY, *args], env=env, timeout=timeout, check=False)
    return done.returncode, done.stdout, done.stderr


# X11: the main window is the tray process's toplevel with the window role "main".

def find_main_window(pid):
    found = run(["xdotool", "search", "--pid", str(pid)], check=False).stdout.split()
    for window in found:
        role = run(["xprop", "-id", window, "WM_WINDOW_ROLE"], check=False).stdout
        if '"main"' in role:
            return window
    return None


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

        wait_until(running, "the window manager")
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=WAIT_S)
        self.log.close()
        # The next manager must not meet this one's selection on the display.
        wait_until(lambda: run(["wmctrl", "-m"], check=False).returncode != 0,
                   "the window manager to leave")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class WebDriver:
    """WebKitWebDriver driving the real tray in automation mode (QUORVEL_TRAY_AUTOMATION=1).

    The driver starts the tray itself; the session's browsing context is the tray's main window
    (shown when the session starts), with the app's page already loaded.
    """

    def __init__(self, scenario, env_overrides=None, page_load_ms=3000):
        env = dict(scenario.env)
        env["QUORVEL_TRAY_AUTOMATION"] = "1"
        env.update(env_overrides or {})
        self.port = free_port()
        self.driver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        wait_until(self._driver_ready, "WebKitWebDriver")
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": TRAY, "args": []},
            "timeouts": {"pageLoad": WAIT_S * 1000, "script": WAIT_S * 1000},
        }}}
        self.session = self._call("POST", "/session", capabilities)["sessionId"]
        wait_until(lambda: self.execute("return document.readyState") == "complete",
                   "the page to load")
        # From here on a load that the app refuses gives up after this long.
        self._call("POST", "/timeouts", {"pageLoad": page_load_ms}, session=True)

    def _driver_ready(self):
        try:
            return self._call("GET", "/status", session=False)["ready"]
        except (OSError, WebDriverError):
            return False

    def _call(self, method, path, body=None, session=False):
        url = self.base + (f"/session/{self.session}" if session else "") + path
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(url, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=WAIT_S * 2) as response:
                return json.load(response)["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(json.load(error)["value"]) from None

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)},
                          session=True)

    def execute_async(self, script, *args):
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)},
                          session=True)

    def invoke(self, command, args=None):
        """A bridge call as the page makes it: {"ok": reply} or {"error": rejection text}."""
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__QUORVEL__.invoke(arguments[0], arguments[1]).then("
            "  (reply) => done({ok: reply}),"
            "  (error) => done({error: error instanceof Error ? error.message : String(error)}));",
            command, args)

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url}, session=True)

    def current_url(self):
        return self._call("GET", "/url", session=True)

    def find(self, css):
        found = self._call("POST", "/element", {"using": "css selector", "value": css},
                           session=True)
        return next(iter(found.values()))

    def click(self, element):
        return self._call("POST", f"/element/{element}/click", {}, session=True)

    def tray_pid(self):
        """The tray process that the driver started."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == self.driver.pid and os.readlink(f"/proc/{pid}/exe") == os.path.realpath(TRAY):
                    return int(pid)
            except OSError:
                pass
        return None

    def quit(self):
        try:
            self._call("DELETE", "", session=True)
        except (OSError, WebDriverError):
            pass
        self.driver.terminate()
        self.driver.wait(timeout=WAIT_S)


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
