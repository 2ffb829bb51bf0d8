"""The keyboard: every control in reach of Tab with a visible ring, activation keys, Escape."""

import json

from pagetest import PageTest, main

TAB, ENTER, SPACE, ESCAPE = "\ue004", "\ue007", " ", "\ue00c"

# The focused element, and whether it shows the ring: a 2px solid outline in --drone-deep plus
# the --ring shadow.
FOCUS = """(() => {
  if (!document.hasFocus() || document.activeElement === document.body) return ['body', false];
  const e = document.activeElement;
  const s = getComputedStyle(e);
  const name = e.id || (e.tagName.toLowerCase() + [...e.classList].map((c) => '.' + c).join(''));
  // The engine draws native checkboxes without box shadows: for them the outline is the ring.
  const native = e.matches('input[type=checkbox]');
  const ring = s.outlineStyle === 'solid' && s.outlineWidth === '2px' && s.outlineColor === 'rgb(142, 90, 85)'
    && (native || s.boxShadow.includes('rgba(142, 90, 85, 0.3)'));
  return [name, ring];
})()"""


class Keyboard(PageTest):
    def tab_through(self, count):
        """Starts at the top of the document and presses Tab `count` times; notes each element
        reached and whether its ring shows (once its shadow transition, if any, is over)."""
        app = self.app
        app.click(".brand-name")  # a pointer click sets where sequential navigation starts
        seen = []
        for _ in range(count):
            app.driver.keys(TAB)
            try:
                app.wait_for("(%s)[1]" % FOCUS, timeout=2)
                seen.append(app.value(FOCUS))
            except AssertionError:
                seen.append(app.value(FOCUS))
        return seen

    def overview_with_live_sessions(self):
        app = self.app
        app.use_with_live_session()

    def test_tab_reaches_every_control_of_the_overview_with_a_ring(self):
        self.overview_with_live_sessions()
        seen = self.tab_through(13)
        names = [n for n, _ in seen]
        self.assertEqual(names, ["settings-btn", "refresh-btn"] + ["div.agent-row"] * 8
                         + ["span.live-badge.live-badge--toggle", "scope-local", "scope-federated"])
        self.assertEqual([n for n, ring in seen if not ring], [])

    def test_tab_reaches_the_controls_of_every_other_view(self):
        app = self.app
        cases = [
            ("detail", "overview", "openDetail('codex', null)", ["settings-btn", "refresh-btn", "back-btn", "scope-local"]),
            ("error", "overview", "render({health: 'red', error: 'x', command: 'q agents --json'})",
             ["settings-btn", "refresh-btn", "summary.muted.small", "scope-local"]),
            ("empty", "empty", None, ["settings-btn", "refresh-btn", "a.docs-link", "scope-local"]),
        ]
        for name, scenario, script, expected in cases:
            with self.subTest(name):
                app.use(scenario)
                if script:
                    app.js(script + ";")
                seen = self.tab_through(len(expected))
                self.assertEqual(seen, [[n, True] for n in expected])

        app.use("roster")
        app.click("#settings-btn")
        app.wait_for("document.querySelectorAll('.roster-check').length === 7")
        seen = self.tab_through(4)
        self.assertEqual(seen, [["settings-btn", True], ["refresh-btn", True], ["settings-back-btn", True],
                                ["input.roster-check", True]])

    def test_pointer_clicks_show_no_ring(self):
        self.overview_with_live_sessions()
        app = self.app
        for css in ("#refresh-btn", ".live-badge--toggle", ".agent-row"):
            with self.subTest(css):
                app.wait_for("!inFlight")
                app.click(css)
                name, ring = app.value(FOCUS)
                self.assertFalse(ring, name)
        app.click("#back-btn")
        self.assertFalse(app.value(FOCUS)[1])

    def test_enter_and_space_on_rows_and_badges_escape_to_leave(self):
        self.overview_with_live_sessions()
        app = self.app
        for key in (ENTER, SPACE):
            with self.subTest("row", key=repr(key)):
                self.tab_through(3)  # the first row
                app.driver.keys(key)
                self.assertEqual(app.panel(), "state-detail")
                self.assertEqual(app.value("openAgentId"), "claude-code")
                self.assertEqual(app.value("document.querySelector('.content').scrollTop"), 0)
                app.driver.keys(ESCAPE)
                self.assertEqual(app.panel(), "state-overview")
                self.assertIsNone(app.value("openAgentId"))

        self.tab_through(11)  # the live badge of the last row
        for key, expanded in ((SPACE, "true"), (ENTER, "false")):
            with self.subTest("badge", key=repr(key)):
                app.driver.keys(key)
                self.assertEqual(app.panel(), "state-overview")
                self.assertEqual(app.attr(".live-badge--toggle", "aria-expanded"), expanded)

        # Escape in the list does nothing.
        app.driver.keys(ESCAPE)
        self.assertEqual(app.panel(), "state-overview")

    def test_focus_starts_a_read(self):
        app = self.app
        app.use("overview")
        app.wait_for("!inFlight")
        reads = len(app.runs())
        app.js("window.dispatchEvent(new FocusEvent('focus'));")
        app.wait_for("!inFlight")
        self.assertEqual(app.runs()[reads:], ["agents --json"])


if __name__ == "__main__":
    main()
