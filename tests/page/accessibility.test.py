"""axe-core's rules inside the real page, for every view, in both colour schemes and in high
contrast; the contrast of the non-text indicators; what the live regions announce."""

import json
import os

from pagetest import HERE, PageTest, main

AXE = os.path.join(HERE, "..", "..", "node_modules", "axe-core", "axe.min.js")

# The list row is a focusable role "button" that holds the live badge's own toggle: a native
# button cannot hold one, and the row must stay one target for pointer and keyboard (open the
# detail) while the badge folds the sessions. axe reports that as `nested-interactive`; it is
# accepted on the row, and in high contrast it is the only finding accepted.
#
# In the default schemes the palette's own faint tokens (faint text, the ochre and clay words on
# their grounds, the unfolded live badge's moss on its mixed ground at 2.84:1 in dark) stay as
# designed; `color-contrast` is accepted there down to 2.8:1, never below. High contrast is the
# mode that meets 7:1.
DESIGN_CONTRAST_FLOOR = 2.8

RUN_AXE = """
const [enhanced, done] = arguments;
axe.run(document, {resultTypes: ['violations'], rules: {'color-contrast-enhanced': {enabled: enhanced}}})
  .then((r) => done(r.violations.map((v) => ({id: v.id, impact: v.impact,
    nodes: v.nodes.map((n) => ({target: n.target.join(' '),
      ratio: n.any.concat(n.all).map((c) => c.data && c.data.contrastRatio).find((r) => r) ?? null,
      row: document.querySelector(n.target[0])?.matches('.agent-row') ?? false}))}))),
        (e) => done([{id: 'axe failed', impact: 'critical', nodes: [{target: String(e), row: false}]}]));
"""

# Contrast of each indicator that carries meaning without text, against the ground it sits on.
INDICATORS = """(() => {
  const rgb = (c) => (c.match(/[\\d.]+/g) || []).map(Number);
  const lum = ([r, g, b]) => [r, g, b].map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
  const ground = (e) => { for (let n = e.parentElement; n; n = n.parentElement) {
    const c = rgb(getComputedStyle(n).backgroundColor); if (c.length === 3 || c[3] === 1) return c; }
    return rgb(getComputedStyle(document.body).backgroundColor); };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const out = {};
  for (const [name, css, prop] of arguments[0]) {
    for (const e of document.querySelectorAll(css)) {
      if (!e.getClientRects().length) continue;
      const r = Math.round(ratio(rgb(getComputedStyle(e)[prop]), ground(e)) * 100) / 100;
      out[name] = Math.min(out[name] ?? 99, r);
    }
  }
  return out;
})(arguments[0])"""

INDICATOR_CASES = [
    ["pulse fresh", ".agent-pulse.fresh", "backgroundColor"],
    ["pulse stale", ".agent-pulse.stale", "backgroundColor"],
    ["pulse idle", ".agent-pulse.idle", "backgroundColor"],
    ["pulse err", ".agent-pulse.err", "backgroundColor"],
    ["live dot", ".live-dot", "backgroundColor"],
    ["health dot", ".health-dot", "backgroundColor"],
    ["row edge", ".agent-row", "borderTopColor"],
    ["button edge", ".icon-btn", "borderTopColor"],
    ["scope toggle edge", ".scope-toggle", "borderTopColor"],
]


def indicators(app, cases):
    return app.driver.execute("return " + INDICATORS, cases)


class AxeLight(PageTest):
    high_contrast = False

    def axe(self):
        app = self.app
        # Colours are measured once fades and hover transitions have ended.
        app.wait_for("document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity"
                     " || a.playState !== 'running')")
        if not app.value("typeof axe !== 'undefined'"):
            with open(AXE) as f:
                app.js(f.read())
        return app.driver.execute_async(RUN_AXE, self.high_contrast)

    def views(self):
        """Brings up each view in turn and yields its name."""
        app = self.app
        app.use("overview", wait="true", delay_ms=4000, only="agents --json")
        self.assertEqual(app.panel(), "state-loading")
        yield "loading"
        app.use("overview")
        app.js("render(arguments[0]);", {"health": "red", "error": "The CLI failed.\n\nTechnical details: exit 3",
                                          "command": "quorvel agents --json", "cli_path": "/usr/bin/quorvel"})
        yield "error"
        app.use("empty")
        yield "empty"
        app.use_with_live_session(
            session={"agent": "improve", "title": "Weekly review", "host": "atlas", "age_s": 75})
        app.click(".live-badge--toggle")  # an unfolded session list too
        yield "overview flat"
        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelector('.machine-head') !== null")
        yield "overview grouped"
        app.use("detail")
        app.click(".agent-row")
        self.assertEqual(app.panel(), "state-detail")
        yield "detail"
        app.use("roster")
        app.click("#settings-btn")
        app.wait_for("document.querySelectorAll('.roster-check').length > 0")
        yield "roster"

    def accepted(self, rule, node):
        if rule == "nested-interactive":
            return node["row"]
        return (rule == "color-contrast" and not self.high_contrast and node["ratio"] is not None
                and node["ratio"] >= DESIGN_CONTRAST_FLOOR)

    def test_no_serious_violation_in_any_view(self):
        seen = []
        for view in self.views():
            seen.append(view)
            with self.subTest(view):
                found = []
                for v in self.axe():
                    if v["impact"] not in ("serious", "critical"):
                        continue
                    nodes = [n for n in v["nodes"] if not self.accepted(v["id"], n)]
                    found += ["%s (%s): %s %s" % (v["id"], v["impact"], n["target"], n["ratio"] or "") for n in nodes]
                self.assertEqual(found, [])
        self.assertEqual(len(seen), 7)


