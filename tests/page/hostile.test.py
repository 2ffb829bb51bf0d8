"""Hostile texts from the CLI render as text: nothing runs, no element or attribute is injected."""

import json

from pagetest import PageTest, main

BAD_ID = '<img src=x onerror="window.__pwned=1">'
BAD_TYPE = '"><script>window.__pwned=2</script>'
BAD_INSTANCE = "' onmouseover='window.__pwned=3"
MACHINE = '<i>evil</i>" data-x="'
SESSION_TITLE = '"><img src=x onerror="window.__pwned=8">'

# Elements that only injected markup could have produced inside the page's dynamic parts.
INJECTED = """[...document.querySelectorAll(
  '#agent-list img, #agent-list script, #agent-list b, #agent-list i, #agent-list u, #agent-list s,'
  + ' #detail-body img, #detail-body script, #detail-body b:not(.stat b), #detail-body i, #detail-body u,'
  + ' #detail-body s, #detail-body em, #detail-body a, #roster-list img, #roster-list b, #state-error img,'
  + ' #state-empty img, [data-x], [onerror], [onclick], [onmouseover]')].length"""


class HostileContent(PageTest):
    def assertClean(self):
        self.assertEqual(self.app.value(INJECTED), 0)
        self.assertIsNone(self.app.value("window.__pwned === undefined ? null : window.__pwned"))

    def test_list_and_detail(self):
        app = self.app
        app.use("hostile")
        app.add_presence("s", {"agent": BAD_ID, "title": SESSION_TITLE, "host": "<b>h</b>", "age_s": 5})
        app.js("load();")
        app.wait_for("document.querySelector('.live-badge') !== null")
        self.assertEqual(app.texts(".agent-id"), [BAD_ID, "Cursor"])
        self.assertEqual(app.texts(".agent-sub")[0], "%s · %s · 1 session" % (BAD_TYPE, BAD_INSTANCE))
        self.assertEqual(app.attr(".live-badge", "title"), "Show live sessions: " + SESSION_TITLE)
        app.click(".live-badge")
        self.assertEqual(app.texts(".agent-session-proj, .agent-session-host"), [SESSION_TITLE, "<b>h</b>"])
        self.assertClean()

        app.driver.click(app.driver.find_all(".agent-row")[0])
        detail = app.value("""[document.querySelector('.detail-id').textContent,
          document.querySelector('.detail-type').textContent,
          document.querySelector('.detail-role').textContent,
          [...document.querySelectorAll('.sess-date, .sess-focus, .sess-meta, .vis-badge, .sess-actions li')].map((e) => e.textContent)]""")
        self.assertEqual(detail, [
            BAD_ID,
            "%s · %s" % (BAD_TYPE, BAD_INSTANCE),
            "<b>bold</b> & <i>it</i>",
            [SESSION_TITLE, "<b>h</b> · heartbeat 5s ago",
             '</div><img src=x onerror="window.__pwned=4">', "<u>inst</u>",
             "<s>2024</s>", '" onmouseover="window.__pwned=5', "<em>p</em>", '<a href="#x">act</a>'],
        ])
        self.assertClean()

        app.js("showOverview();")
        app.driver.click(app.driver.find_all(".agent-row")[1])
        self.assertEqual(
            app.value("document.querySelector('.detail-error').innerText"),
            "⚠ Could not parse this agent's memory:\n<script>window.__pwned=6</script>",
        )
        self.assertClean()

    def test_machine_names(self):
        app = self.app
        app.use("hostile")
        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelector('.machine-name') !== null")
        self.assertEqual(app.texts(".machine-name"), [MACHINE])
        app.driver.click(app.driver.find_all(".agent-row")[0])
        self.assertEqual(app.text("#detail-body .src-tag"), MACHINE)
        self.assertTrue(app.text(".detail-type").endswith(" · " + MACHINE))
        self.assertClean()

    def test_roster_labels_ids_and_tooltips(self):
        app = self.app
        app.use("hostile")
        app.click("#settings-btn")
        app.wait_for("document.querySelectorAll('.roster-row').length === 2")
        rows = app.value("""[...document.querySelectorAll('.roster-row')].map((r) =>
          [r.querySelector('.roster-name').textContent, r.querySelector('.roster-check').getAttribute('aria-label'), r.getAttribute('title')])""")
        self.assertEqual(rows, [
            ["<b>Label</b>", "Federate <b>Label</b>",
             "This agent's earlier manifest is still in your agent-library. Remove it with: "
             'quorvel agents disable x" onclick="window.__pwned=7 --purge'],
            ["'><img src=x>", "Federate '><img src=x>", None],
        ])
        self.assertClean()

    def test_error_and_empty_texts(self):
        app = self.app
        hostile = '<img src=x onerror="window.__pwned=9"> "double" \'single\''
        app.use("hostile", wait="lastResult.health === 'red'", exit_code=1, stderr=hostile)
        self.assertEqual(app.text("#error-detail"), "Quorvel CLI exited with status 1.\n" + hostile)
        self.assertClean()
        app.js("window.__QUORVEL_EMIT__('agents-refreshed', arguments[0]);",
               json.dumps({"health": "grey", "report": {"agents": [], "generated_from": hostile}}))
        self.assertEqual(app.text("#empty-source"), "Looked in: " + hostile)
        self.assertClean()


if __name__ == "__main__":
    main()
