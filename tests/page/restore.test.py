"""The page comes back as the user left it when the tray starts a new window process: what
`__QUORVEL_PAGE_STATE__` returns, handed to a fresh page's `restorePageState` before its first
read (as the page does with `__QUORVEL__.restored` at start), shows the same view, agent, scope,
unfolded sessions, scroll position and focus at once, and that first read keeps them. A state the
page cannot use leaves it as it starts afresh, and never runs anything it holds.

The bridge's `restored` is given by the program, so the tests call the restore function itself in
a freshly loaded page, in the order the page's start-up uses: restore, then the first read.
"""

import json

from pagetest import PageTest, main

# What the user sees: the panel, the open agent, the scope and its buttons, the report's type
# line, the unfolded badges, the scroll position, the focus (an agent item by its identity) and
# the age label.
SEEN = """(() => {
  const e = document.activeElement, item = e.closest('.agent-item');
  const panel = STATES.filter((id) => !el(id).classList.contains('hidden')).join(',');
  return {
    panel,
    agent: [openAgentId, openAgentSource],
    scope: [scope, el('scope-local').getAttribute('aria-pressed'), el('scope-federated').getAttribute('aria-pressed'),
            el('scope-local').classList.contains('active'), el('scope-federated').classList.contains('active')],
    report: panel === 'state-detail' ? document.querySelector('.detail-type').textContent : null,
    unfolded: [...document.querySelectorAll('#agent-list .live-badge[aria-expanded="true"]')]
      .map((b) => itemIdentities.get(b.closest('.agent-item'))),
    scroll: el('content').scrollTop,
    focus: item ? [itemIdentities.get(item), e.classList.contains('live-badge') ? 'badge' : 'row']
      : e === document.body ? 'body' : (e.id || e.getAttribute('aria-label')),
    updated: el('updated-at').textContent,
  };
})()"""

# Elements or attributes that only injected markup could have made.
INJECTED = "document.querySelectorAll('main img, main script, [onerror], [onclick]').length"

# A fresh page started with a kept state: errors are recorded from here on, the kept roster rows
# are marked so that their replacement by the read is seen, and what shows before the first read
# is returned, with any injected element and the report's texts.
START = """
window.__errors = [];
window.addEventListener('error', (e) => window.__errors.push(String(e.message)));
window.addEventListener('unhandledrejection', (e) => window.__errors.push(String(e.reason)));
let applied;
try { applied = restorePageState(arguments[0]); } catch (e) { applied = 'THREW ' + e; }
document.querySelectorAll('.roster-row').forEach((row) => { row.dataset.kept = 'yes'; });
const shown = {seen: %s, injected: %s,
  report: [...document.querySelectorAll('.detail-id, .detail-type')].map((e) => e.textContent)};
load();
return [applied, shown];
""" % (SEEN, INJECTED)

SETTLED = "!inFlight && document.querySelector('.roster-row[data-kept]') === null"

# An agent item's identity: its id and machine.
ORION_CLAUDE = json.dumps(["claude-code", "orion"], separators=(",", ":"))

BAD = '<img src=x onerror="window.__pwned=1">'
BAD_QUOTE = '"><img src=x onerror="window.__pwned=2">'


