"""The page in a tiling window manager's tile: short (240 px) and narrow or wide (380 and 1280 px).

The header and the scope switch (the footer) stay whole inside the viewport and the middle scrolls
between them, in every view; wider than the popover, the bars and the list keep to one centred
column.

The window's size limits (at least 340 × 460, at most 520 wide) also bind WebDriver's window rect:
GTK keeps its own window within them, so a rect of 380 × 240 comes out 380 × 460. A tiling window
manager does not ask: i3 gives the X window the tile's size. The app is therefore started with
QUORVEL_TRAY_SIZE_LIMITS=0 (honoured in automation mode only), which leaves out the limits, and
the window is then sized through WebDriver's window rect as in the other page tests.
"""

from pagetest import PageTest, main

SIZES = ((380, 240), (1280, 240))

# Where the bars and the middle lie, and whether the middle (not the document) scrolls.
LAYOUT = """(() => {
  const box = (s) => { const r = document.querySelector(s).getBoundingClientRect();
    return {left: r.left, right: r.right, top: r.top, bottom: r.bottom}; };
  const inside = (b) => b.left >= 0 && b.top >= 0 && b.right <= innerWidth && b.bottom <= innerHeight;
  const middle = document.querySelector('.content');
  const header = box('.topbar'), footer = box('.statusbar'), content = box('.content');
  return {
    header: inside(header), footer: inside(footer), scope: inside(box('.scope-toggle')),
    badge: inside(box('#health-badge')), refresh: inside(box('#refresh-btn')),
    between: content.top >= header.bottom - 0.5 && content.bottom <= footer.top + 0.5,
    middle_scrolls: middle.scrollHeight > middle.clientHeight,
    document_fits: document.scrollingElement.scrollHeight <= innerHeight,
  };
})()"""

# After scrolling the middle to its end: the last item of the view shows above the footer and the
# bars have not moved.
SCROLLED_TO_END = """((last) => {
  const middle = document.querySelector('.content');
  const header = document.querySelector('.topbar').getBoundingClientRect().top;
  middle.scrollTop = middle.scrollHeight;
  const items = document.querySelectorAll(last), end = items[items.length - 1].getBoundingClientRect();
  const footer = document.querySelector('.statusbar').getBoundingClientRect();
  return [end.bottom <= footer.top + 0.5, end.top >= middle.getBoundingClientRect().top - 0.5,
          document.querySelector('.topbar').getBoundingClientRect().top === header,
          footer.bottom <= innerHeight];
})(arguments[0])"""

# Left and right edges of what the column holds: the brand, the rows, the scope switch, the
# refresh button.
EDGES = """(() => {
  const r = (s) => document.querySelector(s).getBoundingClientRect();
  const row = r('.agent-row');
  return {row_left: row.left, row_right: row.right, brand_left: r('.brand').left,
          scope_left: r('.scope-toggle').left, refresh_right: r('#refresh-btn').right,
          width: innerWidth};
})()"""


def many_agents(count):
    return {"health": "green", "report": {"agents": [
        {"id": "agent-%02d" % i, "type": "cli", "instance": "atlas", "session_count": i,
         "last_updated": "2020-01-01"} for i in range(count)]}}


class Tiled(PageTest):
    app_env = {"QUORVEL_TRAY_SIZE_LIMITS": "0"}

    def size(self, width, height):
        self.app.driver.set_window_size(width, height)
        self.app.wait_for("innerWidth === %d && innerHeight === %d" % (width, height))

    def assertLayout(self, scrolls):
        layout = self.app.value(LAYOUT)
        self.assertEqual(layout, {"header": True, "footer": True, "scope": True, "badge": True,
                                  "refresh": True, "between": True, "middle_scrolls": scrolls,
                                  "document_fits": True})

    def test_overview_and_detail_scroll_between_the_bars(self):
        app = self.app
        for width, height in SIZES:
            with self.subTest("overview", width=width):
                app.use("overview")
                self.size(width, height)
                app.js("render(arguments[0]);", many_agents(30))
                self.assertLayout(scrolls=True)
                self.assertEqual(app.value(SCROLLED_TO_END.replace("arguments[0]", "'.agent-row'")),
                                 [True, True, True, True])
            with self.subTest("detail", width=width):
                app.use("detail")
                app.js("[...document.querySelectorAll('.agent-row')]"
                       ".find((r) => r.querySelector('.agent-id').textContent === 'Claude Code').click();")
                self.assertEqual(app.panel(), "state-detail")
                self.assertLayout(scrolls=True)
                self.assertEqual(app.value(SCROLLED_TO_END.replace("arguments[0]", "'.sess'")),
                                 [True, True, True, True])
                # The way back stays reachable: at the top of the middle, once scrolled back.
                app.js("document.querySelector('.content').scrollTop = 0;")
                self.assertTrue(app.value("(() => { const b = el('back-btn').getBoundingClientRect();"
                                          " return b.top >= document.querySelector('.topbar').getBoundingClientRect().bottom"
                                          " && b.bottom <= document.querySelector('.statusbar').getBoundingClientRect().top; })()"))

    def test_every_other_view_keeps_both_bars(self):
        app = self.app
        views = (
            ("loading", "showOnly('state-loading');", False),
            ("error with its details open",
             "render({health: 'red', error: 'Quorvel CLI exited with status 3.\\n\\nTechnical details: '"
             " + 'stderr line\\n'.repeat(40)}); document.querySelector('.diag-disclosure').open = true;", True),
            ("empty", "render({health: 'grey', report: {agents: []}});", None),
            ("roster", "el('settings-btn').click();", None),
        )
        for width, height in SIZES:
            for name, script, scrolls in views:
                with self.subTest(name, width=width):
                    app.use("roster" if name == "roster" else "overview")
                    self.size(width, height)
                    app.js(script)
                    if name == "roster":
                        app.wait_for("document.querySelector('.roster-row') !== null")
                    layout = app.value(LAYOUT)
                    if scrolls is None:  # whether it fits depends on the width
                        scrolls = layout["middle_scrolls"]
                    self.assertLayout(scrolls)

    def test_wide_tile_keeps_one_centred_column(self):
        app = self.app
        app.use("overview")
        self.size(1280, 240)
        edges = app.value(EDGES)
        row = edges["row_right"] - edges["row_left"]
        self.assertLessEqual(row, 640)
        self.assertGreaterEqual(row, 560)
        # Centred, give or take the middle's scroll bar on the right.
        self.assertLess(abs(edges["row_left"] - (edges["width"] - edges["row_right"])), 20)
        # The bars' contents line up with the column rather than the window's edges.
        self.assertLess(abs(edges["brand_left"] - edges["row_left"]), 3)
        self.assertLess(abs(edges["scope_left"] - edges["row_left"]), 3)
        self.assertLess(abs(edges["refresh_right"] - edges["row_right"]), 20)

        # At the popover's width nothing moves inward.
        self.size(380, 240)
        edges = app.value(EDGES)
        self.assertEqual((edges["row_left"], edges["brand_left"]), (12, 12))
        self.assertEqual(edges["scope_left"], 10)


if __name__ == "__main__":
    main()
