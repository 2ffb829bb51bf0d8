"""Screenshots of the main views in both schemes, at the popover's size (380 × 600), of the
overview in high contrast (GTK's HighContrast and HighContrastInverse themes), and of the overview
in a short tiling window manager's tile (380 × 240 and 1280 × 240; without the window's size
limits, as tiling.test.py explains).

They go to $QUORVEL_SCREENSHOT_DIR (docs/screenshots for the README), else to a temporary
folder; either way each is checked to be a PNG of the window's size. The bundled demo data feeds
them.
"""

import os
import struct
import tempfile

from pagetest import HERE, PageTest, main

DEMO = os.path.normpath(os.path.join(HERE, "..", "..", "tools", "demo"))
WIDTH, HEIGHT = 380, 600


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", data[16:24])


class Screens(PageTest):
    scheme = "light"
    views = None  # every view; else the names of the views to take

    def setUp(self):
        if self.views is not None and self._testMethodName[len("test_"):] not in self.views:
            self.skipTest("not taken in this mode")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = os.environ.get("QUORVEL_SCREENSHOT_DIR") or tempfile.mkdtemp(prefix="quorvel-shots-")
        os.makedirs(cls.out, exist_ok=True)
        cls.app.driver.set_window_size(WIDTH, HEIGHT)

    def shoot(self, name, size=(WIDTH, None)):
        app = self.app
        app.wait_for("document.fonts.status === 'loaded'")
        # Still pictures: the fade-in at its end, the pulses at full strength, a fresh label.
        app.js("""const still = document.createElement('style');
          still.textContent = '.state-panel, .live-dot, .health-dot { animation: none !important; }';
          document.head.append(still);
          lastLoadedAt = Date.now(); updateUpdatedAt();
          // The engine's screenshot waits for the next rendering update: give it one soon.
          const nudge = setInterval(() => { const e = el('updated-at'); e.textContent = e.textContent; }, 50);
          setTimeout(() => clearInterval(nudge), 3000);""")
        data = app.driver.screenshot()
        width, height = png_size(data)
        self.assertEqual((width, height if size[1] else None), size)
        with open(os.path.join(self.out, name if size[1] else "%s-%s.png" % (name, self.scheme)), "wb") as f:
            f.write(data)

    def demo(self):
        app = self.app
        app.use(DEMO)
        app.add_presence("a", {"agent": "claude-code", "title": "Presence watcher debounce", "project": "quorvel-tray",
                               "host": "atlas", "instance": "atlas", "age_s": 14})
        app.add_presence("b", {"agent": "claude-code", "project": "ingest-service", "host": "atlas", "age_s": 260})
        app.add_presence("c", {"agent": "codex", "title": "Schema migration 0042", "host": "atlas", "age_s": 95})
        app.js("load();")
        app.wait_for("!inFlight && document.querySelectorAll('.live-badge').length === 2")

    # The views are reached by script rather than by the pointer, which would leave a hover look.

    def test_overview(self):
        self.demo()
        self.app.js("document.querySelector('.live-badge--toggle').click();")
        self.shoot("overview")

    def test_detail(self):
        self.demo()
        self.app.js("document.querySelector('.agent-row').click();")
        self.shoot("detail")

    def test_roster(self):
        self.demo()
        self.app.js("el('settings-btn').click();")
        self.app.wait_for("document.querySelector('.roster-row') !== null")
        self.shoot("roster")

    def test_error(self):
        app = self.app
        app.use(DEMO)
        os.rename(app.cli, app.cli + ".away")
        try:
            app.reload("lastResult !== null && lastResult.health === 'red'")
        finally:
            os.rename(app.cli + ".away", app.cli)
        # The real "not installed" result, shown with the path a person would have there.
        app.js("render(JSON.parse(JSON.stringify(lastResult).replaceAll(arguments[0], '/usr/local/bin/quorvel')));"
               "document.querySelector('.diag-disclosure').open = true;", app.cli)
        self.shoot("error")


class DarkScreens(Screens):
    scheme = "dark"
    gtk_settings = {"gtk-application-prefer-dark-theme": "true"}


class HighContrastScreens(Screens):
    scheme = "high-contrast-light"
    views = ("overview",)
    app_env = {"GTK_THEME": "HighContrast"}


class HighContrastInverseScreens(Screens):
    scheme = "high-contrast-dark"
    views = ("overview",)
    app_env = {"GTK_THEME": "HighContrastInverse"}


class TilingScreens(Screens):
    """Light scheme; the overview with its live sessions unfolded, scrolled to the top."""
    views = ("tiling",)
    app_env = {"QUORVEL_TRAY_SIZE_LIMITS": "0"}

    def test_tiling(self):
        for width, height in ((380, 240), (1280, 240)):
            with self.subTest(width=width):
                self.demo()
                self.app.driver.set_window_size(width, height)
                self.app.wait_for("innerWidth === %d && innerHeight === %d" % (width, height))
                self.app.js("document.querySelector('.live-badge--toggle').click();")
                self.shoot("tiling-%dx%d.png" % (width, height), (width, height))


if __name__ == "__main__":
    main()