class Restore(PageTest):
    # A short window, so that every view scrolls (the size limits would keep it taller).
    app_env = {"QUORVEL_TRAY_SIZE_LIMITS": "0"}

    def setUp(self):
        self.app.driver.set_window_size(380, 260)
        self.app.wait_for("innerWidth === 380 && innerHeight === 260")

    def restart(self, state):
        """A fresh page that starts with `state`: whether it was applied, what showed before the
        first read, and what shows once that read (and the roster's) has ended."""
        app = self.app
        app.reload()
        app.wait_for("!inFlight")
        applied, shown = app.js(START, state)
        app.wait_for(SETTLED)
        self.assertEqual(app.value("window.__errors"), [])
        self.assertEqual(shown["injected"], 0)
        self.assertEqual(app.value(INJECTED), 0)
        self.shown_report = shown["report"]
        return applied, shown["seen"], app.value(SEEN)

    # ---- the ways the user leaves the page ----

    def scroll(self, part):
        top = self.app.value("(() => { const c = el('content');"
                             " c.scrollTop = Math.round((c.scrollHeight - c.clientHeight) * %s); return c.scrollTop; })()"
                             % part)
        self.assertGreater(top, 0, "the view must scroll for the case to mean anything")

    def click_row(self, index):
        self.app.js("document.querySelectorAll('.agent-row')[arguments[0]].click();", index)

    def federated(self):
        self.app.click("#scope-federated")
        self.app.wait_for("!inFlight && document.querySelector('.machine-head') !== null")

    def peer_report(self):
        app = self.app
        app.use("detail")
        self.federated()
        self.click_row(1)  # orion's claude-code, beside atlas's of the same id
        self.scroll(0.5)
        app.js("el('back-btn').focus({preventScroll: true});")

    def unfolded_badge(self):
        app = self.app
        app.use("overview")
        app.add_presence("a", {"agent": "improve", "title": "Weekly review", "age_s": 5})
        app.add_presence("b", {"agent": "improve", "project": "tests", "age_s": 40})
        app.js("load();")
        app.wait_for("!inFlight && document.querySelector('.live-badge--toggle') !== null")
        app.click(".live-badge--toggle")
        app.js("document.querySelector('.live-badge--toggle').focus({preventScroll: true});")
        self.scroll(1)

    def peer_row(self):
        app = self.app
        app.use("overview")
        self.federated()
        self.scroll(0.5)
        app.js("[...document.querySelectorAll('.agent-item')].find((i) => itemIdentities.get(i) === arguments[0])"
               ".querySelector('.agent-row').focus({preventScroll: true});", ORION_CLAUDE)

    def roster_over_a_report(self):
        app = self.app
        app.use("roster")
        self.click_row(1)  # Codex
        app.click("#settings-btn")
        app.wait_for("document.querySelectorAll('.roster-check').length === 7")
        self.scroll(0.5)
        app.js("document.querySelectorAll('.roster-check')[1].focus({preventScroll: true});")

    def test_the_page_comes_back_as_it_was_left(self):
        app = self.app
        cases = [
            # (name, how the user leaves the page, the kept state's telling parts)
            ("a peer's report, federated, focus on the way back", self.peer_report,
             {"view": "detail", "agent": {"id": "claude-code", "source": "orion"}, "scope": "federated",
              "focus": {"kind": "id", "id": "back-btn"}}),
            ("the list scrolled to its end, focus on an unfolded badge", self.unfolded_badge,
             {"view": "overview", "agent": None, "scope": "local", "expanded": ["//improve"],
              "focus": {"kind": "item", "identity": json.dumps(["improve", ""], separators=(",", ":")),
                        "nth": 0, "badge": True}}),
            ("a peer's row of an id two machines share", self.peer_row,
             {"view": "overview", "scope": "federated",
              "focus": {"kind": "item", "identity": ORION_CLAUDE, "nth": 0, "badge": False}}),
            ("the roster over an open report, focus on a checkbox", self.roster_over_a_report,
             {"view": "settings", "agent": {"id": "codex", "source": None}, "scope": "local",
              "focus": {"kind": "roster", "id": "codex"}}),
        ]
        for name, leave, kept in cases:
            with self.subTest(name):
                leave()
                # The last read two minutes ago: the kept result says so until the next one.
                app.js("lastLoadedAt = Date.now() - 125000; updateUpdatedAt();")
                left = app.value(SEEN)
                self.assertEqual(left["updated"], "updated 2m ago")
                state = app.value("__QUORVEL_PAGE_STATE__()")
                self.assertEqual({k: state[k] for k in kept}, kept)
                self.assertEqual(state["v"], 1)

                applied, before_read, after_read = self.restart(state)
                self.assertIs(applied, True)
                self.assertEqual(before_read, left)
                self.assertEqual(after_read, dict(left, updated="updated just now"))

        # The program calls it; no page script can put another in its place.
        self.assertEqual(app.value("(({writable, configurable}) => [writable, configurable])"
                                   "(Object.getOwnPropertyDescriptor(window, '__QUORVEL_PAGE_STATE__'))"),
                         [False, False])

    def test_a_kept_roster_it_cannot_list_is_read_and_focus_follows_it(self):
        app = self.app
        self.roster_over_a_report()
        state = app.value("__QUORVEL_PAGE_STATE__()")
        _, before_read, _ = self.restart(dict(state, roster={"report": {"agents": "all of them"}}))
        self.assertEqual([before_read["panel"], before_read["focus"]], ["state-settings", "body"])
        app.wait_for("document.querySelectorAll('.roster-check').length === 7")
        after_read = app.value(SEEN)
        self.assertEqual([after_read["panel"], after_read["agent"], after_read["focus"]],
                         ["state-settings", ["codex", None], "Federate Codex"])

    def test_a_state_it_cannot_use_leaves_the_overview(self):
        app = self.app
        app.use("overview")
        self.click_row(1)  # Codex
        good = app.value("__QUORVEL_PAGE_STATE__()")
        self.assertEqual(good["view"], "detail")
        hostile_result = {"health": "green", "report": {"agents": [
            {"id": BAD, "source": BAD_QUOTE, "type": BAD_QUOTE, "live_count": 1,
             "live_sessions": [{"title": BAD}]}]}}
        cases = [
            # (name, kept state, applied, the panel before the first read)
            ("nothing kept", None, False, "state-overview"),
            ("not an object", "detail", False, "state-overview"),
            ("a list", [good], False, "state-overview"),
            ("another version", dict(good, v=2), False, "state-overview"),
            ("an unknown view", dict(good, view="graph"), True, "state-overview"),
            ("an agent no longer there", dict(good, agent={"id": "gone", "source": None}), True, "state-overview"),
            ("parts of the wrong type", {"v": 1, "view": ["detail"], "agent": "codex", "scope": "both",
                                         "result": [good["result"]], "loadedAt": "now", "roster": 1,
                                         "scroll": {"content": "far"}, "expanded": "codex",
                                         "focus": {"kind": "item", "identity": 7, "nth": -1}},
             True, "state-overview"),
            # Passes the checks but cannot be shown: the page starts as if nothing was kept.
            ("an agent id that is a number", dict(good, result={"health": "green", "report": {"agents": [{"id": 7}]}}),
             False, "state-loading"),
            # Shown, as text; the first read then finds the agent gone.
            ("markup in every text", dict(good, agent={"id": BAD, "source": BAD_QUOTE}, result=hostile_result,
                                          expanded=["%s//%s" % (BAD_QUOTE, BAD)], focus={"kind": "id", "id": BAD_QUOTE}),
             True, "state-detail"),
        ]
        for name, state, applied, panel in cases:
            with self.subTest(name):
                got, before_read, after_read = self.restart(state)
                self.assertEqual((got, before_read["panel"]), (applied, panel))
                if panel == "state-detail":
                    self.assertEqual(self.shown_report, [BAD, BAD_QUOTE])
                self.assertIsNone(app.value("window.__pwned === undefined ? null : window.__pwned"))
                self.assertEqual({k: after_read[k] for k in ("panel", "agent", "scope")},
                                 {"panel": "state-overview", "agent": [None, None],
                                  "scope": ["local", "true", "false", True, False]})


if __name__ == "__main__":
    main()
