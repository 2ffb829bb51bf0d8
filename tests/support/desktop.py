"""Test support for everything that drives the real desktop: the tray on an X server (Xvfb) and a
private session bus, the page in the real WebKitGTK engine, the stand-in CLI behind them.

- As a program, it is the session: `desktop.py PROGRAM ARGS...` starts Xvfb and a private
  dbus-daemon, gives PROGRAM a private runtime folder (mode 0700) and home, runs it, then ends
  whatever the run left behind. Never the developer's own display, bus or tray.
- As a module, it gives each test scenario its Sandbox (folders for home, Quorvel home, XDG and
  runtime, and an environment with nothing stray in it), the stand-in's controls (environment
  variables, or a controls file that one running tray re-reads on every CLI run), the one
  WebDriver client for WebKitWebDriver, and the clean-up of leftover processes.

Python standard library only; run with /usr/bin/python3 (Debian's, which also has `gi`).
"""

import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

# Generous: these bound a hang, they do not measure speed.
WAIT_S = 30

SCREEN = "1280x800x24"

# Marks every process of one session or sandbox, so that leftovers can be found and ended.
SESSION_MARKER = "QUORVEL_TEST_SESSION"
SANDBOX_MARKER = "QUORVEL_TEST_SANDBOX"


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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def kill_processes_with_env(name, value):
    """SIGKILLs every process (but this one) whose environment holds NAME=VALUE."""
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


def children(pid):
    """[(pid, state, name)] of the process's children, from /proc."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                head, tail = f.read().rsplit(")", 1)
            fields = tail.split()
            if int(fields[1]) == pid:
                found.append((int(entry), fields[0], head.split("(", 1)[1]))
        except OSError:
            pass
    return found


def with_overrides(env, overrides):
    """A copy of `env` with `overrides` applied; a value of None removes the variable."""
    env = dict(env)
    for key, value in (overrides or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


# ---- the environment of one test ----

def base_env():
    """This process's environment without anything a test must choose itself: no QUORVEL_*
    (stand-in controls, CLI override, tray switches) but the session's marker, no XDG folders, no
    GTK settings, no Wayland."""
    keep = {SESSION_MARKER}
    env = {k: v for k, v in os.environ.items()
           if k in keep or not k.startswith(("QUORVEL_", "XDG_", "GTK_"))}
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Sandbox:
    """The folders and environment of one test: a home, a Quorvel home with its presence folder,
    XDG config/data/cache folders and a private runtime folder (0700), all below one temporary
    root. `env` is what the tray (and WebKitWebDriver) start with; every process started with it
    carries the sandbox's marker, so that `cleanup` can end what is left."""

    def __init__(self, prefix="quorvel-test-"):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.home = self.folder("home")
        self.quorvel_home = self.folder("quorvel-home")
        self.folder("quorvel-home/presence")
        self.config_home = self.folder("xdg-config")
        self.data_home = self.folder("xdg-data")
        self.cache_home = self.folder("xdg-cache")
        self.runtime = self.folder("runtime")
        self.env = base_env()
        self.env.update({
            SANDBOX_MARKER: self.root,
            "HOME": self.home,
            "QUORVEL_HOME": self.quorvel_home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CACHE_HOME": self.cache_home,
            "XDG_RUNTIME_DIR": self.runtime,
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent",
        })

    def folder(self, name, mode=0o700):
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode)
        os.chmod(path, mode)
        return path

    def gtk_settings(self, settings):
        """GTK 3 settings for the tray, as a desktop's settings.ini gives them."""
        folder = os.path.join(self.config_home, "gtk-3.0")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.ini"), "w") as f:
            f.write("[Settings]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))

    def install_fake_browser(self, log_path):
        """The desktop's default browser: a script that appends each address to `log_path`."""
        script = os.path.join(self.root, "fake-browser")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{log_path}"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(self.data_home, "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Fake Browser\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                    "x-scheme-handler/https=fake-browser.desktop\n")

    def cleanup(self):
        """Ends every process the sandbox's environment started (a hanging stand-in, a tray or
        driver that a failed test left), then removes the folders."""
        kill_processes_with_env(SANDBOX_MARKER, self.root)
        shutil.rmtree(self.root, ignore_errors=True)


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


# ---- the stand-in CLI ----

def standin_env(cli, data, log, **controls):
    """The variables that point the tray at the stand-in: QUORVEL_CLI, its data folder, its run
    log, and QUORVEL_STANDIN_* controls given as keyword arguments (delay_ms=1500)."""
    env = {"QUORVEL_CLI": cli, "QUORVEL_STANDIN_DATA": data, "QUORVEL_STANDIN_LOG": log}
    env.update({"QUORVEL_STANDIN_%s" % k.upper(): str(v) for k, v in controls.items()})
    return env


CONTROLLED_STANDIN = """#!/bin/sh
# Test scaffolding: stand-in controls for this run, then the stand-in itself.
[ -f "$QUORVEL_TEST_CONTROLS" ] && . "$QUORVEL_TEST_CONTROLS"
exec "$QUORVEL_TEST_STANDIN" "$@"
"""


