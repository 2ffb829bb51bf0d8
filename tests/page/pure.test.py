"""The page's pure functions, as tables of cases evaluated inside the real page.

The app runs in Europe/Berlin so that the day counts meet daylight-saving changes; "now" is
pinned per case.
"""

from pagetest import PageTest, main

# d days before the pinned noon of 2024-06-15 (no daylight-saving change in between).
NOW = "new Date(2024, 5, 15, 12)"


def ago(days):
    import datetime

    return (datetime.date(2024, 6, 15) - datetime.timedelta(days=days)).isoformat()


class PureFunctions(PageTest):
    app_env = {"TZ": "Europe/Berlin"}

    def test_engine_runs_in_the_pinned_zone(self):
        # Guards the daylight-saving cases below: winter and summer offsets must differ.
        self.assertEqual(
            self.app.value("[new Date(2024, 0, 1).getTimezoneOffset(), new Date(2024, 6, 1).getTimezoneOffset()]"),
            [-60, -120],
        )

    def test_humanize(self):
        self.assertTable("(ts) => humanize(ts, %s)" % NOW, [
            ("absent", [None], "unknown"),
            ("empty", [""], "unknown"),
            ("unparsable", ["last tuesday-ish"], "unknown"),
            ("tomorrow", [ago(-1)], "today"),
            ("today", [ago(0)], "today"),
            ("yesterday", [ago(1)], "yesterday"),
            ("2 days", [ago(2)], "2d ago"),
            ("6 days", [ago(6)], "6d ago"),
            ("7 days", [ago(7)], "1w ago"),
            ("29 days", [ago(29)], "4w ago"),
            ("30 days", [ago(30)], "1mo ago"),
            ("364 days", [ago(364)], "12mo ago"),
            ("365 days", [ago(365)], "1y ago"),
            ("800 days", [ago(800)], "2y ago"),
        ])

    def test_days_since(self):
        self.assertTable("(ts, now) => daysSince(ts, new Date(now))", [
            ("absent", [None, "2024-06-15T12:00:00"], None),
            ("empty", ["", "2024-06-15T12:00:00"], None),
            ("unparsable", ["2024-13-45", "2024-06-15T12:00:00"], None),
            ("same local day, late", ["2024-06-15T23:59:00", "2024-06-15T00:01:00"], 0),
            ("local time without offset", ["2024-06-14T23:59:00", "2024-06-15T00:01:00"], 1),
            ("offset honoured: still the 15th in Berlin", ["2024-06-14T23:30:00-05:00", "2024-06-15T12:00:00"], 0),
            ("Z honoured: 22:30 UTC is past midnight in Berlin", ["2024-06-14T22:30:00Z", "2024-06-15T12:00:00"], 0),
            ("date alone is UTC midnight", ["2024-06-14", "2024-06-15T01:00:00"], 1),
            ("future", ["2024-06-17", "2024-06-15T12:00:00"], -2),
            ("day after spring forward", ["2024-03-31T08:00:00", "2024-04-01T00:30:00"], 1),
            ("across spring forward", ["2024-03-30T23:30:00", "2024-04-01T00:30:00"], 2),
            ("day after fall back", ["2024-10-27T00:30:00", "2024-10-28T23:30:00"], 1),
            ("on the fall-back day", ["2024-10-26T23:59:00", "2024-10-27T23:59:00"], 1),
        ])

    def test_yesterday_after_a_daylight_saving_change(self):
        self.assertTable("(ts, now) => humanize(ts, new Date(now))", [
            ("after spring forward", ["2024-03-31T12:00:00", "2024-04-01T00:10:00"], "yesterday"),
            ("after fall back", ["2024-10-27T12:00:00", "2024-10-28T23:50:00"], "yesterday"),
        ])

    def test_fmt_age(self):
        self.assertTable("fmtAge", [
            ("not a number", [None], ""),
            ("a numeric text", ["30"], ""),
            ("clock skew", [-3], "just now"),
            ("zero", [0], "0s ago"),
            ("59 s", [59], "59s ago"),
            ("60 s", [60], "1m ago"),
            ("3599 s", [3599], "59m ago"),
            ("3600 s", [3600], "1h ago"),
            ("7200 s", [7200], "2h ago"),
            ("86399 s", [86399], "23h ago"),
            ("86400 s", [86400], "1d ago"),
            ("90000 s", [90000], "1d ago"),
        ])
        self.assertEqual(self.app.value("[fmtAge(NaN), fmtAge(Infinity)]"), ["", ""])

    def test_updated_label(self):
        self.assertTable("updatedLabel", [
            ("0 s", [0], "updated just now"),
            ("4 s", [4], "updated just now"),
            ("5 s", [5], "updated 5s ago"),
            ("59 s", [59], "updated 59s ago"),
            ("61 s", [61], "updated 1m ago"),
            ("75 min", [4500], "updated 75m ago"),
        ])
        # The ticking label rounds to whole seconds and starts empty.
        self.assertEqual(
            self.app.value("""(() => {
              const saved = lastLoadedAt; const out = [];
              lastLoadedAt = null; updateUpdatedAt(); out.push(el('updated-at').textContent);
              for (const s of [4, 59, 61]) { lastLoadedAt = Date.now() - s * 1000 - 200; updateUpdatedAt(); out.push(el('updated-at').textContent); }
              lastLoadedAt = saved; updateUpdatedAt(); return out; })()"""),
            ["", "updated just now", "updated 59s ago", "updated 1m ago"],
        )

    def test_live_count(self):
        self.assertTable("liveCountOf", [
            ("nothing", [{}], 0),
            ("nulls", [{"live_count": None, "live_process_count": None}], 0),
            ("registry only", [{"live_count": 3}], 3),
            ("registry 0 does not hide processes", [{"live_count": 0, "live_process_count": 2}], 2),
            ("registry wins when above 0", [{"live_count": 3, "live_process_count": 5}], 3),
            ("processes only", [{"live_process_count": 1}], 1),
        ])

    def test_pulse_class(self):
        self.assertTable("(a) => pulseClass(a, %s)" % NOW, [
            ("parse error beats live", [{"parse_error": "x", "live_count": 2, "freshest_session_date": ago(0)}], "err"),
            ("empty parse error is none", [{"parse_error": "", "freshest_session_date": ago(0)}], "fresh"),
            ("live without dates", [{"live_process_count": 1}], "fresh"),
            ("no date", [{}], "idle"),
            ("unparsable date", [{"freshest_session_date": "soon"}], "idle"),
            ("7 days", [{"freshest_session_date": ago(7)}], "fresh"),
            ("8 days", [{"freshest_session_date": ago(8)}], "stale"),
            ("8 days but live", [{"freshest_session_date": ago(8), "live_count": 1}], "fresh"),
            ("future", [{"freshest_session_date": ago(-3)}], "fresh"),
        ])

    def test_sub_line(self):
        self.assertTable("agentSubLine", [
            ("parse error", [{"parse_error": "x", "type": "cli", "session_count": 3}], "manifest error"),
            ("nothing", [{}], "agent"),
            ("empty type", [{"type": "", "instance": ""}], "agent"),
            ("type and instance", [{"type": "cli", "instance": "atlas"}], "cli · atlas"),
            ("one session", [{"type": "cli", "session_count": 1}], "cli · 1 session"),
            ("four sessions", [{"type": "cli", "instance": "x", "session_count": 4}], "cli · x · 4 sessions"),
            ("zero", [{"session_count": 0}], "agent · no sessions yet"),
            ("negative", [{"session_count": -2}], "agent · no sessions yet"),
            ("null count left out", [{"type": "ide", "session_count": None}], "ide"),
        ])

    def test_touch_text(self):
        self.assertTable("(a) => touchText(a, %s)" % NOW, [
            ("parse error", [{"parse_error": "x", "last_updated": ago(1)}], ""),
            ("live without manifest", [{"live_count": 1}], ""),
            ("live with manifest", [{"live_count": 1, "last_updated": ago(2)}], "2d ago"),
            ("not live, no manifest", [{}], "unknown"),
            ("not live, empty date", [{"last_updated": ""}], "unknown"),
            ("touched", [{"last_updated": ago(1)}], "yesterday"),
        ])

    def test_session_label_and_badge_title(self):
        self.assertTable("sessionLabel", [
            ("title wins", [{"title": "T", "project": "P", "instance": "I"}], "T"),
            ("project next", [{"title": "", "project": "P", "instance": "I"}], "P"),
            ("instance next", [{"instance": "I"}], "I"),
            ("nothing", [{}], "session"),
        ])
        self.assertTable("liveBadgeTitle", [
            ("sessions", [{"live_count": 2, "live_sessions": [{"title": "A"}, {"project": "B"}]}],
             "Show live sessions: A, B"),
            ("one process", [{"live_process_count": 1}], "1 running CLI process on this machine"),
            ("two processes", [{"live_count": 0, "live_process_count": 2}], "2 running CLI processes on this machine"),
        ])

    def test_agent_brand(self):
        # [name, key of the mark taken, colour, fill rule]
        brand = """(id) => { const b = agentBrand(id);
          return [b.name, b.d === null ? null : Object.keys(AGENT_BRANDING).find((k) => AGENT_BRANDING[k].d === b.d), b.hex, b.fr]; }"""
        self.assertTable(brand, [
            ("claude-code", ["claude-code"], ["Claude Code", "claude-code", "#D97757", None]),
            ("automations", ["claude-code-automations"], ["Claude Code · Automations", "claude-code", "#D97757", None]),
            ("alias automations", ["copilot-cli-automations"], ["GitHub Copilot · CLI · Automations", "copilot", None, None]),
            ("copilot-vscode", ["copilot-vscode"], ["GitHub Copilot · VS Code", "copilot", None, None]),
            ("claude-desktop-code", ["claude-desktop-code"], ["Claude Desktop · Code", "claude-code", "#D97757", None]),
            ("claude-desktop-cowork", ["claude-desktop-cowork"], ["Claude Desktop · Cowork", "claude-code", "#D97757", None]),
            ("claude-desktop-chat", ["claude-desktop-chat"], ["Claude Desktop · Chat", "claude-code", "#D97757", None]),
            ("fable", ["fable"], ["Fable", "claude-code", "#D97757", None]),
            ("codex", ["codex"], ["Codex", "codex", None, None]),
            ("cursor", ["cursor"], ["Cursor", "cursor", None, None]),
            ("cascade", ["cascade"], ["Devin", "cascade", "#3969CA", "evenodd"]),
            ("hermes", ["hermes"], ["Hermes", "hermes", None, "evenodd"]),
            ("improve", ["improve"], ["Quorvel Improve", "improve", "#C17C74", None]),
            ("unknown", ["orbit-notes"], ["orbit-notes", None, None, None]),
            ("unknown automations", ["orbit-automations"], ["orbit-automations", None, None, None]),
            ("suffix alone", ["-automations"], ["-automations", None, None, None]),
            ("case differs", ["Claude-Code"], ["Claude-Code", None, None, None]),
            ("empty", [""], ["agent", None, None, None]),
            ("absent", [None], ["agent", None, None, None]),
            ("inherited name", ["constructor"], ["constructor", None, None, None]),
        ])

    def test_every_mark_is_one_path_on_the_grid(self):
        marks = self.app.value(
            "Object.entries(AGENT_BRANDING).map(([k, b]) => [k, /^[Mm][-0-9.,\\sMmLlHhVvCcSsQqTtAaZz]+$/.test(b.d)])"
        )
        self.assertEqual(len(marks), 7)
        for key, ok in marks:
            with self.subTest(key):
                self.assertTrue(ok)

    def test_logo_markup(self):
        self.assertTable("logoMarkup", [
            ("fallback tile", [None, "agent-logo--row", None, None],
             '<span class="agent-logo agent-logo--fallback agent-logo--row"></span>'),
            ("text colour", ["M0 0h24v24H0Z", "roster-logo", None, None],
             '<svg class="agent-logo roster-logo" viewBox="0 0 24 24" aria-hidden="true"><path d="M0 0h24v24H0Z"></path></svg>'),
            ("colour and rule", ["M1 1Z", "agent-logo--detail", "#3969CA", "evenodd"],
             '<svg class="agent-logo agent-logo--detail" viewBox="0 0 24 24" aria-hidden="true" style="fill:#3969CA">'
             '<path d="M1 1Z" fill-rule="evenodd"></path></svg>'),
        ])

    def test_esc(self):
        self.assertTable("esc", [
            ("null", [None], ""),
            ("number", [0], "0"),
            ("boolean", [False], "false"),
            ("plain", ["Claude Code · CLI"], "Claude Code · CLI"),
            ("markup", ['<img src=x onerror="a()">'], "&lt;img src=x onerror=&quot;a()&quot;&gt;"),
            ("attribute breakout", ['"><script>', ], "&quot;&gt;&lt;script&gt;"),
            ("single quote", ["it's"], "it&#39;s"),
            ("ampersand first", ["&lt;"], "&amp;lt;"),
            ("no-break space", ["a\u00a0b"], "a&nbsp;b"),
        ])
        self.assertEqual(self.app.value("esc(undefined)"), "")

    def test_vis_class(self):
        self.assertTable("visClass", [
            ("public", ["public"], "vis-public"),
            ("private", ["private"], "vis-private"),
            ("team", ["team"], ""),
            ("other", ["Public"], ""),
            ("absent", [None], ""),
        ])

    def test_scope_status(self):
        peers = lambda *r: {"report": {"sources": [{"name": "me", "kind": "local", "reachable": True}]
                                       + [{"name": "p%d" % i, "kind": "peer", "reachable": x} for i, x in enumerate(r)]}}
        self.assertTable("scopeStatusText", [
            ("local scope", [peers(True), "local"], ""),
            ("no report", [{}, "federated"], "no peers configured"),
            ("no sources", [{"report": {"sources": None}}, "federated"], "no peers configured"),
            ("only this machine", [peers(), "federated"], "no peers configured"),
            ("one of one", [peers(True), "federated"], "1/1 peer online"),
            ("one of two", [peers(True, False), "federated"], "1/2 peers online"),
            ("none of two", [peers(False, None), "federated"], "0/2 peers online"),
        ])

    def test_error_parts_and_cli_line(self):
        self.assertTable("(r) => Object.values(errorParts(r))", [
            ("marker", [{"error": "Sentence.\n\nTechnical details: deep\nline", "command": "q a", "cli_path": "/q",
                         "cli_resolved_via": "PATH"}],
             ["Sentence.", "deep\nline\n$ q a\nCLI: /q (via PATH)"]),
            ("first marker only", [{"error": "A\n\nTechnical details: B\n\nTechnical details: C"}],
             ["A", "B\n\nTechnical details: C"]),
            ("no marker", [{"error": "Whole.\nTwo lines.", "command": "q a"}], ["Whole.\nTwo lines.", "$ q a"]),
            ("nothing", [{}], ["The Quorvel CLI could not be read.", ""]),
        ])
        self.assertTable("cliLine", [
            ("path and rule", [{"cli_path": "/q", "cli_resolved_via": "tray.json"}], "CLI: /q (via tray.json)"),
            ("rule empty", [{"cli_path": "/q", "cli_resolved_via": ""}], "CLI: /q (via unknown)"),
            ("no path", [{"cli_path": "", "cli_resolved_via": "PATH"}], ""),
        ])

    def test_roster_display_name(self):
        name = "(a) => rosterDisplayName(a, agentBrand(a.id))"
        self.assertTable(name, [
            ("known id wins over label", [{"id": "codex", "label": "Something else"}], "Codex"),
            ("automations variant", [{"id": "claude-code-automations", "label": "x"}], "Claude Code · Automations"),
            ("unknown id, trimmed label", [{"id": "orbit", "label": "  Orbit Notes "}], "Orbit Notes"),
            ("unknown id, blank label", [{"id": "orbit", "label": "   "}], "orbit"),
            ("unknown id, no label", [{"id": "orbit", "label": None}], "orbit"),
            ("empty id", [{"id": ""}], "agent"),
        ])

    def test_find_agent(self):
        agents = [{"id": "a", "source": "x", "n": 1}, {"id": "a", "source": "y", "n": 2}, {"id": "b", "n": 3},
                  {"id": "c", "source": "", "n": 4}]
        self.assertTable("(agents, id, source) => (findAgent(agents, id, source) || {n: 0}).n", [
            ("id and machine", [agents, "a", "y"], 2),
            ("machine gone: first of the id", [agents, "a", "z"], 1),
            ("no machine asked, none given", [agents, "b", None], 3),
            ("empty source counts as none", [agents, "c", None], 4),
            ("local scope row of a sourced agent", [agents, "a", None], 1),
            ("absent", [agents, "d", None], 0),
            ("nothing open", [agents, None, None], 0),
        ])

    def test_machine_groups(self):
        groups = """(agents, sources) => machineGroups(agents, sources).map((g) =>
          [g.source.name, g.source.kind, g.source.reachable, g.source.agent_count ?? null, g.agents.map((a) => a.n)])"""
        self.assertTable(groups, [
            ("local first, then peers in report order, then added groups",
             [[{"source": "p", "n": 1}, {"source": "q", "n": 2}, {"n": 3}, {"source": "l", "n": 4}, {"source": "q", "n": 5}],
              [{"name": "p", "kind": "peer", "reachable": True}, {"name": "l", "kind": "local"}]],
             [["l", "local", None, None, [4]], ["p", "peer", True, None, [1]],
              ["q", "peer", True, 2, [2, 5]], ["?", "peer", True, 1, [3]]]),
            ("no sources", [[{"source": "x", "n": 1}], []], [["x", "peer", True, 1, [1]]]),
        ])


if __name__ == "__main__":
    main()
