"""The look as the engine computes it: both colour schemes, less motion, fonts and the popover layout."""

import os
import re

from pagetest import HERE, PageTest, main

MARK_SVG = os.path.join(HERE, "..", "..", "icons", "mark.svg")

DARK_TOKENS = {
    "--bg": "#201c1a", "--bg-elev": "#2a2523", "--bg-elev2": "#322c29", "--surface": "#2c2725",
    "--surface-hover": "#332d2a", "--border": "#453d38", "--border-soft": "#3a332f", "--border-strong": "#5a4f49",
    "--text": "#ede5d8", "--text-muted": "#b3a89e", "--text-dim": "#8a7d75", "--amber": "#d4938b",
    "--drone-deep": "#dfa9a2", "--grey": "#8a7d75", "--green": "#7d9a7e", "--green-soft": "#2b3a2c",
    "--yellow": "#c29a5b", "--yellow-soft": "#3f3324", "--red": "#c47458", "--red-soft": "#452a23",
}
LIGHT_TOKENS = {
    "--bg": "#f7f1e8", "--surface": "#fffbf5", "--text": "#1a1a1a", "--text-dim": "#8a7d75", "--amber": "#c17c74",
    "--drone-deep": "#8e5a55", "--green": "#4f6b50", "--yellow": "#a47b3a", "--red": "#a8543a",
}
FILLS = """Object.fromEntries([...document.querySelectorAll('.agent-item')].map((i) =>
  [i.querySelector('.agent-id').textContent, getComputedStyle(i.querySelector('.agent-logo')).fill]))"""
TOKENS = "(names) => names.map((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim())"

# The live dot and the green health dot.
ANIMATIONS = """['.live-dot', '.health-badge[data-health=green] .health-dot'].map((s) => {
  const style = getComputedStyle(document.querySelector(s));
  return style.animationName + ' ' + style.animationDuration; })"""

LONG = {"health": "green", "report": {"agents": [
    {"id": "codex", "type": "cli", "instance": "an-instance-label-far-too-long-for-one-line-of-a-popover", "session_count": 12,
     "live_count": 2, "last_updated": "2020-01-01"},
    {"id": "cursor", "type": "ide", "live_count": 2, "last_updated": "2020-01-01"},
]}}


class LightScheme(PageTest):
    def test_tokens_marks_and_layout(self):
        app = self.app
        app.use("overview")
        self.assertFalse(app.value("matchMedia('(prefers-color-scheme: dark)').matches"))
        self.assertEqual(app.value("(%s)(%s)" % (TOKENS, list(LIGHT_TOKENS))), list(LIGHT_TOKENS.values()))
        fills = app.value(FILLS)
        self.assertEqual(fills["Codex"], "rgb(26, 26, 26)")
        self.assertEqual(fills["Claude Code"], "rgb(217, 119, 87)")
        self.assertEqual(app.value("getComputedStyle(document.querySelector('.mark path')).fill"), "rgb(193, 124, 116)")

    def test_header_mark_is_the_product_mark(self):
        # Same shape as icons/mark.svg, compared as geometry: the page's copy is written more tightly.
        with open(MARK_SVG) as f:
            svg = f.read()
        d = re.search(r'\sd="([^"]+)"', svg).group(1)
        view_box = re.search(r'viewBox="([^"]+)"', svg).group(1)
        app = self.app
        app.use("overview")
        shapes = app.value("""((d) => {
          const ns = 'http://www.w3.org/2000/svg';
          const svg = document.createElementNS(ns, 'svg'), path = document.createElementNS(ns, 'path');
          path.setAttribute('d', d); svg.append(path); document.body.append(svg);
          const measure = (p) => { const b = p.getBBox();
            return [b.x, b.y, b.width, b.height, p.getTotalLength()].map((v) => Math.round(v * 100) / 100); };
          const out = [measure(path), measure(document.querySelector('.mark path'))];
          svg.remove();
          return out;
        })(arguments[0])""".replace("arguments[0]", repr(d)))
        self.assertEqual(shapes[0], shapes[1])
        self.assertEqual(app.attr(".mark", "viewBox"), view_box)

    def test_fonts_are_the_bundled_ones(self):
        app = self.app
        app.use("overview")
        app.wait_for("document.fonts.status === 'loaded'")
        self.assertEqual(app.value("[...document.fonts].map((f) => f.family.replace(/\"/g, '') + ' ' + f.status).sort()"),
                         ["Geist Mono loaded", "Geist loaded"])
        self.assertTrue(app.value("getComputedStyle(document.body).fontFamily.startsWith('Geist')"))
        self.assertTrue(app.value("getComputedStyle(el('health-badge')).fontFamily.startsWith('\"Geist Mono\"')"))
        # The licence travels with the fonts, as one of the page's files.
        served = app.driver.execute_async(
            "const done = arguments[0]; fetch('fonts/OFL.txt').then((r) => r.text())"
            ".then((t) => done(t.includes('SIL Open Font License')));")
        self.assertTrue(served)

    def test_header_fits_one_line_down_to_the_narrowest_window(self):
        app = self.app
        app.use("overview")
        for width, font in ((380, "28px"), (340, "24px")):
            with self.subTest(width=width):
                app.driver.set_window_size(width, 640)
                app.wait_for("window.innerWidth === %d" % width)
                app.js("render({health: 'red', error: 'x'});")  # the longest badge word
                box = app.value("""(() => {
                  const r = (s) => document.querySelector(s).getBoundingClientRect();
                  const bar = r('.topbar'), name = r('.brand-name'), badge = r('#health-badge'), refresh = r('#refresh-btn');
                  return [name.right < badge.left, refresh.right <= bar.right, bar.height <= 61,
                          Math.abs((name.top + name.bottom) / 2 - (badge.top + badge.bottom) / 2) < 4,
                          getComputedStyle(document.querySelector('.brand-name')).fontSize];
                })()""")
                self.assertEqual(box, [True, True, True, True, font])
        app.driver.set_window_size(380, 640)

    def test_long_sub_line_is_cut_and_badge_and_touch_keep_their_width(self):
        app = self.app
        app.driver.set_window_size(380, 640)
        app.use("overview")
        app.js("render(arguments[0]);", LONG)
        rows = app.value("""[...document.querySelectorAll('.agent-row')].map((row) => {
          const sub = row.querySelector('.agent-sub'), badge = row.querySelector('.live-badge'), touch = row.querySelector('.agent-touch');
          return [sub.scrollWidth > sub.clientWidth, getComputedStyle(sub).textOverflow, sub.getClientRects().length === 1
                  && sub.getBoundingClientRect().height < 20, Math.round(badge.getBoundingClientRect().width),
                  Math.round(touch.getBoundingClientRect().width), row.scrollWidth <= row.clientWidth];
        })""")
        long_row, short_row = rows
        self.assertEqual(long_row[:3], [True, "ellipsis", True])
        self.assertEqual(long_row[3:5], short_row[3:5])
        self.assertTrue(long_row[5])

    def test_solid_header_where_backdrop_filters_are_missing(self):
        # The translucent header is the exception inside @supports; the plain rule is solid --bg.
        rules = self.app.value("""(() => {
          const out = [];
          for (const rule of document.styleSheets[0].cssRules) {
            if (rule.selectorText === '.topbar') out.push(['plain', rule.style.getPropertyValue('background')]);
            if (rule instanceof CSSSupportsRule)
              for (const inner of rule.cssRules)
                if (inner.selectorText === '.topbar') out.push(['supports', rule.conditionText.includes('backdrop-filter')]);
          }
          return out;
        })()""")
        self.assertEqual(rules, [["plain", "var(--bg)"], ["supports", True]])

    def test_motion_by_default(self):
        app = self.app
        app.use_with_live_session("roster", {"agent": "codex", "title": "Review", "age_s": 3}, ".live-dot")
        self.assertEqual(app.value(ANIMATIONS), ["live-pulse 1.8s", "live-pulse 2.4s"])
        app.driver.move_to(app.driver.find(".agent-row"))
        app.wait_for("getComputedStyle(document.querySelector('.agent-row')).transform === 'matrix(1, 0, 0, 1, 0, -1)'")


