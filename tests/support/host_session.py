"""A desktop host's session for tests on real panels (GNOME Shell, lxqt-panel, waybar on sway), run
as an unprivileged test user: the tests run as root, and sway and gnome-shell refuse root.

    from host_session import HostSession

    with HostSession(x11=True) as session:          # x11=False: no Xvfb (bring a compositor)
        session.env                                 # the user's environment (DISPLAY, both buses,
                                                    # HOME, XDG_*); copy it to change it
        session.popen_as_user(["openbox"], log="wm")  # Popen in its own process group, as the
                                                    # user; output in session.log_text("wm")
        session.run_as_user(["gsettings", ...])     # CompletedProcess (text), bounded, checked
        tray = session.start_tray()                 # the real tray, as the user, reading the
                                                    # stand-in CLI's Green report (3 agents, 2 live)
        tray.pid, tray.process, tray.stderr(), tray.wait_exit(), tray.stop()
        session.stderr_of_tray()                    # the last tray's standard error
        session.bus()                               # a new Gio connection to the session bus (root
                                                    # may connect); session.system_bus_address
        session.wait_for_name("org.kde.StatusNotifierWatcher")
        session.user_path("shots")                  # a folder inside the session, the user's own

`HostSession(..., data=FOLDER)` picks the stand-in's data folder (default tests/desktop/tray_data,
with two live sessions in the presence folder). Leaving the `with` block ends every process the
session started: each user process's group, then whatever still carries the session's marker in
its environment, then the buses and Xvfb, and removes the folder. The marker of the enclosing
session of desktop.py is kept, so a CTest timeout ends these processes too.

Needs: the programs Xvfb, dbus-daemon and setpriv; the environment variables QUORVEL_TEST_TRAY,
QUORVEL_TEST_STANDIN (set by tests/desktop/CMakeLists.txt). Run with /usr/bin/python3.
"""

import json
import os
import pwd
import shutil
import signal
import subprocess
import tempfile

import desktop
from processes import TrayProcess, kill_processes_with_env, with_overrides
from sandbox import SESSION_MARKER, read_lines
from waiting import WAIT_S, wait_until

TEST_USER = "quorvel-test"
TEST_USER_HOME = "/var/tmp/quorvel-test"
HOST_MARKER = "QUORVEL_HOST_SESSION"
# The buses and the X server carry their own marker: they are ended last.
SERVER_MARKER = "QUORVEL_HOST_SERVERS"
SCREEN = desktop.SCREEN

HERE = os.path.dirname(os.path.abspath(__file__))
TRAY_DATA = os.path.join(HERE, "..", "desktop", "tray_data")
LIVE_AGENTS = ("claude-code", "codex")

# A session bus configuration that also lets root (the test) connect to the user's bus.
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <include>/usr/share/dbus-1/session.conf</include>
  <policy context="default"><allow user="root"/></policy>
