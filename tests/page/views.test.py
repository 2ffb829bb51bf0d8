"""Every view of the page, each from a scenario of the stand-in CLI, in the real app."""

import json

from pagetest import PageTest, main

ROWS = """[...document.querySelectorAll('#agent-list .agent-item')].map((item) => ({
  name: item.querySelector('.agent-id').textContent,
  sub: item.querySelector('.agent-sub').textContent,
  touch: item.querySelector('.agent-touch').textContent,
  pulse: item.querySelector('.agent-pulse').className,
  live: item.querySelector('.live-badge') ? item.querySelector('.live-badge').textContent : null,
  fallback: !!item.querySelector('.agent-logo--fallback'),
}))"""

GROUPS = """[...document.querySelectorAll('#agent-list > *')].map((e) =>
  e.classList.contains('machine-head')
    ? 'head ' + e.querySelector('.machine-dot').className + ' ' + e.querySelector('.machine-name').textContent
      + ' | ' + e.querySelector('.machine-meta').textContent
    : e.classList.contains('machine-empty') ? 'note ' + e.textContent
    : 'row ' + e.querySelector('.agent-id').textContent)"""


def emit(app, payload):
    """Delivers an "agents-refreshed" event through the shell's own bridge."""
    app.js("window.__QUORVEL_EMIT__('agents-refreshed', arguments[0]);", json.dumps(payload))


