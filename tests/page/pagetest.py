"""The real tray app, driven through WebKitWebDriver, with the stand-in CLI behind it.

Standard library only: run with /usr/bin/python3 under the desktop session of
tests/support/desktop.py (CTest does), which gives it Xvfb and a private session bus. The app is
started once per test class in a Sandbox (tests/support/sandbox.py); each test picks a scenario (a data
folder for the stand-in plus stand-in controls) and reloads the page, so every test gets a fresh
page.

The stand-in is reached through StandinControls (tests/support/standin.py): a small wrapper script
that reads the controls from a file before it execs the stand-in, so that one running app serves
scenarios that need different stand-in settings, without a restart per test.
"""

import json
import os
import unittest

from sandbox import Sandbox
from standin import StandinControls
from waiting import WAIT_S, NotYet, wait_quiet, wait_until  # noqa: F401
from webdriver import WebDriver, WebDriverError  # noqa: F401

HERE = os.path.dirname(os.path.abspath(__file__))

SCENARIOS = os.path.join(HERE, "scenarios")


class App:
    """The tray app in automation mode, its temporary home, and the stand-in behind it."""

    def __init__(self, extra_env=None, gtk_settings=None):
        # Named by CTest; a missing one is a failure there, not a skip.
        self.tray = os.environ["QUORVEL_TEST_TRAY"]
        self.standin = os.environ["QUORVEL_TEST_STANDIN"]
        self.sandbox = Sandbox(prefix="quorvel-page-")
        self.root = self.sandbox.root
        if gtk_settings:
            self.sandbox.gtk_settings(gtk_settings)
        self.quorvel_home = self.sandbox.quorvel_home
        self.standin_controls = StandinControls(self.root, self.standin)
        self.cli = self.standin_controls.cli
        self.test_count = 0
        self.home = self.quorvel_home
        self.set_controls("overview")

        env = dict(self.sandbox.env)
        env.update(self.standin_controls.env())
        env.update({"TZ": "UTC", "QUORVEL_TRAY_AUTOMATION": "1"})
        env.update(extra_env or {})
        try:
            self.driver = WebDriver(env)
        except BaseException:
            self.sandbox.cleanup()
            raise
        try:
            self.driver.start_session(self.tray)
            self.wait_for("typeof lastResult !== 'undefined' && lastResult !== null")
            self.settle()
        except BaseException:
            self.close()
            raise

    def close(self):
        self.driver.quit()
        self.sandbox.cleanup()

    # ---- stand-in ----

    def set_controls(self, scenario, home=None, **controls):
        """Points the stand-in at a scenario (a folder name here, or a path) and, when given, at
        its own Quorvel home; keyword arguments are QUORVEL_STANDIN_* values."""
        data = scenario if os.path.isabs(scenario) else os.path.join(SCENARIOS, scenario)
        self.standin_controls.set(data, home=home, **controls)

    def runs(self):
        """The stand-in's runs so far, each as its arguments joined by blanks."""
        return self.standin_controls.runs()

    def set_cli_runnable(self, runnable):
        self.standin_controls.set_runnable(runnable)

    def add_presence(self, name, session):
        """One live session in the presence folder that the stand-in reads for this test."""
        folder = os.path.join(self.home, "presence")
        os.makedirs(folder, exist_ok=True)
        tmp = os.path.join(folder, "." + name + ".tmp")
        with open(tmp, "w") as f:
            json.dump(session, f)
        os.replace(tmp, os.path.join(folder, name + ".json"))

    def use_with_live_session(self, scenario="overview", session=None, shown=".live-badge--toggle"):
        """`scenario` with one live session (`session`, an `add_presence` record; by default one of
        Improve's) read and shown: the page is done with the read once the element `shown` (a CSS
        selector) is there."""
        self.use(scenario)
        self.add_presence("s", session or {"agent": "improve", "title": "Weekly review", "age_s": 5})
        self.js("load();")
        self.wait_for(f"!inFlight && document.querySelector({json.dumps(shown)}) !== null")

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
        """Waits until the stand-in has been run and then not for a second: the reads that the
        app makes on its own at start (the presence watcher's first refresh, focus) are then
        over. Fails when they never start or never end."""
        wait_quiet(lambda: len(self.runs()), 1.0, "the app's own reads at start to end",
                   ready=lambda count: count > 0)

    # ---- page ----

    def js(self, script, *args):
        return self.driver.execute(script, *args)

    def value(self, expression):
        return self.driver.execute("return (" + expression + ");")

    def wait_for(self, condition, timeout=WAIT_S):
        """Polls a script expression until it is truthy; fails the test with the last value (or
        the driver's error)."""

        def probe():
            try:
                return self.driver.execute("return (" + condition + ");")
            except WebDriverError as err:
                return NotYet(err)

        return wait_until(probe, condition, timeout=timeout)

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