class DarkScheme(PageTest):
    gtk_settings = {"gtk-application-prefer-dark-theme": "true"}

    def test_every_token_takes_its_dark_value(self):
        app = self.app
        app.use("overview")
        self.assertTrue(app.value("matchMedia('(prefers-color-scheme: dark)').matches"))
        self.assertEqual(app.value("(%s)(%s)" % (TOKENS, list(DARK_TOKENS))), list(DARK_TOKENS.values()))
        self.assertEqual(app.value("getComputedStyle(document.body).backgroundColor"), "rgb(32, 28, 26)")

    def test_marks_without_colour_turn_paper_coloured(self):
        app = self.app
        app.use("overview")
        fills = app.value(FILLS)
        self.assertEqual(fills["Codex"], "rgb(237, 229, 216)")
        self.assertEqual(fills["Cursor"], "rgb(237, 229, 216)")
        self.assertEqual(fills["Claude Code"], "rgb(217, 119, 87)")
        self.assertEqual(app.value("getComputedStyle(document.querySelector('.mark path')).fill"), "rgb(212, 147, 139)")


class ReducedMotion(PageTest):
    gtk_settings = {"gtk-enable-animations": "false"}

    def test_nothing_pulses_moves_or_fades(self):
        app = self.app
        app.use_with_live_session("roster", {"agent": "codex", "title": "Review", "age_s": 3}, ".live-dot")
        self.assertTrue(app.value("matchMedia('(prefers-reduced-motion: reduce)').matches"))
        self.assertEqual(app.value(ANIMATIONS), ["none 0s", "none 0s"])
        self.assertEqual(app.value("getComputedStyle(el('state-overview')).animationName"), "none")
        transitions = app.value("""['.agent-row', '.icon-btn', '.scope-seg', '.back-btn', '.live-badge', '.live-caret', 'a']
          .map((s) => getComputedStyle(document.querySelector(s)).transitionDuration)""")
        self.assertEqual(transitions, ["0s"] * 7)
        app.driver.move_to(app.driver.find(".agent-row"))
        self.assertTrue(app.value("document.querySelector('.agent-row').matches(':hover')"))
        self.assertEqual(app.value("getComputedStyle(document.querySelector('.agent-row')).transform"), "none")


if __name__ == "__main__":
    main()
