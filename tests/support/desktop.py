"""The session of every test that drives the real desktop: `desktop.py PROGRAM ARGS...` starts
Xvfb and a private dbus-daemon, gives PROGRAM a private runtime folder (mode 0700) and home, runs
it, then ends whatever the run left behind. Never the developer's own display, bus or tray.

The modules beside it serve the programs it runs, which can import them by name (it puts this
folder on their PYTHONPATH): waiting.py (wait_until, assert_stays,
wait_quiet), processes.py, sandbox.py (the folders and environment of one test), standin.py (the
stand-in CLI's controls), webdriver.py (the WebKitWebDriver client).

Python standard library only; run with /usr/bin/python3 (Debian's, which also has `gi`).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

from processes import kill_processes_with_env
from sandbox import SESSION_MARKER

SCREEN = "1280x800x24"


def read_line(fd):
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
        line = read_line(read_end)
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
    # The modules beside this one, importable by every program it runs, test or benchmark.
    env["PYTHONPATH"] = os.pathsep.join(
        p for p in (os.path.dirname(os.path.abspath(__file__)), env.get("PYTHONPATH")) if p)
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
