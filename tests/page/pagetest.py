"""The real tray app, driven through WebKitWebDriver, with the stand-in CLI behind it.

Standard library only: run with /usr/bin/python3 under `xvfb-run -a dbus-run-session --`.
The app is started once per test class; each test picks a scenario (a data folder for the
stand-in plus stand-in controls) and reloads the page, so every test gets a fresh page.

The stand-in is reached through a small wrapper script that reads the controls from a file
before it execs the stand-in: that way one running app serves scenarios that need different
stand-in settings, without a restart per test.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")

# Generous: the machine may be slow and shared; nothing here measures speed.
WAIT_S = 30.0


class WebDriverError(Exception):
    pass


class WebDriver:
    """A minimal W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, env):
        self.port = _free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.port],
            env=env,
            stdout=self.log,
            stderr=subprocess.STDOUT,
        )
        self.session = None
        deadline = time.monotonic() + WAIT_S
        while True:
            try:
                if self._request("GET", "/status").get("ready"):
                    break
            except (OSError, WebDriverError):
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise WebDriverError("WebKitWebDriver did not start:\n" + self.driver_log())
            time.sleep(0.05)

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json; charset=utf-8")
        try:
            with urllib.request.urlopen(req, timeout=WAIT_S * 2) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as err:
            payload = json.loads(err.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"), value.get("message")))
        return payload.get("value")

    def start_session(self, binary):
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": []},
                    "timeouts": {"script": int(WAIT_S * 1000), "pageLoad": int(WAIT_S * 1000)},
                }
            }
        }
        value = self._request("POST", "/session", caps)
        self.session = value["sessionId"]

    def cmd(self, method, path, body=None):
        return self._request(method, "/session/%s%s" % (self.session, path), body)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def find_all(self, css):
        found = self.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in found]

    def find(self, css):
        found = self.find_all(css)
        if not found:
            raise WebDriverError("no element matches " + css)
        return found[0]

    def click(self, element):
        self.cmd("POST", "/element/%s/click" % element, {})

    def keys(self, *keys):
        """Presses each key in turn, as a person on a keyboard would."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.cmd("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def _pointer_move(self, origin, x, y):
        move = {"type": "pointerMove", "duration": 0, "origin": origin, "x": x, "y": y}
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [move]}
        self.cmd("POST", "/actions", {"actions": [pointer]})

    def move_to(self, element):
        self._pointer_move({"element-6066-11e4-a52e-4f735466cecf": element}, 0, 0)

    def move_to_point(self, x, y):
        self._pointer_move("viewport", x, y)

    def screenshot(self):
        return base64.b64decode(self.cmd("GET", "/screenshot"))

    def set_window_size(self, width, height):
        self.cmd("POST", "/window/rect", {"width": width, "height": height})

    def refresh(self):
        self.cmd("POST", "/refresh", {})

    def quit(self):
        try:
            if self.session:
                self.cmd("DELETE", "")
        except (OSError, WebDriverError):
            pass
        finally:
            self.session = None
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.log.close()


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


WRAPPER = """#!/bin/sh
# Test scaffolding: stand-in controls for this run, then the stand-in itself.
[ -f "$QUORVEL_TEST_CONTROLS" ] && . "$QUORVEL_TEST_CONTROLS"
exec "$QUORVEL_TEST_STANDIN" "$@"
"""


class App:
    """The tray app in automation mode, its temporary home, and the stand-in behind it."""

    def __init__(self, extra_env=None, gtk_settings=None):
        self.tray = os.environ.get("QUORVEL_TEST_TRAY")
        self.standin = os.environ.get("QUORVEL_TEST_STANDIN")
        if not self.tray or not self.standin:
            raise unittest.SkipTest("QUORVEL_TEST_TRAY and QUORVEL_TEST_STANDIN name the binaries")
        self.root = tempfile.mkdtemp(prefix="quorvel-page-")
        for sub in ("home", "quorvel", "config", "cache", "data", "bin"):
            os.makedirs(os.path.join(self.root, sub))
        runtime = os.path.join(self.root, "runtime")
        os.mkdir(runtime, 0o700)
        if gtk_settings:
            os.makedirs(os.path.join(self.root, "config", "gtk-3.0"))
            with open(os.path.join(self.root, "config", "gtk-3.0", "settings.ini"), "w") as f:
                f.write("[Settings]\n" + "".join("%s=%s\n" % kv for kv in gtk_settings.items()))
        self.quorvel_home = os.path.join(self.root, "quorvel")
        self.controls = os.path.join(self.root, "controls.sh")
        self.run_log = os.path.join(self.root, "standin.log")
        self.cli = os.path.join(self.root, "bin", "quorvel")
        with open(self.cli, "w") as f:
            f.write(WRAPPER)
        os.chmod(self.cli, 0o755)
        self.test_count = 0
        self.home = self.quorvel_home
        os.makedirs(os.path.join(self.quorvel_home, "presence"))
        self.set_controls("overview")

        env = {k: v for k, v in os.environ.items() if not k.startswith(("QUORVEL_", "XDG_", "GTK_"))}
        env.update(
            {
                "HOME": os.path.join(self.root, "home"),
                "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
                "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
                "XDG_DATA_HOME": os.path.join(self.root, "data"),
                "XDG_RUNTIME_DIR": runtime,
                "GDK_BACKEND": "x11",
                "AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent",
                "NO_AT_BRIDGE": "1",
                "TZ": "UTC",
                "QUORVEL_TRAY_AUTOMATION": "1",
                "QUORVEL_CLI": self.cli,
                "QUORVEL_HOME": self.quorvel_home,
                "QUORVEL_TEST_CONTROLS": self.controls,
                "QUORVEL_TEST_STANDIN": self.standin,
                "QUORVEL_STANDIN_LOG": self.run_log,
            }
        )
        env.update(extra_env or {})
        self.driver = WebDriver(env)
        try:
            self.driver.start_session(self.tray)
            self.wait_for("typeof lastResult !== 'undefined' && lastResult !== null")
            self.settle()
        except BaseException:
            self.close()
            raise

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- stand-in ----

    def set_controls(self, scenario, home=None, **controls):
        """Points the stand-in at a scenario (a folder name here, or a path) and, when given, at
        its own Quorvel home; keyword arguments are QUORVEL_STANDIN_* values."""
        data = scenario if os.path.isabs(scenario) else os.path.join(SCENARIOS, scenario)
        lines = ["export QUORVEL_STANDIN_DATA=%s" % _sh(data)]
        if home:
            lines.append("export QUORVEL_HOME=%s" % _sh(home))
        lines += ["export QUORVEL_STANDIN_%s=%s" % (k.upper(), _sh(str(v))) for k, v in controls.items()]
        tmp = self.controls + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self.controls)

    def runs(self):
        """The stand-in's runs so far, each as its arguments joined by blanks."""
        try:
            with open(self.run_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def set_cli_runnable(self, runnable):
        os.chmod(self.cli, 0o755 if runnable else 0o644)

    def add_presence(self, name, session):
        """One live session in the presence folder that the stand-in reads for this test."""
        folder = os.path.join(self.home, "presence")
        os.makedirs(folder, exist_ok=True)
        tmp = os.path.join(folder, "." + name + ".tmp")
        with open(tmp, "w") as f:
            json.dump(session, f)
        os.replace(tmp, os.path.join(folder, name + ".json"))

    def use(self, scenario, wait=None, watched=False, **controls):
        """A fresh page over a scenario, with a Quorvel home of its own for the stand-in.

        The app's presence watcher does not see that home, so its presence files change
        nothing until the page reads; with `watched`, the test uses the app's own home instead,
        whose changes the watcher broadcasts. `wait` is a script condition that tells the
        scenario has rendered; by default any render at all.
        """
        self.set_cli_runnable(True)
        self.test_count += 1
        if watched:
            self.home = self.quorvel_home
            for name in os.listdir(os.path.join(self.home, "presence")):
                os.unlink(os.path.join(self.home, "presence", name))
            self.set_controls(scenario, **controls)
        else:
            self.home = os.path.join(self.root, "homes", str(self.test_count))
            os.makedirs(self.home)
            self.set_controls(scenario, home=self.home, **controls)
        self.reload(wait)

    def reload(self, wait=None):
        self.js("window.__before_reload = true;")
        self.driver.refresh()
        self.wait_for("!window.__before_reload && typeof lastResult !== 'undefined'")
        self.wait_for(wait or "lastResult !== null")

    def settle(self):
        """Waits until the stand-in has not been run for a while: the reads that the app makes
        on its own at start (the presence watcher's first refresh, focus) are then over."""
        count, quiet_since = len(self.runs()), time.monotonic()
        deadline = quiet_since + WAIT_S
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = len(self.runs())
            if now != count:
                count, quiet_since = now, time.monotonic()
            elif count > 0 and time.monotonic() - quiet_since > 1.0:
                return

    # ---- page ----

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def value(self, expression):
        return self.driver.execute("return (" + expression + ");")

    def wait_for(self, condition, timeout=WAIT_S):
        """Polls a script expression until it is truthy; fails the test with the last value."""
        deadline = time.monotonic() + timeout
        last = None
        while time.monotonic() < deadline:
            try:
                last = self.driver.execute("return (" + condition + ");")
            except WebDriverError as err:
                last = err
            if last and not isinstance(last, WebDriverError):
                return last
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %s (last: %r)" % (condition, last))

    def panel(self):
        """The id of the one state panel that shows."""
        return self.value("STATES.filter((id) => !el(id).classList.contains('hidden')).join(',')")

    def text(self, css):
        return self.value("document.querySelector(%s).textContent" % json.dumps(css))

    def texts(self, css):
        return self.value("[...document.querySelectorAll(%s)].map((e) => e.textContent)" % json.dumps(css))

    def attr(self, css, name):
        return self.value("document.querySelector(%s).getAttribute(%s)" % (json.dumps(css), json.dumps(name)))

    def click(self, css):
        self.driver.click(self.driver.find(css))

    def focused(self):
        """Describes the focused element: id, or tag and classes."""
        return self.value(
            "(() => { const e = document.activeElement;"
            " return e.id || (e.tagName.toLowerCase() + '.' + [...e.classList].join('.')); })()"
        )


def _sh(text):
    return "'" + text.replace("'", "'\\''") + "'"


class PageTest(unittest.TestCase):
    """One app per test class; `app_env` and `gtk_settings` tune how it starts."""

    app_env = None
    gtk_settings = None
    app = None

    @classmethod
    def setUpClass(cls):
        cls.app = App(cls.app_env, cls.gtk_settings)

    @classmethod
    def tearDownClass(cls):
        if cls.app:
            cls.app.close()
            cls.app = None

    def assertTable(self, fn, cases):
        """Evaluates `fn(...args)` in the page for every (name, args, expected) case."""
        results = self.app.value(
            "%s.map(([name, args]) => { try { return (%s)(...args); } catch (e) { return 'THREW ' + e; } })"
            % (json.dumps([[n, a] for n, a, _ in cases]), fn)
        )
        for (name, args, expected), got in zip(cases, results):
            with self.subTest(name, args=args):
                self.assertEqual(got, expected)


def main():
    unittest.main(verbosity=2)
