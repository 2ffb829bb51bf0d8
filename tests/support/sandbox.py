"""The folders and environment of one test (Sandbox), and the markers by which what a session or
a sandbox started is found and ended.

Python standard library only; run with /usr/bin/python3.
"""

import os
import shutil
import tempfile

from processes import kill_processes_with_env

# Marks every process of one session or sandbox, so that leftovers can be found and ended.
SESSION_MARKER = "QUORVEL_TEST_SESSION"
SANDBOX_MARKER = "QUORVEL_TEST_SANDBOX"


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