class StandinControls:
    """The stand-in behind a two-line wrapper that sources a controls file before each run, so
    that one running tray serves scenarios with different stand-in settings without a restart.
    `env()` gives the variables that the tray needs for it."""

    def __init__(self, folder, standin):
        self.standin = standin
        self.path = os.path.join(folder, "controls.sh")
        self.run_log = os.path.join(folder, "standin.log")
        os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
        self.cli = os.path.join(folder, "bin", "quorvel")
        with open(self.cli, "w") as f:
            f.write(CONTROLLED_STANDIN)
        os.chmod(self.cli, 0o755)

    def env(self):
        return {"QUORVEL_CLI": self.cli, "QUORVEL_TEST_CONTROLS": self.path,
                "QUORVEL_TEST_STANDIN": self.standin, "QUORVEL_STANDIN_LOG": self.run_log}

    def set(self, data, home=None, **controls):
        """The data folder, when given the Quorvel home the stand-in reads, and QUORVEL_STANDIN_*
        values as keyword arguments; replaces the file at once, never half-written."""
        lines = ["export QUORVEL_STANDIN_DATA=%s" % sh_quote(data)]
        if home:
            lines.append("export QUORVEL_HOME=%s" % sh_quote(home))
        lines += ["export QUORVEL_STANDIN_%s=%s" % (k.upper(), sh_quote(str(v)))
                  for k, v in controls.items()]
        tmp = self.path + ".tmp"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.replace(tmp, self.path)

    def runs(self):
        """The stand-in's runs so far, each as its arguments joined by blanks."""
        return read_lines(self.run_log)

    def set_runnable(self, runnable):
        os.chmod(self.cli, 0o755 if runnable else 0o644)


def sh_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


# ---- WebKitWebDriver ----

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
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        return  # exited; the driver reaps it
            except OSError:
                return
            time.sleep(0.02)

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


# ---- the session: Xvfb and a private bus around one test program ----

def _read_line(fd):
    line = b""
    while not line.endswith(b"\n"):
        chunk = os.read(fd, 256)
        if not chunk:
            break
        line += chunk
    return line.decode().strip()


def _start_reporting(args, env):
    """Starts a server that writes one line (its display or address) to a pipe; returns it and
    the line."""
    read_end, write_end = os.pipe()
    process = subprocess.Popen([arg.replace("{fd}", str(write_end)) for arg in args], env=env,
                               pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        line = _read_line(read_end)
    finally:
        os.close(read_end)
    if not line:
        process.kill()
        process.wait()
        raise RuntimeError("%s did not start" % args[0])
    return process, line


def _stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def session_main(argv):
    """Runs argv on a fresh Xvfb display and a private session bus; returns its exit status."""
    if not argv:
        print("usage: desktop.py PROGRAM [ARGS...]", file=sys.stderr)
        return 2
    token = tempfile.mkdtemp(prefix="quorvel-session-")
    os.chmod(token, 0o700)
    runtime = os.path.join(token, "runtime")
    home = os.path.join(token, "home")
    os.mkdir(runtime, 0o700)
    os.mkdir(home, 0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QUORVEL_STANDIN_", "XDG_"))
           and k not in ("QUORVEL_CLI", "QUORVEL_HOME", "QUORVEL_TRAY_AUTOMATION",
                         "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY")}
    env.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "GDK_BACKEND": "x11"})
    # The bus must not start an installed notification server (dunst's service file) on its own:
    # a test that wants one starts it. This entry, searched before the system's, makes the
    # activation fail instead.
    services = os.path.join(runtime, "dbus-1", "services")
    os.makedirs(services)
    with open(os.path.join(services, "org.freedesktop.Notifications.service"), "w") as f:
        f.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n")
    env.pop("NO_AT_BRIDGE", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)

    # A CTest timeout ends this process with SIGTERM: clean up all the same.
    def on_term(signum, frame):
        raise SystemExit(128 + signum)

    signal.signal(signal.SIGTERM, on_term)
    servers = []
    try:
        # -noreset: the server must not restart between cases, when its last client has gone.
        xvfb, display = _start_reporting(
            ["Xvfb", "-displayfd", "{fd}", "-screen", "0", SCREEN, "-noreset", "-nolisten", "tcp"],
            env)
        servers.append(xvfb)
        env["DISPLAY"] = ":" + display
        bus, address = _start_reporting(
            ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], env)
        servers.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = address
        # Not in the bus's own environment: the accessibility bus it starts on demand (for the
        # screen-reader test) would inherit a dead address. Programs run quiet unless they ask.
        env.update({"NO_AT_BRIDGE": "1", "AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent"})
        # The servers go last, in order; everything else the program started carries the marker.
        env[SESSION_MARKER] = token
        return subprocess.call(argv, env=env)
    finally:
        kill_processes_with_env(SESSION_MARKER, token)
        for server in reversed(servers):
            _stop(server)
        shutil.rmtree(token, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(session_main(sys.argv[1:]))
