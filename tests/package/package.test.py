"""The Debian package as a person gets it: built by scripts/package.sh from the build tree,
unpacked with dpkg-deb into a temporary root and run from there, its desktop files, metadata and
manual page put through Debian's own checkers."""

import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

SOURCE = os.environ["QUORVEL_SOURCE"]
BUILD = os.environ["QUORVEL_BUILD"]
STANDIN = os.environ["QUORVEL_TEST_STANDIN"]
DEMO_DATA = os.environ["QUORVEL_DEMO_DATA"]
APP_ID = "dev.quorvel.Tray"
VERSION = "0.4.0"


def run(args, env=None, timeout=120):
    return subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)


def headless_env(**extra):
    """No display and no session bus: a launch that wrongly starts the tray fails at once
    instead of showing a window or finding a tray to hand over to."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QUORVEL_CLI")}
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    env.update(extra)
    return env


class Package(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        built = run([os.path.join(SOURCE, "scripts", "package.sh"), "--no-build"],
                    env=dict(os.environ, BUILD_DIR=BUILD), timeout=240)
        if built.returncode != 0:
            raise AssertionError(f"package.sh failed:\n{built.stdout}{built.stderr}")
        cls.deb = built.stdout.splitlines()[-1]
        cls.tmp = tempfile.mkdtemp(prefix="quorvel-package-")
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.tray = os.path.join(cls.root, "usr", "bin", "quorvel-tray")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def test_file_name_and_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        # Each Debian release has a package of its own: the version names the one built on.
        version = VERSION + debian_release_suffix()
        self.assertEqual(os.path.basename(self.deb), f"quorvel-tray_{version}_{arch}.deb")
        self.assertEqual((self.field("Package"), self.field("Version")), ("quorvel-tray", version))
        # Computed from the linked libraries, with the versions their symbols need. A library's
        # package may carry a suffix of its release (Debian 13's `t64`).
        depends = [d.strip() for d in self.field("Depends").split(",")]
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"):
            with self.subTest(library):
                pattern = re.compile(rf"{re.escape(library)}(t64)? \(>= [^)]+\)")
                self.assertTrue([d for d in depends if pattern.fullmatch(d)], depends)
        self.assertIn("dbus-session-bus", self.field("Recommends"))
        synopsis = self.field("Description").splitlines()[0]
        self.assertLessEqual(len(synopsis), 80)

    def test_lintian_finds_no_error_and_only_the_warnings_the_docs_accept(self):
        found = run(["lintian", "--no-tag-display-limit", self.deb], timeout=240)
        lines = [line for line in found.stdout.splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual([line for line in lines if line.startswith("E: ")], [], found.stdout)
        # The accepted warnings are listed in the packaging notes, section "Lintian".
        with open(os.path.join(SOURCE, "docs", "packaging.md")) as f:
            accepted = f.read()
        for line in lines:
            tag = line.split(": ")[2].split()[0]
            self.assertIn(f"`{tag}`", accepted,
                          f"lintian warning not listed in docs/packaging.md: {line}")

    def test_command_line_of_the_unpacked_program(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        env = headless_env(HOME=home, QUORVEL_HOME=home, QUORVEL_CLI=STANDIN,
                           QUORVEL_STANDIN_DATA=DEMO_DATA)
        cases = [
            ("--version", lambda out, err: self.assertEqual(out, f"quorvel-tray {VERSION}\n")),
            ("--help", lambda out, err: self.assertTrue(out.strip(), "no usage text")),
            # The demo's health is yellow: readable, so 0.
            ("--selftest", lambda out, err: (
                self.assertEqual(json.loads(out)["cli_path"], STANDIN),
                self.assertTrue(err.startswith("selftest: health=Yellow "), err))),
        ]
        for option, check in cases:
            with self.subTest(option):
                done = run([self.tray, option], env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                check(done.stdout, done.stderr)

    def test_unpacked_program_finds_its_shell_module(self):
        # Past the module load, the shell itself reports the missing display.
        done = run([self.tray], env=headless_env())
        self.assertEqual(done.returncode, 101)
        self.assertIn("Cannot open display", done.stderr)
        # And nothing else: the build tree's module never stands in for the package's.
        module = self.path("usr", "lib", run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"])
                           .stdout.strip(), "quorvel-tray", "libquorvel-shell.so")
        self.assertTrue(os.path.isfile(module))
        # The second-launch guard loads from the same folder before the shell.
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(module),
                                                    "libquorvel-guard.so")))
        # The window's own process, which the tray starts from there: no program on PATH.
        helper = os.path.join(os.path.dirname(module), "quorvel-tray-window")
        self.assertTrue(os.access(helper, os.X_OK), helper)
        self.assertEqual(run([helper]).returncode, 2)
        hidden = module + ".away"
        os.rename(module, hidden)
        try:
            done = run([self.tray], env=headless_env())
        finally:
            os.rename(hidden, module)
        self.assertEqual(done.returncode, 101)
        self.assertIn(f"{module}: cannot open shared object file", done.stderr)

    def test_menu_and_autostart_entries(self):
        menu = self.path("usr", "share", "applications", f"{APP_ID}.desktop")
        # The same file name, so that a per-user copy in ~/.config/autostart overrides it.
        autostart = self.path("etc", "xdg", "autostart", f"{APP_ID}.desktop")
        for entry in (menu, autostart):
            with self.subTest(entry):
                checked = run(["desktop-file-validate", entry])
                self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
                keys = desktop_keys(entry)
                self.assertTrue(os.access(self.path("usr", "bin", keys["Exec"].split()[0]),
                                          os.X_OK))
                self.assertEqual(keys["Icon"], APP_ID)
                self.assertEqual(keys["Comment"], "Quorvel Desktop Tray — read-only visibility "
                                 "into the local cross-agent memory layer")
        self.assertEqual(desktop_keys(menu)["StartupNotify"], "true")
        control = tempfile.mkdtemp(dir=self.tmp)
        subprocess.run(["dpkg-deb", "-e", self.deb, control], check=True)
        with open(os.path.join(control, "conffiles")) as f:
            self.assertIn(f"/etc/xdg/autostart/{APP_ID}.desktop", f.read().split())

    def test_appstream_metadata(self):
        metainfo = self.path("usr", "share", "metainfo", f"{APP_ID}.metainfo.xml")
        # The file alone, then with the tree it describes (its desktop entry among them).
        for args in (["validate", metainfo], ["validate-tree", self.root]):
            checked = run(["appstreamcli", *args[:1], "--no-net", "--no-color", *args[1:]])
            self.assertEqual(checked.returncode, 0, checked.stdout)
            self.assertNotRegex(checked.stdout, r"(?m)^[EW]: ", checked.stdout)
        with open(metainfo) as f:
            xml = f.read()
        launchable = re.search(r'<launchable type="desktop-id">([^<]+)<', xml).group(1)
        self.assertTrue(os.path.isfile(self.path("usr", "share", "applications", launchable)))
        binary = re.search(r"<binary>([^<]+)<", xml).group(1)
        self.assertTrue(os.path.isfile(self.path("usr", "bin", binary)))
        self.assertIn(f'<release version="{VERSION}"', xml)
        # The screenshots are the README's images.
        images = re.findall(r"<image>([^<]+)</image>", xml)
        self.assertTrue(images)
        for image in images:
            self.assertTrue(os.path.isfile(os.path.join(SOURCE, "docs", "screenshots",
                                                        os.path.basename(image))), image)

    def test_manual_page(self):
        page = self.path("usr", "share", "man", "man1", "quorvel-tray.1.gz")
        shown = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        text = re.sub(r"\s+", " ", shown.stdout.replace("\u2010 ", "").replace("-\n", "-"))
        for needed in ("--selftest", "--help", f"quorvel-tray {VERSION}", "QUORVEL_CLI",
                       "QUORVEL_HOME", "tray.json", "presence", "EXIT STATUS", "101", "EXAMPLE"):
            self.assertIn(needed, text)

    def test_icons_have_the_size_their_folder_names(self):
        hicolor = self.path("usr", "share", "icons", "hicolor")
        for size in (16, 22, 24, 32, 48, 64, 128, 256, 512):
            with open(os.path.join(hicolor, f"{size}x{size}", "apps", f"{APP_ID}.png"),
                      "rb") as f:
                head = f.read(24)
            self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", head[16:24]), (size, size))
        with open(os.path.join(hicolor, "scalable", "apps", f"{APP_ID}.svg")) as f:
            self.assertTrue(f.read().startswith("<svg "))
        for health in ("grey", "green", "yellow", "red"):
            with open(os.path.join(hicolor, "scalable", "status",
                                   f"quorvel-tray-{health}-symbolic.svg")) as f:
                self.assertTrue(f.read().startswith("<svg "))

    def test_every_installed_file_is_in_the_package(self):
        staged = os.path.join(self.tmp, "staged")
        done = run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                   env=dict(os.environ, DESTDIR=staged))
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        installed = {os.path.relpath(os.path.join(d, name), staged)
                     for d, _, names in os.walk(staged) for name in names}
        listed = set()
        for line in run(["dpkg-deb", "-c", self.deb]).stdout.splitlines():
            if not line.startswith("d"):
                listed.add(line.split(None, 5)[5].split(" -> ")[0].removeprefix("./"))
        self.assertTrue(installed)
        self.assertEqual(installed, listed)


def debian_release_suffix():
    """`~deb13u1` on Debian 13; nothing off Debian."""
    release = {}
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            release[key] = value.strip('"')
    major = release.get("VERSION_ID", "").split(".")[0]
    if release.get("ID") != "debian" or not major.isdigit():
        return ""  # testing and unstable have no release number
    return f"~deb{major}u1"


def desktop_keys(path):
    keys = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                keys[key] = value
    return keys


if __name__ == "__main__":
    unittest.main(verbosity=2)