</busconfig>
"""


def ensure_test_user():
    """The test user's passwd entry; the user is created (system account, no password, no login
    shell) the first time."""
    try:
        return pwd.getpwnam(TEST_USER)
    except KeyError:
        pass
    done = subprocess.run(["useradd", "--system", "--user-group", "--create-home",
                           "--home-dir", TEST_USER_HOME, "--shell", "/usr/sbin/nologin",
                           TEST_USER], capture_output=True, text=True)
    try:
        return pwd.getpwnam(TEST_USER)
    except KeyError:
        raise RuntimeError(f"useradd {TEST_USER}: {done.stderr}") from None


class HostTray(TrayProcess):
    """A tray process of the test user, its standard error in a file."""


class HostSession:

    def __init__(self, x11=True, screen=SCREEN, data=TRAY_DATA):
        self.x11 = x11
        self.screen = screen
        self.data_source = data
        self.processes = []
        self.servers = []
        self.tray = None
        self.root = None

    # ---- set-up and clean-up ----

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        self.user = ensure_test_user()
        self.uid, self.gid = self.user.pw_uid, self.user.pw_gid
        self.root = tempfile.mkdtemp(prefix="quorvel-host-")
        os.chown(self.root, self.uid, self.gid)
        self.logs = os.path.join(self.root, "logs")
        os.mkdir(self.logs, 0o755)  # root's: the test writes the logs, the user cannot change them
        self.home = self.user_path("home")
        self.runtime = self.user_path("runtime")
        self.quorvel_home = self.user_path("quorvel-home")
        self._write_bus_config()
        self.env = {
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "LANG": "C.UTF-8",
            "USER": TEST_USER,
            "LOGNAME": TEST_USER,
            "SHELL": "/bin/sh",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CONFIG_HOME": self.user_path("config"),
            "XDG_DATA_HOME": self.user_path("data"),
            "XDG_CACHE_HOME": self.user_path("cache"),
            "QUORVEL_HOME": self.quorvel_home,
            "NO_AT_BRIDGE": "1",
            "AT_SPI_BUS_ADDRESS": "unix:path=/nonexistent",
            # GTK and fontconfig keep caches for the life of the process; not our leaks.
            "ASAN_OPTIONS": "detect_leaks=0",
            SERVER_MARKER: self.root,
        }
        if SESSION_MARKER in os.environ:
            self.env[SESSION_MARKER] = os.environ[SESSION_MARKER]
        if self.x11:
            self.display = ":" + self._start_server(
                ["Xvfb", "-displayfd", "{fd}", "-screen", "0", self.screen, "-noreset",
                 "-nolisten", "tcp"])
            self.env["DISPLAY"] = self.display
            self.env["GDK_BACKEND"] = "x11"
        self.system_bus_address = self._start_bus("system_bus_socket")
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        self.bus_address = self._start_bus("bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        # Everything from here on is ended before the servers.
        del self.env[SERVER_MARKER]
        self.env[HOST_MARKER] = self.root

    def close(self):
        """Ends every process of the session, servers last, and removes its folder."""
        for process in reversed(self.processes):
            _end_group(process)
        if self.root:
            kill_processes_with_env(HOST_MARKER, self.root)
        for process in reversed(self.servers):
            _end_group(process)
        if self.root:
            kill_processes_with_env(SERVER_MARKER, self.root)
            shutil.rmtree(self.root, ignore_errors=True)
            self.root = None

    def user_path(self, name, mode=0o700):
        """A folder `name` in the session's folder, owned by the test user; made if missing."""
        path = os.path.join(self.root, name)
        os.makedirs(path, mode=mode, exist_ok=True)
        os.chmod(path, mode)
        os.chown(path, self.uid, self.gid)
        return path

    def _write_bus_config(self):
        self.bus_config = os.path.join(self.root, "bus.conf")
        with open(self.bus_config, "w") as f:
            f.write(BUS_CONFIG)
        os.chmod(self.bus_config, 0o644)

    def _start_bus(self, name):
        path = os.path.join(self.runtime, name)
        return self._start_server(["dbus-daemon", f"--config-file={self.bus_config}", "--nofork",
                                   f"--address=unix:path={path}", "--print-address={fd}"])

    def _start_server(self, args):
        """A server of the user that writes one line (its display or address) to a pipe."""
        read_end, write_end = os.pipe()
        args = [arg.replace("{fd}", str(write_end)) for arg in args]
        process = self._spawn(args, self.env, subprocess.DEVNULL, pass_fds=(write_end,))
        self.servers.append(process)
        os.close(write_end)
        try:
            line = desktop.read_line(read_end)
        finally:
            os.close(read_end)
        if not line:
            raise RuntimeError(f"{args[0]} did not start")
        return line

    # ---- processes of the user ----

    def _spawn(self, args, env, output, pass_fds=()):
        return subprocess.Popen(args, env=env, cwd=self.home, user=self.uid, group=self.gid,
                                extra_groups=[], process_group=0, stdin=subprocess.DEVNULL,
                                stdout=output, stderr=subprocess.STDOUT if output else None,
                                pass_fds=pass_fds)

    def environment(self, overrides=None):
        """A copy of `env` with `overrides` applied (None removes a variable)."""
        return with_overrides(self.env, overrides)

    def popen_as_user(self, args, env_overrides=None, log=None):
        """Starts `args` as the test user in a process group of its own, standard output and
        error into the log `log` (default: the program's name); ended at clean-up."""
        log = log or os.path.basename(args[0])
        with open(self.log_path(log), "a") as output:
            process = self._spawn(args, self.environment(env_overrides), output)
        self.processes.append(process)
        return process

    def run_as_user(self, args, env_overrides=None, timeout=WAIT_S, check=True):
        """Runs `args` as the test user to its end: CompletedProcess with text output."""
        done = subprocess.run(args, env=self.environment(env_overrides), cwd=self.home,
                              user=self.uid, group=self.gid, extra_groups=[], process_group=0,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise AssertionError(f"{args} ended {done.returncode}:\n{done.stdout}{done.stderr}")
        return done

    def log_path(self, name):
        return os.path.join(self.logs, name + ".log")

    def log_text(self, name):
        try:
            with open(self.log_path(name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # ---- the tray and the stand-in ----

    def _install_app(self):
        """The tray, its modules and the stand-in, copied where the user may run them: the
        program finds its modules beside itself."""
        app = os.path.join(self.root, "app")
        if os.path.isdir(app):
            return app
        os.mkdir(app, 0o755)
        tray = os.environ["QUORVEL_TEST_TRAY"]
        for name in os.listdir(os.path.dirname(tray)):
            if (name.startswith("libquorvel-") and name.endswith(".so")
                    or name == "quorvel-tray-window"):
                shutil.copy(os.path.join(os.path.dirname(tray), name), app)
        shutil.copy(tray, os.path.join(app, "quorvel-tray"))
        # The symbolic icons, where the tray looks for them in a build tree.
        hicolor = os.path.join(os.path.dirname(tray), "packaging", "hicolor")
        if os.path.isdir(hicolor):
            shutil.copytree(hicolor, os.path.join(app, "packaging", "hicolor"))
        shutil.copy(os.environ["QUORVEL_TEST_STANDIN"], os.path.join(app, "quorvel"))
        data = os.path.join(self.root, "standin-data")
        shutil.copytree(self.data_source, data)
        presence = os.path.join(self.quorvel_home, "presence")
        os.makedirs(presence, exist_ok=True)
        if self.data_source == TRAY_DATA:
            for agent in LIVE_AGENTS:
                with open(os.path.join(presence, f"{agent}.json"), "w") as f:
                    json.dump({"agent": agent, "session_id": f"{agent}-1"}, f)
        for folder in (data, self.quorvel_home):
            _chown_tree(folder, self.uid, self.gid)
        self.standin_data = data
        self.standin_log = os.path.join(self.user_path("standin-log"), "runs.log")
        return app

    def start_tray(self, args=(), env_overrides=None):
        """The real tray as the test user, on the session's display and buses, its CLI the
        stand-in. Returns a HostTray; its standard error stays readable after it ends."""
        app = self._install_app()
        env = self.environment({
            "QUORVEL_CLI": os.path.join(app, "quorvel"),
            "QUORVEL_STANDIN_DATA": self.standin_data,
            "QUORVEL_STANDIN_LOG": self.standin_log,
        })
        env = with_overrides(env, env_overrides)
        stderr_path = tempfile.mktemp(dir=self.logs, prefix="tray-", suffix=".log")
        with open(stderr_path, "w") as output:
            process = subprocess.Popen(
                [os.path.join(app, "quorvel-tray"), *args], env=env, cwd=self.home,
                user=self.uid, group=self.gid, extra_groups=[], process_group=0,
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=output)
        self.processes.append(process)
        self.tray = HostTray(process, stderr_path)
        return self.tray

    def cli_runs(self):
        """The stand-in's runs so far, each as its arguments joined by blanks."""
        return read_lines(self.standin_log) if self.tray else []

    def stderr_of_tray(self):
        return self.tray.stderr() if self.tray else ""

    # ---- the session bus, seen from the test ----

    def bus(self):
        """A new connection of the test (root) to the user's session bus."""
        from gi.repository import Gio
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        return Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)

    def has_owner(self, name, connection=None):
        from gi.repository import Gio, GLib
        reply = (connection or self.bus()).call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
            WAIT_S * 1000)
        return reply.unpack()[0]

    def wait_for_name(self, name, timeout=WAIT_S, what=None):
        """Waits for a host's service by its bus name; `what` says in a failure which service
        that is and what it takes."""
        connection = self.bus()
        try:
            wait_until(lambda: self.has_owner(name, connection), f"{name} on the session bus",
                       timeout=timeout)
        except AssertionError as e:
            raise AssertionError(f"{what} is missing: {e}" if what else str(e)) from None

    def owner(self, name):
        """The unique name that owns `name` now, or None."""
        from gi.repository import Gio, GLib
        try:
            reply = self.bus().call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetNameOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                WAIT_S * 1000)
        except GLib.Error:
            return None
        return reply.unpack()[0]


def _end_group(process):
    """SIGTERM to the process's group, SIGKILL after a grace period."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=5)
            return
        except subprocess.TimeoutExpired:
            pass
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    try:
        process.wait(timeout=WAIT_S)
    except subprocess.TimeoutExpired:
        pass


def _chown_tree(top, uid, gid):
    for folder, _, files in os.walk(top):
        os.chown(folder, uid, gid)
        for name in files:
            os.chown(os.path.join(folder, name), uid, gid)
