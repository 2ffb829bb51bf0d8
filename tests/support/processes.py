"""Processes of the tests: bounded runs, environments, and finding what a test left running.

Python standard library only; run with /usr/bin/python3.
"""

import os
import signal
import socket
import subprocess

from waiting import WAIT_S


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


def tray_pids(pid):
    """The tray process and its window process (a child running quorvel-tray-window), if one
    runs: the window belongs to the latter, the icon and menus to the former."""
    # The kernel keeps 15 bytes of a process's name.
    return [pid] + [child for child, _, name in children(pid) if name == "quorvel-tray-wi"]


def with_overrides(env, overrides):
    """A copy of `env` with `overrides` applied; a value of None removes the variable."""
    env = dict(env)
    for key, value in (overrides or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return env


class TrayProcess:
    """A tray process that a test started, its standard error in a file: what every harness's
    tray handle shares. `stop` ends it as a session end does (SIGTERM) and returns the status;
    one that ignores SIGTERM is killed with its process group."""

    def __init__(self, process, stderr_path):
        self.process = process
        self.stderr_path = stderr_path

    @property
    def pid(self):
        return self.process.pid

    def stderr(self):
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=WAIT_S):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:  # not a group of its own
                self.process.kill()
            return self.process.wait(timeout=WAIT_S)