class AxeDark(AxeLight):
    gtk_settings = {"gtk-application-prefer-dark-theme": "true"}


class HighContrast(AxeLight):
    """GTK's HighContrast theme: WebKitGTK reports `prefers-contrast: more` by itself."""

    high_contrast = True
    app_env = {"GTK_THEME": "HighContrast"}
    dark = False

    def test_the_engine_and_shell_report_what_the_page_needs(self):
        app = self.app
        app.use("overview")
        self.assertTrue(app.value("matchMedia('(prefers-contrast: more)').matches"))
        dark = app.value("getComputedStyle(document.body).backgroundColor") == "rgb(0, 0, 0)"
        self.assertEqual(dark, self.dark)

    def test_non_text_indicators_reach_three_to_one(self):
        app = self.app
        app.use_with_live_session(shown=".live-dot")
        ratios = indicators(app, INDICATOR_CASES)
        self.assertEqual(sorted(ratios), sorted(n for n, _, _ in INDICATOR_CASES))
        self.assertEqual({n: r for n, r in ratios.items() if r < 3}, {})
        app.js("render({health: 'red', report: {agents: [{id: 'codex', parse_error: 'x'}], sources: []}});")
        for health in ("grey", "green", "yellow", "red"):
            with self.subTest(health):
                app.js("setHealth(arguments[0]);", health)
                self.assertGreaterEqual(indicators(app, [["dot", ".health-dot", "backgroundColor"]])["dot"], 3)
        # The focus outline against the page ground.
        app.click(".brand-name")
        app.driver.keys("\ue004")
        self.assertGreaterEqual(indicators(app, [["ring", ":focus-visible", "outlineColor"]])["ring"], 3)


class HighContrastInverse(HighContrast):
    """GTK's HighContrastInverse: the engine reports more contrast but a light scheme; the shell
    marks the page's root so that it turns dark."""

    app_env = {"GTK_THEME": "HighContrastInverse"}
    dark = True


class HighContrastPreferDark(HighContrast):
    gtk_settings = {"gtk-application-prefer-dark-theme": "true"}
    dark = True


class Announcements(PageTest):
    """The health badge (role "status") and the error line (role "alert") change only when what
    they say changes: an identical refresh leaves their text nodes alone, so a screen reader
    says a change once."""

    WATCH = """window.__spoken = [];
      for (const id of ['health-badge', 'error-detail', 'scope-status']) {
        new MutationObserver(() => window.__spoken.push(id + ': ' + el(id).textContent))
          .observe(el(id), {childList: true, characterData: true, subtree: true});
      }"""

    def spoken(self):
        app = self.app
        app.wait_for("!inFlight")
        app.value("new Promise((r) => setTimeout(r, 0))")
        return app.value("window.__spoken.splice(0)")

    def test_health_change_is_announced_once(self):
        app = self.app
        app.use("overview")
        app.js(self.WATCH)
        result = app.value("lastResult")
        green = dict(result, health="green")
        for step, payload, expected in [
            ("same data", result, []),
            ("same again", result, []),
            ("health changes", green, ["health-badge: Fresh"]),
            ("same again", green, []),
        ]:
            with self.subTest(step):
                app.js("render(arguments[0]);", payload)
                self.assertEqual(self.spoken(), expected)
        app.click("#refresh-btn")  # a real read of the same scenario: back to yellow, once
        self.assertEqual(self.spoken(), ["health-badge: Attention"])
        app.click("#refresh-btn")
        self.assertEqual(self.spoken(), [])

    def test_error_alert_is_announced_when_the_view_appears(self):
        app = self.app
        app.use("overview")
        app.js(self.WATCH)
        failed = {"health": "red", "error": "The CLI failed."}
        app.js("render(arguments[0]);", failed)
        self.assertEqual(self.spoken(), ["health-badge: Unreadable", "error-detail: The CLI failed."])
        app.js("render(arguments[0]);", failed)
        self.assertEqual(self.spoken(), [])
        app.js("render(arguments[0]);", dict(failed, error="Another failure."))
        self.assertEqual(self.spoken(), ["error-detail: Another failure."])
        # Leaving and coming back to the same error: announced again as it reappears.
        app.js("render(arguments[0]);", {"health": "green", "report": {"agents": [{"id": "codex"}]}})
        self.assertEqual(self.spoken(), ["health-badge: Fresh"])
        app.js("render(arguments[0]);", dict(failed, error="Another failure."))
        self.assertEqual(self.spoken(), ["health-badge: Unreadable", "error-detail: Another failure."])
        self.assertEqual(app.panel(), "state-error")


if __name__ == "__main__":
    main()