class LoadingAndErrorViews(PageTest):
    def test_first_paint_shows_loading_until_the_reply(self):
        app = self.app
        app.use("overview", wait="true", delay_ms=2000, only="agents --json")
        self.assertEqual(app.panel(), "state-loading")
        self.assertEqual(app.text("#state-loading p"), "Reading the local memory layer…")
        self.assertEqual(app.text("#health-text"), "Reading…")
        self.assertEqual(app.attr("#health-badge", "data-health"), "grey")
        self.assertEqual(app.text("#updated-at"), "")
        self.assertEqual(app.text("#scope-status"), "")
        # While the read waits the scope cannot change, and more reads are dropped, not queued.
        self.assertTrue(app.value("el('refresh-btn').disabled && el('scope-federated').disabled"))
        # Replies of reads started from here on are counted: there must be none.
        app.js("""window.renders = 0; const real = render;
          render = (result) => { window.renders += 1; real(result); };
          setScope('federated'); load(); load();""")
        app.wait_for("lastResult !== null")
        self.assertEqual(app.value("scope"), "local")
        self.assertEqual(app.panel(), "state-overview")
        self.assertEqual(app.value("window.renders"), 0)
        self.assertNotIn("agents --json --federated", app.runs())
        self.assertFalse(app.value("el('refresh-btn').disabled || el('scope-federated').disabled"))

    def test_missing_cli_puts_the_technical_part_behind_the_disclosure(self):
        app = self.app
        app.use("overview")
        app.set_cli_runnable(False)
        app.reload("lastResult !== null && lastResult.health === 'red'")
        result = app.value("lastResult")
        self.assertEqual(app.panel(), "state-error")
        self.assertEqual(app.text(".error-title"), "Can't read memory")
        plain = app.text("#error-detail")
        self.assertTrue(plain.startswith("Quorvel isn't installed on this computer yet"), plain)
        self.assertNotIn("Technical details", plain)
        self.assertEqual(plain, result["error"].split("\n\nTechnical details: ")[0])
        cli_line = "CLI: %s (via %s)" % (result["cli_path"], result["cli_resolved_via"])
        diag = app.text("#error-command").split("\n")
        self.assertTrue(diag[0].startswith("could not launch " + app.cli), diag)
        self.assertEqual(diag[-2:], ["$ " + result["command"], cli_line])
        self.assertFalse(app.value("document.querySelector('.diag-disclosure').open"))
        self.assertFalse(app.value("document.querySelector('.diag-disclosure').classList.contains('hidden')"))
        self.assertEqual(app.attr("#health-badge", "title"), cli_line)
        self.assertEqual(app.attr("#health-badge", "data-health"), "red")
        self.assertEqual(app.text("#health-text"), "Unreadable")

    def test_error_without_marker_shows_the_whole_message(self):
        app = self.app
        app.use("overview", wait="lastResult.health === 'red'", exit_code=3, stderr="disk on fire")
        self.assertEqual(app.text("#error-detail"), "Quorvel CLI exited with status 3.\ndisk on fire")
        result = app.value("lastResult")
        self.assertEqual(
            app.text("#error-command"),
            "$ %s\nCLI: %s (via %s)" % (result["command"], result["cli_path"], result["cli_resolved_via"]),
        )
        # A new error starts collapsed even when the last one was left open.
        app.js("document.querySelector('.diag-disclosure').open = true; load();")
        app.wait_for("!inFlight && !document.querySelector('.diag-disclosure').open")

    def test_red_result_cases(self):
        cases = [
            ("no error text at all", {"health": "red"}, "The Quorvel CLI could not be read.", None, None),
            ("empty error text", {"health": "red", "report": None, "error": ""},
             "The Quorvel CLI could not be read.", None, None),
            ("marker without command", {"health": "red", "error": "Plain.\n\nTechnical details: deep"},
             "Plain.", "deep", None),
            ("rule missing", {"health": "red", "error": "x", "command": "q agents --json", "cli_path": "/q"},
             "x", "$ q agents --json\nCLI: /q (via unknown)", "CLI: /q (via unknown)"),
        ]
        app = self.app
        app.use("overview")
        for name, result, plain, diag, title in cases:
            with self.subTest(name):
                app.js("render(arguments[0]);", result)
                self.assertEqual(app.panel(), "state-error")
                self.assertEqual(app.text("#error-detail"), plain)
                hidden = app.value("document.querySelector('.diag-disclosure').classList.contains('hidden')")
                self.assertEqual(hidden, diag is None)
                if diag is not None:
                    self.assertEqual(app.text("#error-command"), diag)
                self.assertEqual(app.attr("#health-badge", "title"), title)

    def test_red_result_with_a_report_lists_its_agents(self):
        app = self.app
        app.use("overview")
        app.js("render({health: 'red', report: {agents: [{id: 'a', parse_error: 'x'}, {id: 'b', parse_error: 'y'}]}});")
        self.assertEqual(app.panel(), "state-overview")
        self.assertEqual(app.text("#agent-count"), "2")

    def test_rejected_read_shows_the_internal_error_and_keeps_the_last_result(self):
        app = self.app
        app.use("overview")
        before = app.value("[lastResult, lastLoadedAt, el('health-badge').title]")
        app.js("showReadRejection(new Error('bridge down'));")
        self.assertEqual(app.panel(), "state-error")
        self.assertEqual(app.text("#error-detail"), "Internal error invoking the read command: Error: bridge down")
        self.assertTrue(app.value("document.querySelector('.diag-disclosure').classList.contains('hidden')"))
        self.assertEqual(app.attr("#health-badge", "data-health"), "red")
        self.assertEqual(app.value("[lastResult, lastLoadedAt, el('health-badge').title]"), before)


class EmptyView(PageTest):
    def test_empty_with_and_without_the_library_path(self):
        for scenario, source in (("empty", "Looked in: /srv/quorvel/agent-library"), ("bare", "")):
            with self.subTest(scenario):
                app = self.app
                app.use(scenario)
                self.assertEqual(app.panel(), "state-empty")
                self.assertEqual(app.text("#state-empty .state-title"), "No agents yet")
                self.assertEqual(
                    app.text("#state-empty p.muted").strip(),
                    "Quorvel makes your AI tools' memory shared and visible. None are publishing here yet.",
                )
                self.assertEqual(app.text("#empty-source"), source)
                self.assertEqual(app.text("#health-text"), "No agents")
                link = app.value("(() => { const a = document.querySelector('.docs-link');"
                                 " return [a.textContent, a.target, a.rel, a.protocol]; })()")
                self.assertEqual(link, ["Publish an agent →", "_blank", "noopener", "https:"])


