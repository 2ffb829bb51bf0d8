"""A small W3C WebDriver client for WebKitWebDriver, which starts the tray in automation mode and
drives its real web view.

Python standard library only; run with /usr/bin/python3.
"""

import base64
import json
import os
import signal
import subprocess
import tempfile
import urllib.error
import urllib.request

from processes import free_port
from waiting import WAIT_S, wait_until


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

INVOKE_SCRIPT = (
    "const done = arguments[arguments.length - 1];"
    "window.__QUORVEL__.invoke(arguments[0], arguments[1]).then("
    "  (reply) => done({ok: reply}),"
    "  (error) => done({error: error instanceof Error ? error.message : String(error)}));")


class WebDriverError(Exception):
    """An error answer of the driver; `value` is its JSON value (error, message, ...)."""

    def __init__(self, message, value=None):
        super().__init__(message)
        self.value = value or {}


class WebDriver:
    """A small W3C WebDriver client for WebKitWebDriver, which starts a tray itself.

    `WebDriver(env)` starts the driver with `env`; `start_session(binary)` makes it start the
    tray binary in automation mode (env must hold QUORVEL_TRAY_AUTOMATION=1), whose main window
    becomes the browsing context.
    """

    def __init__(self, env):
        self.port = free_port()
        self.base = "http://127.0.0.1:%d" % self.port
        self.session = None
        self.binary = None
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(["WebKitWebDriver", "--port=%d" % self.port], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)

        def ready():
            if self.process.poll() is not None:
                raise WebDriverError("WebKitWebDriver ended:\n" + self.driver_log())
            try:
                return self._request("GET", "/status").get("ready")
            except (OSError, WebDriverError):
                return False

        wait_until(ready, "WebKitWebDriver")

    def driver_log(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    def _request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=WAIT_S * 2) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as err:
            payload = json.loads(err.read() or b"{}")
            value = payload.get("value", {})
            raise WebDriverError("%s %s: %s: %s" % (method, path, value.get("error"),
                                                    value.get("message")), value) from None
        return payload.get("value")

    def start_session(self, binary, page_load_ms=WAIT_S * 1000, script_ms=WAIT_S * 1000):
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": []},
            "timeouts": {"script": int(script_ms), "pageLoad": int(page_load_ms)},
        }}}
        self.session = self._request("POST", "/session", caps)["sessionId"]
        self.binary = binary

    def cmd(self, method, path, body=None):
        """A command of the current session."""
        return self._request(method, "/session/%s%s" % (self.session, path), body)

    def set_timeouts(self, **timeouts):
        """pageLoad=3000, script=..., implicit=... in milliseconds."""
        self.cmd("POST", "/timeouts", timeouts)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        """A bridge call as the page makes it: {"ok": reply} or {"error": rejection text}."""
        return self.execute_async(INVOKE_SCRIPT, command, args)

    def navigate(self, url):
        return self.cmd("POST", "/url", {"url": url})

    def current_url(self):
        return self.cmd("GET", "/url")

    def refresh(self):
        self.cmd("POST", "/refresh", {})

    def find_all(self, css):
        found = self.cmd("POST", "/elements", {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in found]

    def find(self, css):
        found = self.find_all(css)
        if not found:
            raise WebDriverError("no element matches " + css, {"error": "no such element"})
        return found[0]

    def click(self, element):
        self.cmd("POST", "/element/%s/click" % element, {})

    def keys(self, *keys):
        """Presses each key in turn, as a person on a keyboard would."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self.cmd("POST", "/actions",
                 {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def _pointer_move(self, origin, x, y):
        move = {"type": "pointerMove", "duration": 0, "origin": origin, "x": x, "y": y}
        pointer = {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                   "actions": [move]}
        self.cmd("POST", "/actions", {"actions": [pointer]})

    def move_to(self, element):
        self._pointer_move({ELEMENT_KEY: element}, 0, 0)

    def screenshot(self):
        return base64.b64decode(self.cmd("GET", "/screenshot"))

    def set_window_size(self, width, height):
        self.cmd("POST", "/window/rect", {"width": width, "height": height})

    def end_app(self):
        """Ends the app the driver started (SIGTERM, which the tray answers by quitting) and
        waits until it has exited."""
        pid = self.app_pid()
        if pid is None:
            return
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return

        def exited():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    return f.read().rsplit(")", 1)[1].split()[0] == "Z"  # the driver reaps it
            except OSError:
                return True

        wait_until(exited, f"the app (pid {pid}) to exit on SIGTERM", interval=0.02)

    def app_pid(self):
        """The process of `binary` that the driver started, or None."""
        if not self.binary:
            return None
        binary = os.path.realpath(self.binary)
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == self.process.pid and os.readlink(f"/proc/{pid}/exe") == binary:
                    return int(pid)
            except OSError:
                pass
        return None

    def quit(self):
        try:
            if self.session:
                # WebKitWebDriver 2.52 (Debian 13) answers a session's deletion only once the app
                # has ended, and a tray does not end when its window closes: without this, each
                # session's end waited out the request's minute. 2.50 ended the app itself.
                self.end_app()
                self.cmd("DELETE", "")
        except (OSError, WebDriverError):
            pass
        finally:
            self.session = None
            if self.process.poll() is None:
                self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
            self.log.close()