class OverviewView(PageTest):
    def live(self, *sessions):
        for i, session in enumerate(sessions):
            self.app.add_presence("s%02d" % i, session)

    def test_flat_list_rows(self):
        app = self.app
        app.use("overview")
        self.live({"agent": "fable", "title": "Outline", "age_s": 5},
                  {"agent": "improve", "title": "Weekly review", "project": "instructions", "host": "atlas", "age_s": 75},
                  {"agent": "improve", "project": "tests", "age_s": 4000})
        app.js("load();")
        app.wait_for("el('live-total').textContent === '3 live'")
        expected = [
            ("Claude Code", "cli · atlas · 42 sessions", "today", "fresh", None),
            ("Codex", "cli · 1 session", "yesterday", "fresh", None),
            ("GitHub Copilot · CLI", "agent · 4 sessions", "unknown", "fresh", None),
            ("Cursor", "ide · no sessions yet", "1w ago", "stale", None),
            ("Hermes", "manifest error", "", "err", None),
            ("orbit-notes", "agent", "unknown", "idle", None),
            ("Fable", "chat", "", "fresh", "1 live›"),
            ("Quorvel Improve", "automation · weekly · 11 sessions", "5d ago", "fresh", "2 live›"),
        ]
        rows = app.value(ROWS)
        self.assertEqual(
            [(r["name"], r["sub"], r["touch"], r["pulse"].replace("agent-pulse ", ""), r["live"]) for r in rows],
            expected,
        )
        self.assertEqual([r["fallback"] for r in rows], [False] * 5 + [True] + [False] * 2)
        self.assertEqual(app.text("#agent-count"), "8")
        self.assertFalse(app.value("el('live-total').classList.contains('hidden')"))
        self.assertEqual(app.text("#health-text"), "Attention")
        self.assertEqual(app.text("#scope-status"), "")
        self.assertEqual(app.text("#updated-at"), "updated just now")
        self.assertEqual(
            app.attr(".agent-item:last-child .live-badge", "title"), "Show live sessions: Weekly review, tests"
        )

    def test_live_sessions_unfold_and_stay_unfolded_across_refreshes(self):
        app = self.app
        app.use("overview")
        self.live({"agent": "improve", "title": "Weekly review", "project": "instructions", "host": "atlas", "age_s": 75},
                  {"agent": "improve", "project": "tests", "age_s": 4000})
        app.js("load();")
        badge = ".agent-item:last-child .live-badge"
        app.wait_for("document.querySelector(%s) !== null" % json.dumps(badge))
        list_id = app.attr(badge, "aria-controls")
        self.assertEqual(app.attr(badge, "aria-expanded"), "false")
        self.assertTrue(app.value("el(%s).classList.contains('hidden')" % json.dumps(list_id)))

        app.click(badge)
        self.assertEqual(app.panel(), "state-overview")
        self.assertEqual(app.attr(badge, "aria-expanded"), "true")
        self.assertEqual(app.value("[...expandedLive]"), ["//improve"])
        entries = app.value(
            "[...el(%s).querySelectorAll('.agent-session')].map((e) => [...e.children].slice(1).map((c) => c.className + '=' + c.textContent))"
            % json.dumps(list_id)
        )
        self.assertEqual(entries, [
            ["agent-session-proj=Weekly review", "agent-session-host=atlas", "agent-session-age=1m ago"],
            ["agent-session-proj=tests", "agent-session-age=1h ago"],
        ])

        # A refresh with the same data keeps the item as it is; one that changes the agent
        # rebuilds it, with a new list id, and it comes back unfolded.
        app.click("#refresh-btn")
        app.wait_for("!inFlight")
        self.assertEqual(app.attr(badge, "aria-controls"), list_id)
        self.assertEqual(app.attr(badge, "aria-expanded"), "true")
        self.live({"agent": "improve", "title": "Weekly review", "project": "instructions", "host": "atlas", "age_s": 75},
                  {"agent": "improve", "project": "tests", "age_s": 4000},
                  {"agent": "improve", "title": "Release notes", "age_s": 9})
        app.click("#refresh-btn")
        app.wait_for("document.querySelector(%s).getAttribute('aria-controls') !== %s" % (json.dumps(badge), json.dumps(list_id)))
        app.wait_for("!inFlight")
        new_id = app.attr(badge, "aria-controls")
        self.assertEqual(app.attr(badge, "aria-expanded"), "true")
        self.assertTrue(app.value("document.querySelector(%s).classList.contains('expanded')" % json.dumps(badge)))
        self.assertFalse(app.value("el(%s).classList.contains('hidden')" % json.dumps(new_id)))
        self.assertEqual(app.value("el(%s).querySelectorAll('.agent-session').length" % json.dumps(new_id)), 3)

        app.click(badge)
        self.assertTrue(app.value("el(%s).classList.contains('hidden')" % json.dumps(new_id)))
        self.assertEqual(app.value("[...expandedLive]"), [])

    def test_presence_change_reaches_the_page_as_an_event(self):
        app = self.app
        app.use("overview", watched=True)
        self.live({"agent": "codex", "title": "Review", "age_s": 3})
        # No page action: the shell's presence watcher refreshes and broadcasts.
        app.wait_for("document.querySelectorAll('.live-badge').length === 1")
        self.assertEqual(app.text("#live-total"), "1 live")

    def test_event_payload_is_rendered_locally_and_ignored_when_federated(self):
        app = self.app
        app.use("overview")
        emit(app, {"health": "green", "report": {"agents": [{"id": "codex", "type": "pushed"}]}})
        self.assertEqual(app.value(ROWS)[0]["sub"], "pushed")
        self.assertEqual(app.text("#health-text"), "Fresh")
        emit(app, None)  # no payload: nothing happens
        self.assertEqual(app.value(ROWS)[0]["sub"], "pushed")

        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelector('.machine-head') !== null")
        reads = app.runs().count("agents --json --federated")
        emit(app, {"health": "green", "report": {"agents": [{"id": "codex", "type": "pushed"}]}})
        app.wait_for("!inFlight")
        app.wait_for("document.querySelector('.machine-head') !== null")
        self.assertEqual(app.runs().count("agents --json --federated"), reads + 1)
        self.assertNotIn("pushed", [r["sub"] for r in app.value(ROWS)])

    def test_a_refresh_in_place_shows_what_a_fresh_build_shows(self):
        # A refresh keeps unchanged items and updates changed texts and attributes in place; the
        # list must then be exactly what building it from scratch gives (session list ids aside).
        app = self.app
        app.use("overview")

        def agent(id_, **fields):
            return dict({"id": id_, "type": "cli", "session_count": 3, "last_updated": "2020-01-02",
                         "freshest_session_date": "2020-01-02"}, **fields)

        def result(*agents, sources=None):
            return {"health": "green", "report": {"agents": list(agents), "sources": sources}}

        sessions = [{"title": "Review", "host": "atlas", "age_s": 30}, {"project": "p", "age_s": 4000}]
        tricky = "<b>&amp; \"quoted\" 'single'\u00a0nbsp</b>"
        cases = [
            # (name, before, after, items kept as elements: unchanged or updated in place)
            ("texts change", result(agent("codex"), agent("cursor")),
             result(agent("codex", session_count=4, instance="atlas"), agent("cursor", last_updated="2020-01-01")), 2),
            ("markup-like texts", result(agent("codex", instance="plain")), result(agent("codex", instance=tricky)), 1),
            ("pulse and its name", result(agent("codex")), result(agent("codex", freshest_session_date="2999-01-01")), 1),
            ("badge title and session texts", result(agent("improve", live_count=2, live_sessions=sessions)),
             result(agent("improve", live_count=2, live_sessions=[dict(sessions[0], title=tricky), sessions[1]])), 1),
            ("a session gains a host", result(agent("improve", live_count=2, live_sessions=sessions)),
             result(agent("improve", live_count=2, live_sessions=[sessions[0], dict(sessions[1], host="vega")])), 0),
            ("added, removed, reordered", result(agent("codex"), agent("cursor"), agent("hermes")),
             result(agent("hermes"), agent("fable"), agent("codex", session_count=1)), 2),
            ("parse error appears", result(agent("codex")), result(agent("codex", parse_error="bad")), 0),
            ("grouped, a peer goes down",
             result(agent("codex", source="vega"), sources=[{"name": "vega", "kind": "peer", "reachable": True}]),
             result(agent("codex", source="vega", session_count=9), sources=[{"name": "vega", "kind": "peer", "reachable": False}]),
             1),
        ]
        for name, before, after, kept in cases:
            with self.subTest(name):
                grouped = "grouped" in name
                same = app.value("""((before, after, grouped) => {
                  scope = grouped ? 'federated' : 'local';
                  const shown = () => el('agent-list').innerHTML.replace(/live-sessions-\\d+/g, 'live-sessions-N');
                  render(before);
                  document.querySelector('.live-badge--toggle')?.click();
                  for (const item of document.querySelectorAll('.agent-item')) item.__before = true;
                  render(after);
                  const kept = [...document.querySelectorAll('.agent-item')].filter((i) => i.__before).length;
                  const patched = shown();
                  el('agent-list').replaceChildren();
                  render(after);
                  const fresh = shown();
                  scope = 'local';
                  return [patched === fresh ? 'same' : patched + '\\n!=\\n' + fresh, kept];
                })(%s, %s, %s)""" % (json.dumps(before), json.dumps(after), json.dumps(grouped)))
                self.assertEqual(same, ["same", kept])
        app.js("expandedLive.clear();")

    def test_grouped_by_machine(self):
        app = self.app
        app.use("overview")
        app.click("#scope-federated")
        self.assertEqual(app.value("[el('scope-federated').getAttribute('aria-pressed'), el('scope-local').getAttribute('aria-pressed')]"), ["true", "false"])
        app.wait_for("!inFlight && document.querySelector('.machine-head') !== null")
        self.assertEqual(app.value(GROUPS), [
            "head machine-dot ok atlas | this machine · 2 agents",
            "row Codex",
            "row Claude Code",
            "head machine-dot ok orion | peer · 3 agents",
            "row Claude Code",
            "row Cursor",
            "head machine-dot down vega | peer · can't reach · 0 agents",
            "note Can't reach this machine. Check that Quorvel is running there.",
            "head machine-dot ok lyra | peer · 0 agents",
            "note No agents published.",
            "head machine-dot ok nova | peer · 1 agent",
            "row Hermes",
            "head machine-dot ok ? | peer · 1 agent",
            "row orbit-notes",
        ])
        self.assertEqual(app.text("#agent-count"), "6")
        self.assertEqual(app.text("#scope-status"), "2/3 peers online")
        self.assertEqual(app.text("#live-total"), "1 live")

        app.click("#scope-local")
        app.wait_for("!inFlight && document.querySelector('.machine-head') === null")
        self.assertEqual(app.text("#scope-status"), "")
        self.assertEqual(app.value("el('scope-local').classList.contains('active') && !el('scope-federated').classList.contains('active')"), True)

    def test_same_id_on_two_machines_unfolds_apart(self):
        app = self.app
        app.use("overview")
        self.live({"agent": "claude-code", "title": "Tray refactor", "age_s": 12})
        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelectorAll('.live-badge--toggle').length === 2")
        badges = app.driver.find_all(".live-badge--toggle")
        app.driver.click(badges[1])  # orion's claude-code
        self.assertEqual(app.value("[...expandedLive]"), ["orion//claude-code"])
        states = app.value("[...document.querySelectorAll('.live-badge--toggle')].map((b) => b.getAttribute('aria-expanded'))")
        self.assertEqual(states, ["false", "true"])


class DetailView(PageTest):
    def open_row(self, name):
        app = self.app
        rows = app.driver.find_all(".agent-row")
        names = app.texts(".agent-row .agent-id")
        app.driver.click(rows[names.index(name)])
        self.assertEqual(app.panel(), "state-detail")

    def report(self):
        return self.app.value("""(() => {
          const q = (s) => [...el('detail-body').querySelectorAll(s)];
          return {
            name: q('.detail-id')[0].textContent,
            type: q('.detail-type')[0].textContent,
            stats: q('.stat').map((s) => [s.querySelector('b').textContent, s.querySelector('span').textContent]),
            role: q('.detail-role').map((e) => e.textContent),
            titles: q('.detail-section-title').map((e) => e.textContent),
            entries: q('.sess').map((e) => [...e.querySelectorAll('.sess-date, .live-badge, .vis-badge, .sess-focus, .sess-meta, li')]
              .map((c) => (c.className || c.tagName.toLowerCase()) + '=' + c.textContent)),
            notes: q('p').map((e) => e.textContent),
          };
        })()""")

    def test_full_report(self):
        app = self.app
        app.use("detail")
        app.add_presence("a", {"agent": "claude-code", "title": "Watcher", "project": "quorvel-tray",
                               "instance": "atlas", "host": "atlas-host", "age_s": 90})
        app.add_presence("b", {"agent": "claude-code", "project": "ingest", "host": "atlas-host", "age_s": 30})
        app.add_presence("c", {"agent": "claude-code", "instance": "laptop", "age_s": 7200})
        app.js("load();")
        app.wait_for("document.querySelector('.live-badge') !== null")
        self.open_row("Claude Code")
        r = self.report()
        self.assertEqual(r["name"], "Claude Code")
        self.assertEqual(r["type"], "cli · atlas")
        self.assertEqual(r["stats"], [["yesterday", "last touched"], ["3", "live now"], ["3", "sessions"], ["14", "capabilities"]])
        self.assertEqual(r["role"], ["Primary pair-programmer on this machine."])
        self.assertEqual(r["titles"], ["Live sessions", "Recent threads", "Recent sessions"])
        self.assertEqual(r["entries"], [
            ["sess-date=Watcher", "live-badge=live", "sess-focus=quorvel-tray · atlas · atlas-host · heartbeat 1m ago"],
            ["sess-date=ingest", "live-badge=live", "sess-focus=atlas-host · heartbeat 30s ago"],
            ["sess-date=laptop", "live-badge=live", "sess-focus=laptop · heartbeat 2h ago"],
            ["sess-date=Presence watcher debounce", "sess-meta=atlas · yesterday"],
            ["sess-date=laptop", "sess-meta=laptop"],
            ["sess-date=thread"],
            ["sess-date=2024-05-02", "vis-badge vis-public=public", "sess-focus=quorvel-tray, watcher", "li=Folded bursts", "li=Added tests"],
            ["sess-date=2024-05-01", "vis-badge vis-private=private", "li=Rotated a key"],
            ["sess-date=2024-04-30", "vis-badge=partners"],
            ["sess-date=–", "vis-badge=team", "sess-focus=notes"],
        ])
        self.assertEqual(r["notes"], [])

    def test_block_presence_rules(self):
        cases = [
            ("Codex", {"stats": [["3d ago", "last touched"], ["0", "sessions"], ["–", "capabilities"]], "titles": [],
                       "notes": ["No sessions recorded yet. This agent is registered but hasn't published activity."]}),
            ("Cursor", {"stats": [["unknown", "last touched"], ["3", "sessions"], ["0", "capabilities"]],
                        "titles": ["Recent sessions"], "notes": ["No detail recorded."]}),
        ]
        app = self.app
        app.use("detail")
        for name, expected in cases:
            with self.subTest(name):
                app.js("showOverview();")
                self.open_row(name)
                r = self.report()
                self.assertEqual({k: r[k] for k in expected}, expected)
                self.assertEqual(r["role"], [])

    def test_parse_error_variant(self):
        app = self.app
        app.use("detail")
        self.open_row("Hermes")
        body = app.value("""[el('detail-body').children.length, document.querySelector('.detail-type').textContent,
          document.querySelector('.detail-error').innerText, document.querySelector('.detail-error').style.marginTop,
          document.querySelectorAll('#detail-body .stat, #detail-body .detail-role').length]""")
        self.assertEqual(body, [2, "manifest error", "⚠ Could not parse this agent's memory:\nexpected value at line 3, column 7", "12px", 0])

    def test_stays_across_refreshes_and_leaves_by_back_escape_or_vanishing(self):
        app = self.app
        app.use("detail")
        self.open_row("Codex")
        app.click("#refresh-btn")
        app.wait_for("!inFlight")
        self.assertEqual(app.panel(), "state-detail")
        self.assertEqual(self.report()["name"], "Codex")

        app.click("#back-btn")
        self.assertEqual(app.panel(), "state-overview")
        self.assertIsNone(app.value("openAgentId"))

        self.open_row("Codex")
        app.driver.keys("\ue00c")  # Escape
        self.assertEqual(app.panel(), "state-overview")

        # An error in between keeps the agent open; its return reopens the report.
        self.open_row("Codex")
        emit(app, {"health": "red", "error": "gone for now"})
        self.assertEqual(app.panel(), "state-error")
        emit(app, {"health": "green", "report": {"agents": [{"id": "codex", "type": "back"}]}})
        self.assertEqual(app.panel(), "state-detail")
        self.assertEqual(self.report()["type"], "back")
        emit(app, {"health": "green", "report": {"agents": [{"id": "cursor"}]}})
        self.assertEqual(app.panel(), "state-overview")
        self.assertIsNone(app.value("openAgentId"))

    def test_same_id_on_two_machines(self):
        app = self.app
        app.use("detail")
        app.click("#scope-federated")
        app.wait_for("!inFlight && document.querySelectorAll('.machine-head').length === 2")
        rows = app.driver.find_all(".agent-row")
        app.driver.click(rows[1])  # orion's claude-code
        self.assertEqual(self.report()["type"], "desktop · studio · orion")
        self.assertEqual(app.text("#detail-body .src-tag"), "orion")
        app.click("#refresh-btn")
        app.wait_for("!inFlight")
        self.assertEqual(self.report()["type"], "desktop · studio · orion")

        app.set_controls("detail-moved", home=app.home)
        app.click("#refresh-btn")
        app.wait_for("!inFlight && document.querySelector('.detail-type').textContent === 'cli · atlas · atlas'")
        self.assertEqual(app.value("[openAgentId, openAgentSource]"), ["claude-code", "orion"])
        self.assertEqual(app.panel(), "state-detail")


class RosterView(PageTest):
    ROWS = """[...document.querySelectorAll('#roster-list .roster-row')].map((row) => ({
      name: row.querySelector('.roster-name').textContent,
      checked: row.querySelector('.roster-check').checked,
      label: row.querySelector('.roster-check').getAttribute('aria-label'),
      sub: row.querySelector('.roster-sub') ? row.querySelector('.roster-sub').textContent : null,
      title: row.getAttribute('title'),
      fallback: !!row.querySelector('.agent-logo--fallback'),
    }))"""

    def open_pane(self):
        app = self.app
        app.click("#settings-btn")
        app.wait_for("document.querySelector('#roster-list .roster-row') !== null || !el('roster-error').classList.contains('hidden')")
        self.assertEqual(app.panel(), "state-settings")

    def checkbox(self, name):
        names = self.app.texts("#roster-list .roster-name")
        return self.app.driver.find_all("#roster-list .roster-check")[names.index(name)]

    def test_rows_and_their_defaults(self):
        app = self.app
        app.use("roster", delay_ms=1500, only="agents list --json")
        app.click("#settings-btn")
        self.assertEqual(app.text("#roster-list"), "Reading roster…")
        self.assertTrue(app.value("el('roster-error').classList.contains('hidden')"))
        app.wait_for("document.querySelector('#roster-list .roster-row') !== null")
        purge = ("This agent's earlier manifest is still in your agent-library. "
                 "Remove it with: quorvel agents disable cursor --purge")
        expected = [
            ("Claude Code", True, None, None, False),
            ("Codex", True, "not detected on this machine", None, False),
            ("Cursor", False, "not detected on this machine · past summary stays visible until purged", purge, False),
            ("Orbit Notes", False, None, None, True),
            ("zephyr", True, None, None, True),
            ("GitHub Copilot · CLI · Automations", True, None, None, False),
            ("Bad Id", True, None, None, True),
        ]
        rows = app.value(self.ROWS)
        self.assertEqual([(r["name"], r["checked"], r["sub"], r["title"], r["fallback"]) for r in rows], expected)
        self.assertEqual([r["label"] for r in rows], ["Federate " + e[0] for e in expected])
        self.assertEqual(app.text("#settings-btn"), "⚙")

    def test_refusals_revert_the_box_and_leave_other_rows(self):
        cases = [
            ("Codex", "Quorvel CLI exited with status 1.\ncodex is pinned by policy", True),
            ("Bad Id", 'Invalid agent id: "Bad-Id"', True),
            ("Cursor", "Quorvel CLI exited with status 1.\ncursor is pinned by policy", False),
        ]
        app = self.app
        for name, message, was_checked in cases:
            with self.subTest(name):
                verb = "disable" if was_checked else "enable"
                agent_id = name.lower()
                app.use("roster", only="agents %s %s" % (verb, agent_id), exit_code=1,
                        stderr="%s is pinned by policy" % agent_id)
                self.open_pane()
                before = app.value(self.ROWS)
                app.driver.click(self.checkbox(name))
                app.wait_for("!el('roster-error').classList.contains('hidden')")
                self.assertEqual(app.text("#roster-error"), message)
                app.wait_for("[...document.querySelectorAll('.roster-check')].every((b) => !b.disabled)")
                self.assertEqual(app.value(self.ROWS), before)

    def test_accepted_change_rebuilds_from_the_reply_and_stays_in_the_pane(self):
        app = self.app
        app.use("roster")
        self.open_pane()
        app.js("document.querySelector('.roster-row').dataset.old = 'yes';")
        app.driver.click(self.checkbox("Claude Code"))
        app.wait_for("document.querySelector('.roster-row').dataset.old === undefined")
        row = app.value(self.ROWS)[0]
        self.assertEqual((row["checked"], row["sub"]), (False, "past summary stays visible until purged"))
        self.assertIn("quorvel agents disable claude-code --purge", row["title"])
        self.assertTrue(app.value("el('roster-error').classList.contains('hidden')"))
        self.assertEqual(app.panel(), "state-settings")
        runs = app.runs()
        change = runs.index("agents disable claude-code")
        self.assertIn("agents --json", runs[change:])
        self.assertEqual(runs[-1], "agents list --json")

    def test_background_refresh_is_stored_and_shown_on_leaving(self):
        app = self.app
        app.use("roster", watched=True)
        app.js("el('health-badge').title = 'kept';")
        self.open_pane()
        app.add_presence("s", {"agent": "codex", "title": "Review", "age_s": 3})
        app.wait_for("lastResult.report.agents.some((a) => a.live_count === 1)")
        self.assertEqual(app.panel(), "state-settings")
        self.assertEqual(app.attr("#health-badge", "title"), "kept")
        app.js("lastLoadedAt = Date.now() - 120000; updateUpdatedAt();")
        app.click("#settings-btn")
        self.assertEqual(app.panel(), "state-overview")
        self.assertEqual(app.text("#live-total"), "1 live")
        self.assertEqual(app.text("#updated-at"), "updated just now")

    def test_ways_out_of_the_pane(self):
        app = self.app
        app.use("roster")
        for way in ("settings-btn", "settings-back-btn", "Escape"):
            with self.subTest(way):
                self.open_pane()
                if way == "Escape":
                    app.driver.keys("\ue00c")
                else:
                    app.click("#" + way)
                self.assertEqual(app.panel(), "state-overview")
                self.assertFalse(app.value("settingsOpen"))

    def test_roster_read_failure(self):
        app = self.app
        app.use("roster", only="agents list --json", exit_code=2, stderr="roster locked")
        self.open_pane()
        self.assertEqual(app.text("#roster-error"), "Quorvel CLI exited with status 2.\nroster locked")
        self.assertEqual(app.value("el('roster-list').children.length"), 0)


if __name__ == "__main__":
    main()
